// failure_translation_test.cpp - every kind of thrown failure reaches the
// host program as the matching host exception, never as a thrown object.
#include "errors/failure_translation.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "diagnostics/debug_log.h"
#include "text/string_builders.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

namespace vrx {
namespace {

// Keeps only the pointer it is given, so what() can hand back an empty text or even null, which a
// standard exception built from a string cannot. The text must outlive the exception; the literals
// used here do.
struct Described : std::exception {
    explicit Described(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }
    const char* text_;
};

// Its own type is unknown to the translation, so it has to be recognised through its base: the
// expected result is the range error kind, not the general one for std::exception.
struct DerivedOutOfRange : std::out_of_range {
    DerivedOutOfRange() : std::out_of_range("derived") {}
};

// A null message marks a text that differs between standard libraries; the test then works it out
// with PlatformMessage. For such rows fail runs twice, so it has to throw the same failure on
// every call.
struct FailureCase {
    const char* name;
    std::function<void()> fail;
    const char* className;
    const char* message;
};

// Several rows pin the order in which kinds are told apart. bad_array_new_length is a bad_alloc
// and bad_any_cast is a bad_cast, so they share their base's class. out_of_range and length_error
// are both logic_errors, yet only the first becomes an OutOfBoundsException; the second gets the
// general message.
const std::vector<FailureCase>& FailureCases() {
    static const std::vector<FailureCase> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "OutOfMemoryException", nullptr},
        {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, "OutOfMemoryException", nullptr},
        {"range_error", [] { throw std::range_error("too wide"); }, "OutOfBoundsException",
         "C++ reports range error: too wide"},
        {"out_of_range_empty", [] { throw std::out_of_range(""); }, "OutOfBoundsException",
         "C++ reports range error."},
        {"out_of_range_derived", [] { throw DerivedOutOfRange(); }, "OutOfBoundsException",
         "C++ reports range error: derived"},
        {"overflow_error", [] { throw std::overflow_error("big"); }, "OutOfBoundsException",
         "C++ reports overflow error: big"},
        {"underflow_error", [] { throw std::underflow_error("small"); }, "OutOfBoundsException",
         "C++ reports underflow error: small"},
        {"bad_cast", [] { throw std::bad_cast(); }, "IllegalCastException", nullptr},
        {"bad_any_cast", [] { (void)std::any_cast<int>(std::any()); }, "IllegalCastException", nullptr},
        {"length_error", [] { throw std::length_error("string too long"); }, "RuntimeException",
         "C++ Exception: string too long"},
        {"logic_error", [] { throw std::logic_error("logic"); }, "RuntimeException", "C++ Exception: logic"},
        {"empty_description", [] { throw Described(""); }, "RuntimeException", "C++ Exception."},
        {"null_description", [] { throw Described(nullptr); }, "RuntimeException", "C++ Exception."},
        {"integer", [] { throw 42; }, "RuntimeException", "Sorry, but there was an unnamed C++ Exception."},
    };
    return cases;
}

// The message a kind gives for a failure whose text is the platform's own.
std::string PlatformMessage(const char* prefix, const std::function<void()>& fail) {
    try {
        // Runs outside GuardFailures, so the host sees no exception from this call. Anything not
        // derived from std::exception would escape to the caller.
        fail();
    } catch (const std::exception& e) {
        // A description follows the prefix after a colon, an empty one leaves a period: "x" gives
        // "prefix: x" and "" gives "prefix.". The first character is read directly, so what() must
        // not be null here.
        return std::string(prefix) + (*e.what() != '\0' ? std::string(": ") + e.what() : std::string("."));
    }
    // Reached only when fail returns without throwing; the empty text then fails the comparison in
    // the test.
    return "";
}

class FailureTranslationTest : public test::HostTest {
protected:
    void SetUp() override {
        test::HostTest::SetUp();
        // Gives every test a running host; a test that needs other options calls StartHost again,
        // and host_ is then the newer one.
        StartHost(2024.01);
    }
};

TEST_F(FailureTranslationTest, EveryKindBecomesItsHostException) {
    for (const auto& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        const int result = GuardFailures(
            [&] {
                c.fail();
                // Returned only if nothing was thrown. As 1 differs from the fallback -1, the
                // result shows which way the guard was left.
                return 1;
            },
            -1);
        EXPECT_EQ(result, -1);
        std::string expected = c.message != nullptr ? c.message : "";
        if (c.message == nullptr) {
            // Two choices are enough because the rows with a null message are either allocation or
            // cast failures. A row of another class with a null message would wrongly get the cast
            // prefix and needs its own branch.
            const char* prefix = std::string(c.className) == "OutOfMemoryException" ? "Failed to allocate memory"
                                                                                   : "C++ Illegal Cast Exception";
            expected = PlatformMessage(prefix, c.fail);
        }
        // Asserted rather than expected, because the checks below read element 0.
        ASSERT_EQ(host_->Exceptions().size(), 1u);
        EXPECT_EQ(host_->Exceptions()[0].className, c.className);
        EXPECT_EQ(host_->Exceptions()[0].message, expected);
        EXPECT_EQ(host_->Exceptions()[0].errorNumber, 0);
        // Empties the record so that the count of one holds for the next row as well.
        host_->ClearLogs();
    }
}

