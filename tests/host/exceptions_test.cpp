// exceptions_test.cpp - exceptions raised while a plugin member runs: recorded for the
// member's result, or caught by "PluginCallFunctionWithExceptionHandler" and handed back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Host;
using standin::HostOptions;
using standin::Value;

using VoidFn = void (*)(void*);
using HandlerFn = void* (*)(void (*)(void*), void*);

// Builds an exception object, sets its "Message" and raises it through the host's services.
// RuntimeRaiseException returns to its caller rather than unwinding, so the two unlocks after it
// do run. They give up the references held here; whoever receives the exception relies on the
// host's own reference.
void Raise(const char* className, const char* text) {
    // Services are looked up on each call, so they come from whichever host last ran
    // GuardPluginMain.
    auto newInstance = fake::Service<void* (*)(const char*)>("PluginNewInstance");
    auto build = fake::Service<void* (*)(const char*, int32_t, uint32_t)>("REALBuildStringWithEncoding");
    auto setString = fake::Service<bool (*)(void*, const char*, void*)>("REALSetPropValueString");
    void* message = build(text, static_cast<int32_t>(std::strlen(text)), standin::kEncodingUTF8);
    void* e = newInstance(className);
    setString(e, "Message", message);
    fake::Service<void (*)(void*)>("RuntimeRaiseException")(e);
    fake::Service<VoidFn>("REALUnlockObject")(e);
    fake::Service<VoidFn>("REALUnlockString")(message);
}

// Runs `body` under the host's handler; what it hands back is the plugin's to release.
void* Guarded(void (*body)(void*), void* argument = nullptr) {
    return fake::Service<HandlerFn>("PluginCallFunctionWithExceptionHandler")(body, argument);
}

void Nothing(void*) {}
void PluginRaises(void*) { Raise("UnsupportedOperationException", "no"); }
// Makes the host itself raise, by constructing a MemoryBlock while memoryBlockConstructorRaises is
// set. The size 32 reappears in the message that kHandlerCases expects.
void HostMemberRaises(void*) {
    void* block = fake::Service<void* (*)(const char*)>("PluginNewInstance")("MemoryBlock");
    // The constructor is fetched by its declaration and called with the object first. The cast
    // must match that declaration, where Integer is a 64-bit value.
    auto construct = reinterpret_cast<void (*)(void*, int64_t)>(
        fake::Service<void* (*)(void*, const char*)>("REALLoadObjectMethod")(block, "Constructor(bytes as Integer)"));
    construct(block, 32);
    // The block came from PluginNewInstance and is released here even when its constructor has
    // raised, or it would stay in the ledger.
    fake::Service<VoidFn>("REALUnlockObject")(block);
}
// The second raise is reached because the first one returns. The handler hands back the first and
// still counts both as caught.
void RaisesTwice(void*) {
    Raise("OutOfBoundsException", "first");
    Raise("UnsupportedOperationException", "second");
}
// Releases what the inner handler caught, so the outer handler has nothing to hand back and the
// ledger ends clean.
void InnerHandlerCatches(void*) {
    void* inner = Guarded(&PluginRaises);
    fake::Service<VoidFn>("REALUnlockObject")(inner);
}
void InnerThenOwn(void*) {
    InnerHandlerCatches(nullptr);
    Raise("OutOfMemoryException", "outer");
}

struct HandlerCase {
    const char* name;
    // Adjusts the options before the host is built, as Start takes them at construction.
    void (*set)(HostOptions&);   // or none
    void (*body)(void*);
    const char* handedBack;      // class of what the handler hands back, or none
    const char* message;         // its "Message"
    // Counts inner and outer handlers together: the last row has one exception caught by each, so
    // 2, although a single object is handed back.
    size_t caught;               // exceptions caught in all
};

