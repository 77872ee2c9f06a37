// objects_test.cpp - instances of registered classes and the reference ledger.
#include <gtest/gtest.h>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using VoidFn = void (*)(void*);
using BuildFn = void* (*)(const char*, int32_t, uint32_t);
using NewFn = void* (*)(const char*);

// Every test starts with the fake plugin already run against host, so its classes can be
// instantiated by name.
class ObjectsTest : public ::testing::Test {
protected:
    // The order matters: the counters are cleared first so that gOrder holds only this test's
    // entries, and gRecords must point at this fixture's records before the entry function runs.
    void SetUp() override {
        fake::ResetCounters();
        fake::gRecords = &records;
        host.RunEntry(&fake::FakePluginMain);
    }
    // Declared before host, so it is destroyed after it; the host never outlives the records that
    // were registered with it.
    fake::Records records;
    standin::Host host;
};

struct LedgerCase {
    const char* name;
    void (*plugin)();  // what the plugin does with references
    // Counts entries in the report, so an object with two references left would still count once.
    size_t held;
    size_t overReleased;
    // Tells two kinds of over-release apart: true for a handle the host once gave out, false for
    // an address it never knew. It is read only when overReleased is above zero.
    bool everHeld;
};

// The length is a count of bytes without the terminator, here 4, and the returned handle is
// dropped with its one reference.
void BuildAndKeep() { fake::Service<BuildFn>("REALBuildStringWithEncoding")("leak", 4, standin::kEncodingUTF8); }
void BuildAndGiveBack() {
    void* s = fake::Service<BuildFn>("REALBuildStringWithEncoding")("ok", 2, standin::kEncodingUTF8);
    fake::Service<VoidFn>("REALUnlockString")(s);
}
void GiveBackTwice() {
    void* s = fake::Service<BuildFn>("REALBuildStringWithEncoding")("twice", 5, standin::kEncodingUTF8);
    fake::Service<VoidFn>("REALUnlockString")(s);
    fake::Service<VoidFn>("REALUnlockString")(s);
}
void GiveBackUnknown() {
    // A real address in the process, but not one the host handed out. The host has to tell this
    // from its own books, which the expected everHeld of false checks.
    static char notAHandle[16];
    fake::Service<VoidFn>("REALUnlockObject")(notAHandle);
}
void NewInstanceAndKeep() { fake::Service<NewFn>("PluginNewInstance")("RuntimeException"); }
// One reference from the creation plus one from the lock, minus one given back, leaves the
// instance held once.
void LockWithoutUnlock() {
    void* e = fake::Service<NewFn>("PluginNewInstance")("OutOfBoundsException");
    fake::Service<VoidFn>("REALLockObject")(e);
    fake::Service<VoidFn>("REALUnlockObject")(e);
}
void TextDataGivenBack() {
    void* s = fake::Service<BuildFn>("REALBuildStringWithEncoding")("t", 1, standin::kEncodingUTF8);
    auto get = fake::Service<void* (*)(void*, const char*, bool)>("PluginGetTextData");
    void* record = get(s, "utf-8", true);
    // The record begins with a pointer to the text, so the record's address is read as a pointer
    // to a const char*.
    const char* text = *static_cast<const char* const*>(record);
    // The record is disposed of only if the text is right, so wrong text skips the call that gives
    // it back and the case no longer does what its row expects.
    if (std::string(text) == "t") fake::Service<VoidFn>("PluginDisposeTextData")(record);
    fake::Service<VoidFn>("REALUnlockString")(s);
}
// The string itself is given back, so the one entry the table expects as held comes from the data
// obtained through PluginGetStringData.
void StringDataKept() {
    void* s = fake::Service<BuildFn>("REALBuildStringWithEncoding")("\xC3\xA9", 2, standin::kEncodingUTF8);
    // The caller supplies this buffer. It is static, so it stays valid after the function returns
    // with the data still held.
    alignas(8) static unsigned char record[40];
    fake::Service<bool (*)(void*, uint32_t, void*)>("PluginGetStringData")(s, standin::kEncodingUTF16, record);
    fake::Service<VoidFn>("REALUnlockString")(s);
}

const LedgerCase kLedgerCases[] = {
    {"string_kept_is_a_leak", &BuildAndKeep, 1, 0, false},
    {"string_given_back_is_clean", &BuildAndGiveBack, 0, 0, false},
    {"string_given_back_twice", &GiveBackTwice, 0, 1, true},
    {"unknown_handle_given_back", &GiveBackUnknown, 0, 1, false},
    {"new_instance_kept_is_a_leak", &NewInstanceAndKeep, 1, 0, false},
    {"lock_then_unlock_leaves_the_first_reference", &LockWithoutUnlock, 1, 0, false},
    {"text_data_given_back_is_clean", &TextDataGivenBack, 0, 0, false},
    {"string_data_kept_is_a_leak", &StringDataKept, 1, 0, false},
};