TEST_F(FailureTranslationTest, AllocationFailureNamesItsDescription) {
    // Fixes the description, so the whole message can be compared as a literal; the text of a
    // plain std::bad_alloc depends on the standard library.
    struct NamedBadAlloc : std::bad_alloc {
        const char* what() const noexcept override { return "bad allocation"; }
    };
    // Hands the exception over directly, without a throw or a guard around it.
    TranslateFailure(NamedBadAlloc());
    ASSERT_EQ(host_->Exceptions().size(), 1u);
    EXPECT_EQ(host_->Exceptions()[0].className, "OutOfMemoryException");
    EXPECT_EQ(host_->Exceptions()[0].message, "Failed to allocate memory: bad allocation");
}

TEST_F(FailureTranslationTest, UnnamedFailureIsLoggedWhenTheLogIsOn) {
    SetDebugging(true);
    // An int has no description to show, so the log line is a fixed text. The guard's result is
    // dropped because only the output matters here.
    const auto lines = test::CaptureDebuggerOutput([] { (void)GuardFailures([]() -> int { throw 7; }, 0); });
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Unnamed C++ Exception."});
    SetDebugging(false);
    // The same failure with the log off writes nothing, but it still raises its exception, which
    // is why two are counted below.
    EXPECT_TRUE(test::CaptureDebuggerOutput([] { (void)GuardFailures([]() -> int { throw 7; }, 0); }).empty());
    EXPECT_EQ(host_->Exceptions().size(), 2u);
}

TEST_F(FailureTranslationTest, MissingClassFallsBackAndNoClassRaisesNothing) {
    standin::HostOptions options;
    options.missingClasses = {"OutOfMemoryException", "OutOfBoundsException"};
    // Replaces the host from SetUp with one that lacks both specific classes.
    StartHost(options);
    TranslateFailure(std::overflow_error("x"));
    TranslateFailure(std::bad_alloc());
    ASSERT_EQ(host_->Exceptions().size(), 2u);
    EXPECT_EQ(host_->Exceptions()[0].className, "RuntimeException");
    // Only the class falls back; the message keeps the wording of the original kind.
    EXPECT_EQ(host_->Exceptions()[0].message, "C++ reports overflow error: x");
    EXPECT_EQ(host_->Exceptions()[1].className, "RuntimeException");

    // The two earlier names are still in the set, so now the fallback class is gone too and no
    // exception can be made.
    options.missingClasses.insert("RuntimeException");
    StartHost(options);
    // The guard still stops the C++ exception and returns the fallback 5, even though the host is
    // told nothing.
    EXPECT_EQ(GuardFailures([]() -> int { throw std::bad_alloc(); }, 5), 5);
    EXPECT_TRUE(host_->Exceptions().empty());
}

// With no memory left to compose the message, the kind still reaches the host
// program: one exception of its class, the bare prefix as its message.
TEST_F(FailureTranslationTest, MessageThatCannotBeComposedLeavesTheBarePrefix) {
    struct BareCase {
        const char* name;
        void (*fail)();
        const char* className;
        const char* message;
    };
    // A bare prefix has neither colon nor period. That tells it apart from an empty description,
    // which gives "C++ reports range error." with the period.
    const BareCase kCases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "OutOfMemoryException", "Failed to allocate memory"},
        {"out_of_range", [] { throw std::out_of_range("index"); }, "OutOfBoundsException", "C++ reports range error"},
        {"overflow_error", [] { throw std::overflow_error("big"); }, "OutOfBoundsException",
         "C++ reports overflow error"},
        {"bad_cast", [] { throw std::bad_cast(); }, "IllegalCastException", "C++ Illegal Cast Exception"},
        {"logic_error", [] { throw std::logic_error("logic"); }, "RuntimeException", "C++ Exception"},
    };
    for (const BareCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Has to be armed again for each row, since it spoils a single message only.
        FailNextMessageForTesting();
        EXPECT_EQ(GuardFailures(
                      [&] {
                          c.fail();
                          return 1;
                      },
                      -1),
                  -1);
        ASSERT_EQ(host_->Exceptions().size(), 1u);
        EXPECT_EQ(host_->Exceptions()[0].className, c.className);
        EXPECT_EQ(host_->Exceptions()[0].message, c.message);
        EXPECT_EQ(host_->Exceptions()[0].errorNumber, 0);
        host_->ClearLogs();
    }
    // the failure was one composition only: the next message is whole again
    TranslateFailure(std::out_of_range("index"));
    ASSERT_EQ(host_->Exceptions().size(), 1u);
    EXPECT_EQ(host_->Exceptions()[0].message, "C++ reports range error: index");
}

TEST_F(FailureTranslationTest, GuardPassesResultsThrough) {
    // The result 12 and the fallback 0 differ, so a guard that always returned its fallback would
    // be noticed.
    EXPECT_EQ(GuardFailures([] { return 12; }, 0), 12);
    EXPECT_TRUE(host_->Exceptions().empty());
}

}  // namespace
}  // namespace vrx
