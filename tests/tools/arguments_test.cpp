// arguments_test.cpp - plugin-host call's JSON arguments made into host values
// by declared type, against the stand-in host alone: every type the host
// language declares, whether or not a plugin at hand takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call.h"

namespace {

using plugin_host::Json;
using plugin_host::Made;
using plugin_host::Maker;
using plugin_host::Step;
using standin::Host;
using standin::Value;

// One row of kScalars: the type and JSON text handed to Convert, then the expected outcome. kind
// decides how the rest is read. With kNoFit, text is a fragment of the refusal message; otherwise
// kind names the field of the made value that is compared.
struct ConvertCase {
    const char* name;
    const char* type;
    const char* json;
    // a fit: the value made (Integer by its decimal text, Double and Boolean
    // by number, String by its bytes); no fit: a part of the message
    Value::Kind kind;
    // Read for Double and Boolean rows alone, where any number but 0 stands for true. The other
    // rows carry 0 as a filler.
    double number;
    // A std::string, not a C string, because the expected bytes may hold a zero: the
    // utf16le_with_blank row expects the two bytes of "h\0", which a const char* would cut to one.
    std::string text;
};

// Nil doubles as the mark for a refusal. That works only while no row of kScalars expects a fit
// that makes Nil, so conversions that succeed with nil or no string have tests of their own.
constexpr Value::Kind kNoFit = Value::Kind::Nil;
constexpr Value::Kind kInteger = Value::Kind::Integer;
constexpr Value::Kind kDouble = Value::Kind::Double;

// Integers are compared as signed 64-bit decimals, which is why the top UInt64 reads "-1": all 64
// bits set. Color text is hexadecimal, so &hFF8000 is 255 * 65536 + 32768 = 16744448, and a
// leading 80 adds 2147483648 to give 2164228096. Currency counts ten-thousandths: 1.5 becomes
// 15000 and 0.0001 becomes 1, while 0.00001 would need a fifth decimal and is refused, not
// rounded.
const ConvertCase kScalars[] = {
    // whole numbers within the type's range, and the first ones beyond it
    {"int8_top", "Int8", "127", kInteger, 0, "127"},
    {"int8_over", "Int8", "300", kNoFit, 0, "x: 300 does not fit Int8 (-128 to 127)"},
    {"int8_under", "int8", "-129", kNoFit, 0, "-129 does not fit int8 (-128 to 127)"},
    {"uint8_negative", "UInt8", "-1", kNoFit, 0, "-1 does not fit UInt8 (0 to 255)"},
    {"uint8_top", "UInt8", "255", kInteger, 0, "255"},
    {"int16_over", "Int16", "32768", kNoFit, 0, "does not fit Int16 (-32768 to 32767)"},
    {"uint16_top", "UInt16", "65535", kInteger, 0, "65535"},
    {"int32_over", "Int32", "2147483648", kNoFit, 0, "does not fit Int32 (-2147483648 to 2147483647)"},
    {"uint32_top", "UInt32", "4294967295", kInteger, 0, "4294967295"},
    {"integer_fraction", "Integer", "1.5", kNoFit, 0, "1.5 does not fit Integer (-9223372036854775808 to 9223372036854775807)"},
    {"integer_whole_float", "Integer", "2.0", kInteger, 0, "2"},
    {"integer_top", "Integer", "9223372036854775807", kInteger, 0, "9223372036854775807"},
    {"integer_over", "Int64", "9223372036854775808", kNoFit, 0, "does not fit Int64"},
    {"integer_huge", "Integer", "1e30", kNoFit, 0, "does not fit Integer"},
    {"integer_text", "Integer", "\"5\"", kNoFit, 0, "an Integer is a whole number"},
    {"uint64_top_as_its_bit_pattern", "UInt64", "18446744073709551615", kInteger, 0, "-1"},
    {"uinteger_negative", "UInteger", "-1", kNoFit, 0, "-1 does not fit UInteger (0 to 18446744073709551615)"},
    {"color_top", "Color", "4294967295", kInteger, 0, "4294967295"},
    {"color_over", "Color", "4294967296", kNoFit, 0, "does not fit Color (0 to 4294967295"},
    {"color_rgb_text", "Color", "\"&hFF8000\"", kInteger, 0, "16744448"},
    {"color_argb_text", "Color", "\"&h80FF8000\"", kInteger, 0, "2164228096"},
    {"color_short_text", "Color", "\"&hFF00\"", kNoFit, 0, "a Color is a whole number"},
    // Currency: ten-thousandths, read from the number's decimal text
    {"currency_fraction", "Currency", "1.5", kInteger, 0, "15000"},
    {"currency_tenth", "Currency", "-0.1", kInteger, 0, "-1000"},
    {"currency_four_decimals", "Currency", "0.0001", kInteger, 0, "1"},
    {"currency_exponent", "Currency", "1e-4", kInteger, 0, "1"},
    {"currency_five_decimals", "Currency", "0.00001", kNoFit, 0, "does not fit Currency: it has more than four decimals"},
    {"currency_decimals_exact", "Currency", "123456789012.3456", kInteger, 0, "1234567890123456"},
    {"currency_over", "Currency", "1e15", kNoFit, 0, "is beyond Currency's range"},
    {"single", "Single", "3.5", kDouble, 3.5, ""},
    {"single_over", "Single", "1e39", kNoFit, 0, "1e+39 does not fit Single"},
    {"double_large", "Double", "1e308", kDouble, 1e308, ""},
    {"double_text", "Double", "\"1\"", kNoFit, 0, "a Double is a number"},
    {"boolean", "Boolean", "true", Value::Kind::Boolean, 1, ""},
    {"boolean_number", "Boolean", "1", kNoFit, 0, "a Boolean is true or false, not 1"},
    {"boolean_null", "Boolean", "null", kNoFit, 0, "a Boolean is true or false, not null"},
    // strings: their bytes in the encoding given
    {"utf8", "String", "\"h\\u00e9\"", Value::Kind::String, 0, "h\xC3\xA9"},
    {"latin1_alias", "String", R"({"String": "h\u00e9", "encoding": "latin1"})", Value::Kind::String, 0, "h\xE9"},
    {"utf16le_with_blank", "Text", R"({"String": "h", "encoding": "utf-16 le"})", Value::Kind::String, 0, std::string("h\0", 2)},
    {"raw_bytes", "String", R"({"String": {"hex": "ff fe"}, "encoding": "UTF-8"})", Value::Kind::String, 0, "\xFF\xFE"},
    {"ascii_cannot_hold_it", "String", R"({"String": "\u0416", "encoding": "ASCII"})", kNoFit, 0, "cannot be written in ASCII"},
    {"unknown_encoding", "String", R"({"String": "x", "encoding": "KOI8-R"})", kNoFit, 0, "\"KOI8-R\" is no encoding the host knows"},
    {"number_for_string", "String", "5", kNoFit, 0, "a String is a JSON string, null or"},
    {"date_for_string", "String", R"({"Date": "2024-02-29 12:30:00"})", kNoFit, 0, "a Date does not fit String"},
};

// Each test gets a fresh host and a maker bound to it. The maker notes what it creates in made_,
// and TearDown uses that list to prove that no conversion in the test, refused ones included, left
// a reference behind.
class Arguments : public ::testing::Test {
protected:
    Host host_;
    // Filled through the pointer given to maker_. A test that needs to know what a conversion left
    // behind looks here, as the parameter list test does with the size of values.
    Made made_;
    std::vector<Step> steps_;
    // Declared last on purpose: members are built in order of declaration, and this one takes a
    // reference to host_ and the addresses of made_ and steps_. It is also destroyed first, before
    // what it points to.
    Maker maker_{host_, &made_, &steps_};

