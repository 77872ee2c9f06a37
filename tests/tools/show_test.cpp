// show_test.cpp - plugin-host call's results shown by their declared type:
// the host's values as the stand-in host holds them, and an object of a
// plugin class by its properties, read through the plugin (the fake plugin
// of the host's own tests, linked in).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call.h"
#include "host/fake_plugin.h"

namespace {

using plugin_host::Json;
using plugin_host::ShowResult;
using plugin_host::Shown;
using plugin_host::Step;
using standin::Host;
using standin::Value;

// Checks both outputs of ShowResult, the printed line and the JSON, for plain values. The declared
// type decides the reading: the stored integer -1 is shown as 18446744073709551615 for UInt64, and
// -15001 as -1.5001 for Currency, which also keeps the raw count under "units". A Color is padded
// to eight hex digits.
TEST(ShowResult, ScalarsByTheirDeclaredType) {
    Host host;
    std::vector<Step> steps;
    const struct {
        const char* type;
        Value value;
        const char* line;
        Json json;
    } cases[] = {
        {"Integer", Value::Integer(-5), "Integer -5", {{"type", "Integer"}, {"value", -5}}},
        {"UInt64", Value::Integer(-1), "UInt64 18446744073709551615", {{"type", "UInt64"}, {"value", 18446744073709551615u}}},
        {"Currency", Value::Integer(-15001), "Currency -1.5001", {{"type", "Currency"}, {"value", -1.5001}, {"units", -15001}}},
        {"Color", Value::Integer(0xFF8000), "Color &h00FF8000", {{"type", "Color"}, {"value", 0xFF8000}}},
        {"Boolean", Value::Bool(true), "Boolean true", {{"type", "Boolean"}, {"value", true}}},
        {"Single", Value::Double(0.5), "Single 0.5", {{"type", "Single"}, {"value", 0.5}}},
        {"CALayerVRX", Value::Nil(), "CALayerVRX nil", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const Shown s = ShowResult(host, c.value, c.type, &steps);
        EXPECT_EQ(s.lines.at(0), c.line);
        EXPECT_EQ(s.json, c.json);
    }
    // A step is noted for each call into a plugin, as the plugin object test below shows. Plain
    // values need none.
    EXPECT_TRUE(steps.empty());
}

TEST(ShowResult, StringsByTextAndTheEncodingTheyCarry) {
    Host host;
    std::vector<Step> steps;
    // The length is passed explicitly because every second byte is zero. The four bytes are two
    // UTF-16LE units, h and U+00E9.
    const Value utf16 = host.NewString(std::string("h\0\xE9\0", 4), standin::kEncodingUTF16LE);
    Shown s = ShowResult(host, utf16, "String", &steps);
    // The text is shown in UTF-8, where it takes three bytes, but the count is that of the string
    // as stored: 4. The hex field below likewise gives the stored bytes, not the converted ones.
    EXPECT_EQ(s.lines.at(0), "String \"h\xC3\xA9\" (UTF-16LE, 4 bytes)");
    EXPECT_EQ(s.json, Json({{"type", "String"}, {"value", "h\xC3\xA9"}, {"encoding", "UTF-16LE"}, {"hex", "6800e900"}}));
    // a line end in the text does not end the line
    const Value lines = host.NewString("a\nb", standin::kEncodingUTF8);
    EXPECT_EQ(ShowResult(host, lines, "String", &steps).lines.at(0), "String \"a\\nb\" (UTF-8, 3 bytes)");
    // An empty string has a null encoding and no "hex" key at all, so a reader of the JSON must
    // not expect that key.
    s = ShowResult(host, Value::String(""), "String", &steps);
    EXPECT_EQ(s.json, Json({{"type", "String"}, {"value", ""}, {"encoding", nullptr}}));
    host.Release(utf16);
    host.Release(lines);
}

TEST(ShowResult, ArraysByTheirElements) {
    Host host;
    std::vector<Step> steps;
    // The second argument is the upper bound, so this array has two elements. Only element 0 is
    // set; element 1 is expected to show as an empty string.
    const Value words = host.NewArray(standin::kArrayString, 1);
    ASSERT_TRUE(host.SetArrayElement(words.handle, 0, Value::String("one")));
    const Value zone = host.NewTimeZone(60);
    const Value zones = host.NewArray(standin::kArrayObject, 1);
    // Here element 0 is left unset instead, to show that an object array reports it as null while
    // keeping the declared element type.
    ASSERT_TRUE(host.SetArrayElement(zones.handle, 1, zone));

    Shown s = ShowResult(host, words, "String()", &steps);
    EXPECT_EQ(s.json.at("upperBound"), 1);
    EXPECT_EQ(s.json.at("elements"), Json::parse(R"([{"type": "String", "value": "one", "encoding": "UTF-8", "hex": "6f6e65"},
                                                      {"type": "String", "value": "", "encoding": null}])"));
    s = ShowResult(host, zones, "TimeZone()", &steps);
    EXPECT_EQ(s.json.at("elements").at(0), Json({{"type", "TimeZone"}, {"value", nullptr}}));
    // an element object is shown by its class alone
    EXPECT_EQ(s.json.at("elements").at(1), Json({{"type", "TimeZone"}, {"class", "TimeZone"}, {"properties", Json::object()}}));
    // A nil array gives a null value without "upperBound" or "elements", unlike an array that
    // exists and is empty.
    EXPECT_EQ(ShowResult(host, Value::Nil(), "Integer()", &steps).json, Json({{"type", "Integer()"}, {"value", nullptr}}));
    for (const Value& v : {words, zone, zones}) host.Release(v);
}

TEST(ShowResult, HostObjectsByWhatTheHostKeeps) {
    Host host;
    std::vector<Step> steps;
    const Value zone = host.NewTimeZone(-18000);
    // 86400 seconds is midnight GMT at the start of 2 January 1970. The zone is 18000 seconds,
    // five hours, behind, so the local reading is 19:00 on day 1, while SecondsFrom1970 stays
    // unshifted.
    const Value when = host.NewDateTime(86400.0, zone.handle);
    Shown s = ShowResult(host, when, "DateTime", &steps);
    EXPECT_EQ(s.json.at("class"), "DateTime");
    const Json& p = s.json.at("properties");
    EXPECT_EQ(p.at("Day"), 1);
    EXPECT_EQ(p.at("Hour"), 19);  // in its own zone
    EXPECT_EQ(p.at("SecondsFrom1970"), 86400.0);
    EXPECT_EQ(p.at("Timezone"), Json({{"SecondsFromGMT", -18000}}));

    const Value block = host.NewMemoryBlock(std::string("\x01\xff", 2));
    // Declared only as Object, yet shown with a memory block's properties: what is listed follows
    // the object's own class, not the declared type.
    s = ShowResult(host, block, "Object", &steps);
    EXPECT_EQ(s.json.at("properties"), Json({{"Size", 2}, {"bytes", "01ff"}}));
    const Value item = host.NewFolderItem("/tmp/x");
    EXPECT_EQ(ShowResult(host, item, "FolderItem", &steps).json.at("properties"), Json({{"NativePath", "/tmp/x"}}));
    EXPECT_TRUE(steps.empty());
    for (const Value& v : {zone, when, block, item}) host.Release(v);
}

// Shows an object whose class comes from a plugin. The fake plugin keeps its state in globals, so
// they are set up before the host starts and gRecords is cleared at the end. The inner block ends
// the host's life while records still exists.
TEST(ShowResult, PluginObjectsByEachPropertyReadThroughThePlugin) {
    fake::ResetCounters();
    fake::Records records;
    fake::gRecords = &records;
    {
        Host host;
        // Runs the plugin's entry first, so that its classes are registered by the time FakeGadget
        // is asked for by name.
        host.RunEntry(&fake::FakePluginMain);
        const Value gadget = host.NewInstance("FakeGadget");
        ASSERT_TRUE(host.SetProperty(gadget, "Handle", Value::Integer(7)).called);
        fake::gWidth = 2.5;
        std::vector<Step> steps;
        // Declared as FakeWidget but holding a FakeGadget. The JSON must name the real class and
        // still list the properties it inherits.
        const Shown s = ShowResult(host, gadget, "FakeWidget", &steps);
        EXPECT_EQ(s.json.at("class"), "FakeGadget");
        // the inherited properties, in table order
        EXPECT_EQ(s.json.at("properties"), Json::parse(R"({"Handle": {"type": "Integer", "value": 7},
                                                           "Width": {"type": "Double", "value": 2.5},
                                                           "Ratio": {"type": "Single", "value": 0.0}})"));
        // One step for each of the three properties read. The assertion comes first because the
        // lines below index into the list.
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[1].role, "shown");
        EXPECT_EQ(steps[1].what, "FakeGadget.Width get");
        EXPECT_TRUE(steps[1].result.called);
        // Given back before the ledger is checked, so whatever is still open there would come from
        // ShowResult and its property reads.
        host.Release(gadget);
        EXPECT_TRUE(host.Ledger().Clean()) << host.Ledger().Describe();
    }
    fake::gRecords = nullptr;
}

}  // namespace