const HandlerCase kHandlerCases[] = {
    {"nothing_raised", nullptr, &Nothing, nullptr, nullptr, 0},
    {"plugin_raises", nullptr, &PluginRaises, "UnsupportedOperationException", "no", 1},
    {"host_member_raises", [](HostOptions& o) { o.memoryBlockConstructorRaises = true; }, &HostMemberRaises,
     "OutOfMemoryException", "Not enough memory for a MemoryBlock of 32 bytes.", 1},
    {"the_first_of_two_is_kept", nullptr, &RaisesTwice, "OutOfBoundsException", "first", 2},
    {"an_inner_handler_catches_its_own", nullptr, &InnerHandlerCatches, nullptr, nullptr, 1},
    {"the_outer_handler_catches_what_follows", nullptr, &InnerThenOwn, "OutOfMemoryException", "outer", 2},
};

// --- a plugin class whose member runs the case under the handler -------------------

const HandlerCase* gCase = nullptr;
// The "Run" member has no result, so what the handler returned is passed to the test through this
// global. A non-null value carries one reference that the test must release.
void* gHandedBack = nullptr;

void RunUnderHandler(void*) { gHandedBack = Guarded(gCase->body); }
// Shows that a handler's reach ends when it returns: "no" is caught inside, while "after" is
// raised with no handler in place and belongs to the member's result.
void RaiseAfterHandler(void*) {
    void* caught = Guarded(&PluginRaises);
    fake::Service<VoidFn>("REALUnlockObject")(caught);
    Raise("OutOfBoundsException", "after");
}
// Throws a real C++ exception through the handler, as opposed to one raised with
// RuntimeRaiseException.
void LetCppExceptionOut(void*) { throw std::runtime_error("not for the host"); }
void RunLeakingCpp(void*) { gHandedBack = Guarded(&LetCppExceptionOut); }

// The declarations have no parameters or result, which matches functions taking just the object
// pointer.
fake::Method kGuardMethods[] = {
    {reinterpret_cast<const void*>(&RunUnderHandler), nullptr, "Run", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&RaiseAfterHandler), nullptr, "RaiseAfter", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&RunLeakingCpp), nullptr, "LeakCpp", 4, 0, 0, nullptr},
};

fake::Class MakeGuard() {
    // Value initialisation zeroes whatever is not set below, so the class has no super class,
    // instance data, constructor or destructor.
    fake::Class c{};
    c.version = 13;
    c.name = "FakeGuard";
    c.methods = kGuardMethods;
    c.methodCount = std::size(kGuardMethods);
    c.flags = 4;
    return c;
}

// Kept at namespace scope because the host is given its address, and each host the tests start
// registers the same record.
fake::Class gGuardRecord = MakeGuard();

void GuardPluginMain(standin::ResolverFn resolver) {
    // Must come first, since Service resolves names through this pointer.
    fake::gResolver = resolver;
    fake::Service<void (*)(void*)>("PluginRegisterClass")(&gGuardRecord);
}

// Owns one host at a time. Start may be called repeatedly in a test, and each call closes the
// previous host, with its ledger check, before building the next.
class ExceptionsTest : public standin::HostLedgerTest {
protected:
    void Start(const HostOptions& options = HostOptions()) {
        Finish();
        host = std::make_unique<Host>(options);
        host_ = host.get();
        host->RunEntry(&GuardPluginMain);
        guard = host->NewInstance("FakeGuard");
        // Drops any pointer left from an earlier host, whose objects are gone.
        gHandedBack = nullptr;
    }
    void TearDown() override { Finish(); }
    // The order matters: the guard instance is released first so that it is not still held, the
    // base TearDown then runs while the host exists, and the host is destroyed last. With no host
    // it does nothing, so TearDown can follow an earlier Finish.
    void Finish() {
        if (host == nullptr) return;
        host->Release(guard);
        HostLedgerTest::TearDown();
        host.reset();
    }
    std::unique_ptr<Host> host;
    Value guard;
};