    void TearDown() override {
        // The handles are copied before the release, because the loop below still needs them to
        // ask for each count, whatever Release does to its own list.
        std::vector<Value> made = made_.values;
        made_.Release(host_);
        // what the tool made is the host's alone, and gone once given back
        for (const Value& v : made) EXPECT_EQ(host_.RefCount(v.handle), 0) << v.ToString();
    }

    // Parses the JSON and converts it under the label "x". The label opens the messages, so tests
    // can look for "x: 300 does not fit Int8" or, for an array, "x, element 1: ...".
    bool Convert(const char* type, const char* json, Value* out, std::string* why) {
        return maker_.Convert(Json::parse(json), type, "x", out, why);
    }
};

// Walks kScalars through Convert. A refusal is checked by its message and ends the row there; a
// fit is checked by kind first and then by the one field that kind uses.
TEST_F(Arguments, ScalarsFitTheirTypeOrSayWhatItTakes) {
    for (const ConvertCase& c : kScalars) {
        SCOPED_TRACE(c.name);
        Value v;
        std::string why;
        const bool fits = Convert(c.type, c.json, &v, &why);
        // An assertion, not an expectation: the checks below read either the message or the value,
        // and both would be meaningless if the outcome were the wrong one. A failure here ends the
        // whole test, so later rows do not run.
        ASSERT_EQ(fits, c.kind != kNoFit) << why;
        if (!fits) {
            // Searches for a fragment, so a row pins the telling part of the message and leaves
            // the rest of its wording free.
            EXPECT_NE(why.find(c.text), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(v.kind, c.kind);
        std::string bytes;
        switch (c.kind) {
            // Compared as text, so one column serves every integer type. The value is signed,
            // hence "-1" for the largest UInt64.
            case Value::Kind::Integer: EXPECT_EQ(std::to_string(v.integer), c.text); break;
            // Exact equality is meant: 3.5 has an exact form even in single precision, and 1e308
            // is parsed to the same double on both sides.
            case Value::Kind::Double: EXPECT_EQ(v.real, c.number); break;
            case Value::Kind::Boolean: EXPECT_EQ(v.boolean, c.number != 0); break;
            default:
                // The rows that get here are strings. Their bytes are fetched from the host by
                // handle, and the assertion keeps the comparison from running on bytes that were
                // not delivered.
                ASSERT_TRUE(host_.StringContents(v.handle, &bytes, nullptr));
                EXPECT_EQ(bytes, c.text);
                break;
        }
    }
}

// Three spellings of an empty String argument all succeed and give a null handle. Success with no
// handle is therefore a valid result, and callers must tell it from a refusal by the return value,
// not by the handle.
TEST_F(Arguments, NoStringIsNone) {
    // the empty string and null are no string at all
    for (const char* none : {"\"\"", "null", R"({"String": ""})"}) {
        Value v;
        std::string why;
        ASSERT_TRUE(Convert("String", none, &v, &why)) << why;
        EXPECT_EQ(v.handle, nullptr) << none;
    }
}

// Runs each typed form through Convert and reads the result back from the host. The same v is
// reused from step to step; what earlier steps made stays listed in made_ and is released in
// TearDown.
TEST_F(Arguments, TypedObjectsAreTheHostsClasses) {
    Value v;
    std::string why;
    ASSERT_TRUE(Convert("DateTime", R"({"DateTime": "2024-02-29T12:30:00+01:00"})", &v, &why)) << why;
    EXPECT_EQ(host_.ClassNameOf(v.handle), "DateTime");
    // 12:30 at one hour ahead of GMT is 11:30 GMT. Midnight GMT of that day is 1709164800, and
    // 11.5 hours add 41400 seconds, which makes 1709206200.
    EXPECT_EQ(host_.HostProperty(v.handle, "SecondsFrom1970").real, 1709206200.0);
    EXPECT_EQ(host_.HostProperty(v.handle, "Hour").integer, 12);  // in its own zone
    const Value zone = host_.HostProperty(v.handle, "Timezone");
    EXPECT_EQ(host_.HostProperty(zone.handle, "SecondsFromGMT").integer, 3600);

    // A Date is written with a blank before its offset and reports that offset in hours: -05:30
    // becomes -5.5. Day and Second stay as written, so the offset has not shifted the clock
    // reading.
    ASSERT_TRUE(Convert("Date", R"({"Date": "2024-02-29 23:59:58 -05:30"})", &v, &why)) << why;
    EXPECT_EQ(host_.HostProperty(v.handle, "Day").integer, 29);
    EXPECT_EQ(host_.HostProperty(v.handle, "Second").integer, 58);
    EXPECT_EQ(host_.HostProperty(v.handle, "GMTOffset").real, -5.5);

    // The number is an offset in seconds, so -3600 is one hour behind GMT. Minutes or hours would
    // be misread.
    ASSERT_TRUE(Convert("TimeZone", R"({"TimeZone": -3600})", &v, &why)) << why;
    EXPECT_EQ(host_.HostProperty(v.handle, "SecondsFromGMT").integer, -3600);

    ASSERT_TRUE(Convert("FolderItem", R"({"FolderItem": "/tmp/\u00e9"})", &v, &why)) << why;
    EXPECT_EQ(host_.HostProperty(v.handle, "NativePath").text, "/tmp/\xC3\xA9");

    standin::MemoryBlockInfo block;
    // Blanks between the hex pairs are accepted. The expected string below is built with an
    // explicit length of 3, since its first byte is zero and would otherwise end it.
    ASSERT_TRUE(Convert("MemoryBlock", R"({"MemoryBlock": {"hex": "00 ff 10"}})", &v, &why)) << why;
    ASSERT_TRUE(host_.InspectMemoryBlock(v.handle, &block));
    EXPECT_EQ(block.bytes, std::string("\x00\xff\x10", 3));
    // The declared type Object takes any typed form, here a MemoryBlock. In base64, A, A, H and /
    // are 0, 0, 7 and 63, whose 24 bits regroup into the bytes 00 01 FF.
    ASSERT_TRUE(Convert("Object", R"({"MemoryBlock": {"base64": "AAH/"}})", &v, &why)) << why;
    ASSERT_TRUE(host_.InspectMemoryBlock(v.handle, &block));
    EXPECT_EQ(block.bytes, std::string("\x00\x01\xff", 3));
    // For a Ptr the block itself is not the argument: the value is an Integer holding an address.
    // Which address cannot be foretold, so the test asks only that it is not 0.
    ASSERT_TRUE(Convert("Ptr", R"({"MemoryBlock": {"hex": "01"}})", &v, &why)) << why;
    EXPECT_EQ(v.kind, kInteger);
    EXPECT_NE(v.integer, 0);  // the bytes' address

    ASSERT_TRUE(Convert("Variant", R"({"new": "Picture"})", &v, &why)) << why;
    EXPECT_EQ(host_.ClassNameOf(v.handle), "Picture");
    // null fits a class type and succeeds with a Nil value, replacing the Picture that v held from
    // the step before.
    ASSERT_TRUE(Convert("Picture", "null", &v, &why)) << why;
    EXPECT_EQ(v.kind, Value::Kind::Nil);
}

TEST_F(Arguments, WhatIsNoTypedObjectOfTheTypeIsRefused) {
    // The rows cover four kinds of refusal: a class that does not match the type, text that is no
    // real date or offset (29 February 2023, hour 24), an object with too many, too few or stray
    // keys, and broken bytes. "abc" leaves half a byte, and "AAECA" has one character more than a
    // full group of four.
    const struct {
        const char* name;
        const char* type;
        const char* json;
        const char* message;
    } cases[] = {
        {"date_into_datetime", "DateTime", R"({"Date": "2024-02-29 12:30:00"})", "a Date does not fit DateTime"},
        {"datetime_without_offset", "DateTime", R"({"DateTime": "2024-02-29T12:30:00"})", "is no DateTime"},
        {"no_such_day", "DateTime", R"({"DateTime": "2023-02-29T12:30:00Z"})", "is no DateTime"},
        {"hour_24", "Date", R"({"Date": "2024-02-29 24:00:00"})", "is no Date"},
        {"zone_fraction", "TimeZone", R"({"TimeZone": 1.5})", "is no TimeZone"},
        {"two_kinds", "Object", R"({"Date": "2024-02-29 12:30:00", "TimeZone": 0})", "one kind in a typed object"},
        {"stray_key", "Date", R"({"Date": "2024-02-29 12:30:00", "zone": 1})", "\"zone\" does not belong in a typed Date"},
        {"no_kind", "Object", R"({"Year": 2024})", "is no typed object"},
        {"odd_hex", "MemoryBlock", R"({"MemoryBlock": {"hex": "abc"}})", "\"abc\" is no hex"},
        {"base64_one_char_over", "MemoryBlock", R"({"MemoryBlock": {"base64": "AAECA"}})", "\"AAECA\" is no base64"},
        {"base64_lone_char", "MemoryBlock", R"({"MemoryBlock": {"base64": "A"}})", "\"A\" is no base64"},
        {"base64_inner_padding", "MemoryBlock", R"({"MemoryBlock": {"base64": "AA==AA=="}})", "is no base64"},
        {"scalar_into_variant", "Variant", "1", "a Variant is null or a typed object"},
        {"unknown_class", "Object", R"({"new": "NoSuchClassVRX"})", "this host has no class NoSuchClassVRX"},
        {"wrong_host_class", "Picture", R"({"TimeZone": 0})", "a TimeZone does not fit Picture"},
        {"arguments_for_a_host_class", "Picture", R"({"new": "Picture", "args": [1]})", "made by its typed form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value v;
        // Declared inside the loop, so each row starts with an empty message and cannot pass on
        // the text left by the row before it.
        std::string why;
        EXPECT_FALSE(Convert(c.type, c.json, &v, &why));
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
}

// Makes arrays from JSON lists and reads them back through the host: first the element type code
// and the bound, then each element. Strings, objects, null and the refusals follow one by one
// after the loop.
TEST_F(Arguments, ArraysAreMadeOfTheirElementType) {
    const struct {
        const char* type;
        const char* json;
        int32_t code;
        // Booleans are listed as 1 and 0, so one number list serves every row. Color and Currency
        // appear in their stored form: "&h0000FF" is 255 and 0.5 is 5000 ten-thousandths.
        std::vector<int64_t> elements;  // Integer or Boolean elements
    } cases[] = {
        {"Integer()", "[1, -2, 3]", standin::kArrayInt64, {1, -2, 3}},
        {"UInt8()", "[0, 255]", standin::kArrayUInt8, {0, 255}},
        {"Boolean()", "[true, false]", standin::kArrayBoolean, {1, 0}},
        {"Color()", "[\"&h0000FF\", 16]", standin::kArrayColor, {255, 16}},
        {"Currency()", "[0.5]", standin::kArrayCurrency, {5000}},
        {"Int64()", "[]", standin::kArrayInt64, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Value v;
        std::string why;
        ASSERT_TRUE(Convert(c.type, c.json, &v, &why)) << why;
        standin::ArrayInfo info;
        ASSERT_TRUE(host_.InspectArray(v.handle, &info));
        EXPECT_EQ(info.elementType, c.code);
        // The host reports the last index, not the count. An empty list therefore gives an array
        // with upper bound -1, and -1 + 1 matches the 0 elements expected for "[]".
        ASSERT_EQ(info.upperBound + 1, static_cast<int64_t>(c.elements.size()));
        for (size_t i = 0; i < c.elements.size(); ++i) {
            Value e;
            ASSERT_TRUE(host_.ArrayElement(v.handle, static_cast<int64_t>(i), &e));
            // Folds a Boolean element to 1 or 0 before comparing, because its answer sits in
            // another field than an integer's.
            EXPECT_EQ(e.kind == Value::Kind::Boolean ? (e.boolean ? 1 : 0) : e.integer, c.elements[i]) << i;
        }
    }
    Value v;
    std::string why;
    ASSERT_TRUE(Convert("String()", R"(["a", null, {"String": "b", "encoding": "UTF-16"}])", &v, &why)) << why;
    Value e;
    // Element 2 is the typed form in the list. It reads back as plain "b" although UTF-16 was
    // asked for, so one list may mix plain strings, null and strings with an encoding.
    ASSERT_TRUE(host_.ArrayElement(v.handle, 2, &e));
    EXPECT_EQ(e.text, "b");
    ASSERT_TRUE(Convert("DateTime()", R"([{"DateTime": "2024-01-01T00:00:00Z"}, null])", &v, &why)) << why;
    ASSERT_TRUE(host_.ArrayElement(v.handle, 0, &e));
    EXPECT_EQ(host_.ClassNameOf(e.handle), "DateTime");
    // A null array succeeds with no handle. This differs from "[]", which makes a real array
    // without elements.
    ASSERT_TRUE(Convert("Integer()", "null", &v, &why)) << why;
    EXPECT_EQ(v.handle, nullptr);

    // The message counts elements from 0: the second value, 300, is element 1. One bad element
    // refuses the whole array.
    EXPECT_FALSE(Convert("Int8()", "[1, 300]", &v, &why));
    EXPECT_NE(why.find("x, element 1: 300 does not fit Int8"), std::string::npos) << why;
    // A lone value is not wrapped into a list of one.
    EXPECT_FALSE(Convert("Integer()", "5", &v, &why));
    EXPECT_NE(why.find("an Integer() is a JSON array or null"), std::string::npos) << why;
    // Refused for its element type even though the list is empty, so there was no element that
    // could have failed.
    EXPECT_FALSE(Convert("Ptr()", "[]", &v, &why));
    EXPECT_NE(why.find("no arrays of Ptr"), std::string::npos) << why;
}

// Drives ConvertAll with one parsed declaration. Only z lacks a default, so one to four arguments
// are accepted, and the omitted ones are filled in from the declaration.
TEST_F(Arguments, CountsAndDefaultsDecideWhetherAParameterListFits) {
    standin::Declaration d;
    ASSERT_TRUE(standin::ParseDeclaration("F(z As TimeZone, n As Integer = 5, s As String = \"x\", b As Boolean = True)", &d, nullptr));
    std::vector<Value> values;
    std::string why;
    ASSERT_TRUE(maker_.ConvertAll({Json::parse(R"({"TimeZone": 60})")}, d.parameters, 0, &values, &why)) << why;
    // One argument was given, yet four values come back: the call needs a value for every
    // parameter. The assertion protects the indexing below.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1].integer, 5);
    std::string bytes;
    // The default "x" has become a string of the host, read by its handle like one that was passed
    // in.
    ASSERT_TRUE(host_.StringContents(values[2].handle, &bytes, nullptr));
    EXPECT_EQ(bytes, "x");
    EXPECT_TRUE(values[3].boolean);

    // An empty list falls below the minimum of one, since z has no default. The message names both
    // ends of the range and the number given.
    EXPECT_FALSE(maker_.ConvertAll({}, d.parameters, 0, &values, &why));
    EXPECT_EQ(why, "takes 1 to 4 arguments, given 0");
    // a list that does not fit keeps nothing it made on the way
    const size_t kept = made_.values.size();
    // The first argument fits and makes a TimeZone before "five" fails as an Integer. The size
    // check below proves that this TimeZone is taken off the list again, not left for the caller.
    EXPECT_FALSE(maker_.ConvertAll({Json::parse(R"({"TimeZone": 60})"), Json("five")}, d.parameters, 0, &values, &why));
    // rfind with position 0 matches only at the start of the string. The message must open with
    // the argument's number, counted from 1, and its declaration.
    EXPECT_EQ(why.rfind("argument 2 (n As Integer): ", 0), 0u) << why;
    EXPECT_EQ(made_.values.size(), kept);
}

}  // namespace