TEST_F(ObjectsTest, LedgerCountsWhatThePluginHolds) {
    for (const LedgerCase& c : kLedgerCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host, so one case's leftovers cannot show up in the next. The
        // fixture's host stays alive beside it, which is why the resolver is set again right
        // after.
        standin::Host fresh;
        fake::gResolver = standin::Host::Resolver();
        c.plugin();
        const standin::LedgerReport report = fresh.Ledger();
        EXPECT_EQ(report.held.size(), c.held) << report.Describe();
        // Asserted because entry 0 is read next when a count is expected.
        ASSERT_EQ(report.overReleases.size(), c.overReleased) << report.Describe();
        if (c.overReleased > 0) {
            EXPECT_EQ(report.overReleases[0].everHeld, c.everHeld);
        }
        // Checks the short form against the full report: clean must mean that nothing is held and
        // nothing was given back too often.
        EXPECT_EQ(standin::LedgerIsClean(fresh), c.held == 0 && c.overReleased == 0);
    }
}

TEST_F(ObjectsTest, InstanceDataAtOffset48AndConstructorsRootFirst) {
    standin::Value gadget = host.NewInstance("FakeGadget");
    ASSERT_EQ(gadget.kind, standin::Value::Kind::Object);
    // Each constructor and destructor adds a letter. FakeGadget derives from FakeWidget, so the
    // parent's W comes before the subclass's G.
    EXPECT_EQ(fake::gOrder, "WG");
    auto* data = static_cast<unsigned char*>(host.InstanceData(gadget.handle));
    // The data lies at a fixed distance from the handle, so the expected address can be computed
    // from the handle alone.
    ASSERT_EQ(data, static_cast<unsigned char*>(gadget.handle) + 48);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], 0) << i;

    // the subclass of dataSize 0 uses its parent's Handle field
    ASSERT_TRUE(host.SetProperty(gadget, "Handle", standin::Value::Integer(21)).called);
    int64_t stored;
    // The bytes are copied out instead of read through a cast pointer, which avoids aliasing
    // trouble. They show that the setter wrote to the first eight bytes of the data.
    std::memcpy(&stored, data, 8);
    EXPECT_EQ(stored, 21);
    EXPECT_EQ(host.GetProperty(gadget, "Handle").result.integer, 21);
    // The plugin's own method must see the value the host stored: 21 set through the property
    // gives 42 here.
    EXPECT_EQ(host.CallMethod(gadget, "HandleTwice", {}).result.integer, 42);
    ASSERT_TRUE(host.SetProperty(gadget, "Ratio", standin::Value::Double(0.25)).called);
    // 0.25 has an exact binary form, so comparing doubles for equality is sound here.
    EXPECT_EQ(host.GetProperty(gadget, "Ratio").result.real, 0.25);

    host.Release(gadget);
    // Releasing the last reference runs the destructors at once, in the reverse order: subclass g,
    // then parent w.
    EXPECT_EQ(fake::gOrder, "WGgw");
    EXPECT_TRUE(standin::LedgerIsClean(host));
}

TEST_F(ObjectsTest, RaisedExceptionCarriesClassMessageAndNumber) {
    standin::Value widget = host.NewInstance("FakeWidget");
    standin::CallResult r = host.CallMethod(widget, "Fail", {});
    // A method that raises still counts as called; the exception arrives in the result next to it.
    ASSERT_TRUE(r.called) << r.error;
    ASSERT_EQ(r.exceptions.size(), 1u);
    EXPECT_EQ(r.exceptions[0].className, "UnsupportedOperationException");
    EXPECT_EQ(r.exceptions[0].message, "no");
    EXPECT_EQ(r.exceptions[0].errorNumber, 7);
    EXPECT_EQ(r.exceptions[0].step, "FakeWidget.Fail");
    host.Release(widget);
    EXPECT_TRUE(standin::LedgerIsClean(host));
}

// Two separate reasons for getting none: OutOfBoundsException is switched off by name, while
// DesktopControl is too new for the version set. Control shows that the same host still makes
// other classes.
TEST_F(ObjectsTest, MissingHostClassGivesNone) {
    standin::HostOptions options;
    options.missingClasses = {"OutOfBoundsException"};
    options.version = 2020.0;
    standin::Host old(options);
    // The fixture has already run with its own host, so the services have to be taken from this
    // second one before newInstance is looked up.
    fake::gResolver = standin::Host::Resolver();
    auto newInstance = fake::Service<NewFn>("PluginNewInstance");
    EXPECT_EQ(newInstance("OutOfBoundsException"), nullptr);
    EXPECT_EQ(newInstance("DesktopControl"), nullptr);  // arrives with 2021.03
    void* control = newInstance("Control");
    EXPECT_NE(control, nullptr);
    fake::Service<VoidFn>("REALUnlockObject")(control);
    EXPECT_TRUE(standin::LedgerIsClean(old));
}

}  // namespace