// Runs each case as the body of FakeGuard.Run on a fresh host, then checks three places: the
// call's result, the host's lists and the object handed back.
TEST_F(ExceptionsTest, HandlerHandsBackWhatWasRaisedInsteadOfTheResult) {
    for (const HandlerCase& c : kHandlerCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        if (c.set != nullptr) c.set(options);
        Start(options);
        // Set before the call because RunUnderHandler reads it. The row is static, so the pointer
        // stays valid.
        gCase = &c;
        standin::CallResult r = host->CallMethod(guard, "Run", {});
        ASSERT_TRUE(r.called) << r.error;
        EXPECT_TRUE(r.exceptions.empty()) << "a caught exception reaches no result";
        EXPECT_TRUE(host->Exceptions().empty());
        EXPECT_EQ(host->CaughtExceptions().size(), c.caught);
        // The step names the member that was called, even when the raise came from a nested
        // handler or from a host member inside it.
        for (const standin::RaisedException& e : host->CaughtExceptions()) EXPECT_EQ(e.step, "FakeGuard.Run");
        if (c.handedBack == nullptr) {
            EXPECT_EQ(gHandedBack, nullptr);
        } else {
            // Stops here on null, because the lines below use the object.
            ASSERT_NE(gHandedBack, nullptr);
            EXPECT_EQ(host->ClassNameOf(gHandedBack), c.handedBack);
            EXPECT_EQ(host->HostProperty(gHandedBack, "Message").text, c.message);
            // one reference, the caller's: given back, the ledger is clean
            EXPECT_EQ(host->RefCount(gHandedBack), 1);
            const standin::LedgerReport held = host->Ledger();
            ASSERT_EQ(held.held.size(), 1u) << held.Describe();
            EXPECT_EQ(held.held[0].handle, gHandedBack);
            // Has to come before the clean-ledger check, which would otherwise report the caller's
            // reference.
            fake::Service<VoidFn>("REALUnlockObject")(gHandedBack);
        }
        EXPECT_TRUE(standin::LedgerIsClean(*host));
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(ExceptionsTest, OutsideTheHandlerARaiseReachesTheResult) {
    Start();
    standin::CallResult r = host->CallMethod(guard, "RaiseAfter", {});
    ASSERT_TRUE(r.called) << r.error;
    ASSERT_EQ(r.exceptions.size(), 1u);
    EXPECT_EQ(r.exceptions[0].className, "OutOfBoundsException");
    EXPECT_EQ(r.exceptions[0].message, "after");
    EXPECT_EQ(r.exceptions[0].step, "FakeGuard.RaiseAfter");
    ASSERT_EQ(host->CaughtExceptions().size(), 1u);
    EXPECT_EQ(host->CaughtExceptions()[0].message, "no");

    // the same for a host member's raise
    HostOptions options;
    options.memoryBlockConstructorRaises = true;
    // Closes the first host and replaces it, so the lists checked below hold nothing from the
    // earlier raise.
    Start(options);
    // Called straight from the test, outside any member and any handler, so the exception is
    // looked for in the host's own list rather than in a call result.
    HostMemberRaises(nullptr);
    ASSERT_EQ(host->Exceptions().size(), 1u);
    EXPECT_EQ(host->Exceptions()[0].className, "OutOfMemoryException");
    EXPECT_TRUE(host->CaughtExceptions().empty());
}

// The C++ exception must stop at the handler: the call still counts as made, nothing is handed
// back and one finding records it.
TEST_F(ExceptionsTest, CppExceptionLeavingTheFunctionIsAFinding) {
    Start();
    standin::CallResult r = host->CallMethod(guard, "LeakCpp", {});
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_EQ(gHandedBack, nullptr);
    ASSERT_EQ(host->Findings().size(), 1u);
    EXPECT_EQ(host->Findings()[0].where, "PluginCallFunctionWithExceptionHandler");
    // Matches a fragment, so the rest of the wording is free to change.
    EXPECT_NE(host->Findings()[0].message.find("C++ exception"), std::string::npos);
    // the handler is gone: a later raise reaches the result again
    standin::CallResult after = host->CallMethod(guard, "RaiseAfter", {});
    EXPECT_EQ(after.exceptions.size(), 1u);
}

}  // namespace
