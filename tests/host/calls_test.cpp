// calls_test.cpp - calling plugin members with the C types of their declarations.
#include <gtest/gtest.h>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Value;

class CallsTest : public standin::HostLedgerTest {
protected:
    // The records pointer is set before plugin code runs, and the entry point runs before a
    // FakeWidget is created. host_ tells the base fixture which host belongs to this test, so it
    // has to be set here as well.
    void SetUp() override {
        fake::ResetCounters();
        fake::gRecords = &records;
        host_ = &host;
        host.RunEntry(&fake::FakePluginMain);
        widget = host.NewInstance("FakeWidget");
    }
    void TearDown() override {
        // The reference taken in SetUp goes back first, so the base class's TearDown runs with the
        // widget already released.
        host.Release(widget);
        HostLedgerTest::TearDown();
    }
    // Members are destroyed in reverse order, so the host goes before the records that
    // fake::gRecords points at.
    fake::Records records;
    standin::Host host;
    Value widget;
};

// expected is factor * times + bias, plus 1000 when flag is true: 1.5 * 4 + 0.25 + 1000 = 1006.25,
// and 2.0 * -3 + 0.5 = -5.5. The last row passes 2^40, which does not fit in 32 bits, so an
// integer cut short on the way would change the result.
struct ScaleCase {
    const char* name;
    double factor;
    int64_t times;
    double bias;
    bool flag;
    double expected;
};

// Integer and floating arguments interleaved: a shape that passed them in the
// wrong registers would mix them up.
const ScaleCase kScaleCases[] = {
    {"all_set", 1.5, 4, 0.25, true, 1006.25},
    {"negative_integer", 2.0, -3, 0.5, false, -5.5},
    {"zero_factor", 0.0, 1000000, -1.0, true, 999.0},
    {"large_integer", 1.0, int64_t{1} << 40, 0.0, false, 1099511627776.0},
};

TEST_F(CallsTest, InstanceMethodWithMixedArguments) {
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        standin::CallResult r = host.CallMethod(
            widget, "Scale", {Value::Double(c.factor), Value::Integer(c.times), Value::Double(c.bias), Value::Bool(c.flag)});
        ASSERT_TRUE(r.called) << r.error;
        ASSERT_EQ(r.result.kind, Value::Kind::Double);
        EXPECT_DOUBLE_EQ(r.result.real, c.expected);
    }
}

TEST_F(CallsTest, SharedMethodGetterSetterAndResultTypes) {
    // Each argument lands in its own decimal digit, 1 * 1000 + 2 * 100 + 3 * 10 + 4 = 1234, so two
    // swapped arguments would give a different number.
    standin::CallResult mix = host.CallSharedMethod(
        "FakeWidget", "Mix", {Value::Integer(1), Value::Double(2.0), Value::Double(3.0), Value::Integer(4)});
    ASSERT_TRUE(mix.called) << mix.error;
    EXPECT_DOUBLE_EQ(mix.result.real, 1234.0);

    ASSERT_TRUE(host.SetProperty(widget, "Width", Value::Double(12.5)).called);
    EXPECT_DOUBLE_EQ(host.GetProperty(widget, "Width").result.real, 12.5);

    const struct { const char* name; int64_t v; bool odd; } kOdd[] = {{"one", 1, true}, {"two", 2, false}, {"minus_one", -1, true}};
    for (const auto& c : kOdd) {
        SCOPED_TRACE(c.name);
        standin::CallResult r = host.CallMethod(widget, "IsOdd", {Value::Integer(c.v)});
        ASSERT_EQ(r.result.kind, Value::Kind::Boolean);
        EXPECT_EQ(r.result.boolean, c.odd);
    }

    standin::CallResult name = host.CallMethod(widget, "Name", {});
    ASSERT_EQ(name.result.kind, Value::Kind::String);
    EXPECT_EQ(name.result.text, "Widget");  // the returned reference passed to the host: the ledger stays clean
}

TEST_F(CallsTest, ModulePropertyThroughGetterAndSetter) {
    const standin::ModuleModel* module = host.FindModule("ControlFakeExtension");
    ASSERT_NE(module, nullptr);
    standin::CallResult on = host.SetModuleProperty(*module, "Debugging", Value::Bool(true));
    ASSERT_TRUE(on.called) << on.error;
    // Switching the property on prints one line, which is attributed to this very call; switching
    // it off again below must print nothing.
    EXPECT_EQ(on.debugLines, std::vector<std::string>{"VRX Debug: VRX debug logging enabled."});
    EXPECT_TRUE(host.GetModuleProperty(*module, "Debugging").result.boolean);
    EXPECT_TRUE(host.SetModuleProperty(*module, "Debugging", Value::Bool(false)).debugLines.empty());
    EXPECT_FALSE(host.GetModuleProperty(*module, "Debugging").result.boolean);

    Value control = host.NewInstance("Control");
    standin::CallResult layer = host.CallModuleMethod(*module, "Layer", {control});
    ASSERT_TRUE(layer.called) << layer.error;
    EXPECT_EQ(layer.result.kind, Value::Kind::Nil);
    host.Release(control);
}

TEST_F(CallsTest, WrongArgumentCountIsNotCalled) {
    // IsOdd takes one integer. The host has to refuse the call with a reason instead of dropping
    // the extra argument.
    standin::CallResult r = host.CallMethod(widget, "IsOdd", {Value::Integer(1), Value::Integer(2)});
    EXPECT_FALSE(r.called);
    EXPECT_FALSE(r.error.empty());
}

}  // namespace
