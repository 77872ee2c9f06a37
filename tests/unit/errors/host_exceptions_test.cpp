// host_exceptions_test.cpp - the raisers, their fallbacks and the two
// message builders, against the stand-in host.
#include "errors/host_exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_services.h"
#include "platform/platform.h"
#include "text/string_builders.h"
#include "unit/host_fixture.h"

namespace vrx {
namespace {

// RaisedOnce empties the host's record when it succeeds, so checks can follow one another within a
// test. After a mismatch the record stays, and the next raise is then reported as two exceptions.
class HostExceptionsTest : public test::HostTest {
protected:
    void SetUp() override {
        test::HostTest::SetUp();
        StartHost(2024.01);
    }

    ::testing::AssertionResult RaisedOnce(const std::string& className, const std::string& message,
                                          int64_t errorNumber = 0) {
        const auto& raised = host_->Exceptions();
        // Checked before element 0 is read; both none and several count as failures.
        if (raised.size() != 1) return ::testing::AssertionFailure() << raised.size() << " exceptions raised";
        const auto& e = raised[0];
        if (e.className != className || e.message != message || e.errorNumber != errorNumber) {
            // Reports what was actually raised, since the expected values already stand in the
            // test's source.
            return ::testing::AssertionFailure() << e.className << " \"" << e.message << "\" " << e.errorNumber;
        }
        host_->ClearLogs();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(HostExceptionsTest, FixedClassRaisers) {
    // From C++17 on, noexcept is part of a function pointer's type, so a raiser that loses it no
    // longer compiles in this table.
    const struct {
        const char* name;
        void (*raise)(const char*) noexcept;
        const char* className;
    } cases[] = {
        {"runtime", &RaiseRuntimeError, "RuntimeException"},
        {"illegal_cast", &RaiseIllegalCast, "IllegalCastException"},
        {"out_of_bounds", &RaiseOutOfBounds, "OutOfBoundsException"},
        {"out_of_memory", &RaiseOutOfMemory, "OutOfMemoryException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two bytes C3 A9 are one character in UTF-8, and the message must arrive with both
        // unchanged.
        c.raise("caf\xC3\xA9 failed");
        EXPECT_TRUE(RaisedOnce(c.className, "caf\xC3\xA9 failed"));
    }
    RaiseUnsupportedOperation("no engine");
    EXPECT_TRUE(RaisedOnce("UnsupportedOperationException", "no engine"));
    // The error number is optional: the call before leaves it out and gets 0, this one must
    // deliver 7.
    RaiseUnsupportedOperation("no engine", 7);
    EXPECT_TRUE(RaisedOnce("UnsupportedOperationException", "no engine", 7));
}

TEST_F(HostExceptionsTest, TextFormsBuildUTF8AndKeepTheNumber) {
    RaiseHostExceptionText("UnsupportedOperationException",
                           "Constructor called too often. Object is already initialized.");
    EXPECT_TRUE(RaisedOnce("UnsupportedOperationException",
                           "Constructor called too often. Object is already initialized."));
    // A negative number has to keep its sign on the way into the exception.
    RaiseHostExceptionText("RuntimeException", "numbered", -42);
    EXPECT_TRUE(RaisedOnce("RuntimeException", "numbered", -42));
    // A null text still raises; the message is then empty.
    RaiseHostExceptionText("RuntimeException", nullptr);
    EXPECT_TRUE(RaisedOnce("RuntimeException", ""));
}

TEST_F(HostExceptionsTest, CallerStringsStayTheCallers) {
    // One string serves two raises and is read again at the end. If a raiser gave up the caller's
    // reference, the later uses would touch a released string.
    HostString message = BuildFromText("kept", kEncodingUTF8);
    RaiseHostException("OutOfBoundsException", message, 3);
    EXPECT_TRUE(RaisedOnce("OutOfBoundsException", "kept", 3));
    RaiseUnsupportedOperation(message, 5);
    EXPECT_TRUE(RaisedOnce("UnsupportedOperationException", "kept", 5));
    EXPECT_TRUE(TakeString(message, "kept", kEncodingUTF8));  // still alive, given back once
}

TEST_F(HostExceptionsTest, JoiningForms) {
    HostString a = BuildFromText("one, ", kEncodingUTF8);
    HostString b = BuildFromText("two, ", kEncodingUTF8);
    HostString c = BuildFromText("three", kEncodingUTF8);
    // The parts are joined in argument order with nothing added between them; the commas and
    // blanks are part of the strings.
    RaiseHostExceptionJoined("RuntimeException", a, b, c);
    EXPECT_TRUE(RaisedOnce("RuntimeException", "one, two, three"));
    // The join leaves the three parts with the caller, who has to release each once or the
    // fixture's ledger check fails.
    REALUnlockString(a);
    REALUnlockString(b);
    REALUnlockString(c);

    // In ISO Latin-1, FC and DF are one byte each; converted to UTF-8 they become C3 BC and C3 9F.
    // The expected literal is split after 9F because the following "e" would otherwise be read as
    // another hex digit.
    RaiseHostExceptionTexts("IllegalCastException", "Gr\xFC\xDF", "e ", "dich", kEncodingISOLatin1);
    EXPECT_TRUE(RaisedOnce("IllegalCastException", "Gr\xC3\xBC\xC3\x9F" "e dich"));
}

TEST_F(HostExceptionsTest, UnknownClassFallsBackToRuntimeException) {
    standin::HostOptions options;
    options.missingClasses = {"OutOfBoundsException"};
    StartHost(options);
    RaiseOutOfBounds("outside");
    EXPECT_TRUE(RaisedOnce("RuntimeException", "outside"));
    // This class is not on the list of missing ones; the host simply does not know the name, and
    // the result must be the same fallback.
    RaiseHostExceptionText("NoSuchClass", "named");
    EXPECT_TRUE(RaisedOnce("RuntimeException", "named"));
}

TEST_F(HostExceptionsTest, NothingRaisedWhenNoExceptionCanBeCreated) {
    standin::HostOptions options;
    // With the fallback class missing as well, there is nothing left to raise.
    options.missingClasses = {"OutOfBoundsException", "RuntimeException"};
    StartHost(options);
    RaiseOutOfBounds("nowhere");
    // Takes the path that composes its message first, so a built string has to be released
    // although no exception carries it.
    RaiseParameterOutOfRange(10, 0, 10, "index", "");
    EXPECT_TRUE(host_->Exceptions().empty());

    // Here the classes exist, but the host lacks the service that creates instances.
    StartHost(2024.01, {"PluginNewInstance"});
    RaiseRuntimeError("nowhere");
    EXPECT_TRUE(host_->Exceptions().empty());
    // the ledger check of the fixture proves no built message string was kept
}

TEST_F(HostExceptionsTest, MissingPropertyServicesStillRaise) {
    // Without the two property setters the exception can be created but not filled in, so "lost"
    // and 9 do not arrive and the defaults are expected.
    StartHost(2024.01, {"REALSetPropValueString", "REALSetPropValueInteger"});
    RaiseHostExceptionText("RuntimeException", "lost", 9);
    EXPECT_TRUE(RaisedOnce("RuntimeException", "", 0));
}

// end is exclusive: the message shows end - 1 as the upper limit, so low 0 and end 10 read "0 to
// 9".
struct RangeCase {
    const char* name;
    int64_t value, low, end;
    const char* parameter;
    const char* method;
    const char* message;
};

// A value below low is too small, any other is too big; with 5, 5, 5 the range is empty and 5
// counts as too big. A missing method name leaves two blanks, and a null parameter name shows as
// "?". In the last row INT64_MAX - 1 gives 9223372036854775806, and INT64_MIN must print without
// overflow.
const RangeCase kRangeCases[] = {
    {"too_big_no_method", 10, 0, 10, "index", "",
     "The parameter index  is too big. Range is 0 to 9, but value is 10."},
    {"too_small_with_method", -1, 0, 5, "index", "Item",
     "The parameter index to method Item is too small. Range is 0 to 4, but value is -1."},
    {"null_names", 7, 0, 3, nullptr, nullptr, "The parameter ?  is too big. Range is 0 to 2, but value is 7."},
    {"empty_array", 0, 0, 0, "index", "", "The parameter index  is too big. Range is 0 to -1, but value is 0."},
    {"value_equal_to_low", 5, 5, 5, "n", "M", "The parameter n to method M is too big. Range is 5 to 4, but value is 5."},
    {"extremes", INT64_MIN, 0, INT64_MAX, "x", "",
     "The parameter x  is too small. Range is 0 to 9223372036854775806, but value is -9223372036854775808."},
};

TEST_F(HostExceptionsTest, ParameterOutOfRangeMessage) {
    for (const auto& c : kRangeCases) {
        SCOPED_TRACE(c.name);
        RaiseParameterOutOfRange(c.value, c.low, c.end, c.parameter, c.method);
        EXPECT_TRUE(RaisedOnce("OutOfBoundsException", c.message));
    }
    // Long enough to show up a message cut to a fixed buffer size; the whole name has to come
    // back.
    const std::string longName(5000, 'p');
    RaiseParameterOutOfRange(1, 2, 3, longName.c_str(), "m");
    EXPECT_TRUE(RaisedOnce("OutOfBoundsException",
                           "The parameter " + longName + " to method m is too small. Range is 2 to 2, but value is 1."));
}

TEST_F(HostExceptionsTest, ParameterOutOfRangeWithoutMemory) {
    // Makes the first allocation fail, so the message cannot be composed and the fixed text "Out
    // of Bounds" takes its place under the same class.
    platform::FailAllocationAfterForTesting(1);
    RaiseParameterOutOfRange(10, 0, 10, "index", "");
    // Zero disarms the failure before anything else runs.
    platform::FailAllocationAfterForTesting(0);
    EXPECT_TRUE(RaisedOnce("OutOfBoundsException", "Out of Bounds"));
}

TEST_F(HostExceptionsTest, QuickTimeMessageByVersion) {
    // The year in the message is fixed text, not the host's version: 2024.01 still reads 2014.
    // Below 2014.0 the sentence stops after "available", with its trailing blank, which the
    // comparison includes.
    const struct {
        double version;
        const char* message;
    } cases[] = {{2014.0, "QuickTime not available in Xojo 2014."},
                 {2024.01, "QuickTime not available in Xojo 2014."},
                 {2013.99, "QuickTime not available "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The version belongs to the host, so each row needs a new one.
        StartHost(c.version);
        RaiseQuickTimeUnavailable();
        EXPECT_TRUE(RaisedOnce("UnsupportedOperationException", c.message));
    }
}

}  // namespace
}  // namespace vrx
