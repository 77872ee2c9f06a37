// host_services_test.cpp - the host service table: lookup, caching and wrapper behaviour.
//
// A small fake resolver, local to this file, serves a table of name -> test
// function chosen per test and logs every name it is asked for. The
// stand-in host is not used: these tests pin what the wrappers themselves do
// with the host's answers, missing entries included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "core/plugin.h"

namespace vrx {
namespace {

// --- the fake resolver -------------------------------------------------------

struct FakeResolverState {
    // It guards the two containers below, and FakeLookup holds it while it logs and searches. The
    // tests' set-up code fills entries without it, before any thread is started.
    std::mutex mutex;  // class-property tests ask from several threads
    std::map<std::string, void*> entries;
    // Every name in the order asked, repeats and misses included. Tests read caching behaviour
    // from it: a cached address shows as a name that does not appear again.
    std::vector<std::string> asked;
};

FakeResolverState gHost;

// Logs the name before searching, so a request for a missing service counts as well. The tests for
// misses depend on that.
void* FakeLookup(const char* name) {
    std::lock_guard<std::mutex> lock(gHost.mutex);
    gHost.asked.emplace_back(name);
    auto found = gHost.entries.find(name);
    return found == gHost.entries.end() ? nullptr : found->second;
}

// Takes a typed function pointer and stores it untyped, replacing an earlier offer of the same
// name. Nothing checks the signature: the fake must have exactly the one the wrapper calls
// through, or its arguments arrive garbled.
template <typename Fn>
void Offer(const char* name, Fn* function) {
    gHost.entries[name] = reinterpret_cast<void*>(function);
}

void OfferAddress(const char* name, void* address) { gHost.entries[name] = address; }

// Takes no lock of its own, because it serves both logs, each with its own mutex. HostAsked and
// ScriptAsked hold the right one around the call.
int AskedCount(const std::vector<std::string>& log, const std::string& name) {
    int count = 0;
    for (const auto& asked : log) count += asked == name ? 1 : 0;
    return count;
}

int HostAsked(const std::string& name) {
    std::lock_guard<std::mutex> lock(gHost.mutex);
    return AskedCount(gHost.asked, name);
}

// Turns a small number into a handle of any kind. Such handles point at nothing and are good only
// for passing along and comparing, so a wrapper that looked behind one would crash the test.
template <typename T>
T Handle(uintptr_t value) {
    return reinterpret_cast<T>(value);
}

// Calls made into the fake host functions below.
struct HostCalls {
    // Not every fake that records arguments also raises this. FakeGetInteger and FakeCString, for
    // instance, leave it alone, so check the fake before relying on the count.
    int count = 0;
    std::vector<uintptr_t> pointers;  // pointer-size arguments, in order
    std::vector<std::string> texts;
    std::vector<double> doubles;
    std::vector<int64_t> integers;
};

HostCalls gCalls;

// The host's second lookup function, served by FakeScriptLookup.
struct ScriptState {
    // Needed because several threads may reach the script lookup at once in
    // ConcurrentFirstCallersShareOneAnswer.
    std::mutex mutex;
    std::map<std::string, void*> entries;
    std::vector<std::string> asked;
    bool booleanDefaults = false;  // serve the Boolean table's GetClassProperty case
};

ScriptState gScript;

// The array element procedure fake: what it was asked and which element
// function it hands out.
struct ArrayCalls {
    // Array access takes two steps: the named procedure is asked for an element function, and that
    // function is then run. The two counters are separate so a test can show that the first step
    // happened and the second did not.
    int procedureCalls = 0;
    int elementCalls = 0;
    HostArray procedureArray = nullptr;
    HostArray elementArray = nullptr;
    int64_t elementIndex = 0;
};

ArrayCalls gArray;
// What FakeElementProcedure hands out. Null stands for an array that has no element function. It
// must have the signature of the wrapper under test.
void* gElementFunction = nullptr;

// Every test starts from Fresh. Tests that loop over a table call Fresh again for each row,
// because an address cached by one row would hide the lookup the next row wants to see.
class HostServicesTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    void TearDown() override {
        // no cached address of this file's fakes may reach another suite
        ResetHostServiceTableForTesting();
        // The plugin state and the resolver go as well, so a later suite in the same process does
        // not ask this file's FakeLookup.
        ResetPluginStateForTesting();
        SetHostResolver(nullptr);
    }

    // A fresh process: nothing cached, nothing offered, nothing asked.
    static void Fresh() {
        // Not everything is reset here: gAnswerByte, the gBool variables, gLenBAnswer, gLoadCalls
        // and gElementArgs keep their values, so a test that uses them sets them itself. A test
        // that needs a certain host version also sets it after this call.
        ResetHostServiceTableForTesting();
        ResetPluginStateForTesting();
        {
            // The block gives up the lock at its end, so the two mutexes are not held together.
            std::lock_guard<std::mutex> lock(gHost.mutex);
            gHost.entries.clear();
            gHost.asked.clear();
        }
        {
            std::lock_guard<std::mutex> lock(gScript.mutex);
            gScript.entries.clear();
            gScript.asked.clear();
            gScript.booleanDefaults = false;
        }
        gCalls = HostCalls{};
        gArray = ArrayCalls{};
        gElementFunction = nullptr;
        SetHostResolver(&FakeLookup);
    }
};

// --- fake host functions -----------------------------------------------------

HostObject FakeNewInstance(const char* className) {
    ++gCalls.count;
    gCalls.texts.emplace_back(className);
    return Handle<HostObject>(0x1000);
}

void FakeLockObject(HostObject object) {
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(object));
}

// The raw byte the host is to return. It is a byte and not a bool so that tests can try answers
// such as 2 or 0x80.
uint8_t gAnswerByte = 0;

// Any Boolean-answering host entry; answers gAnswerByte.
template <typename... Args>
uint8_t AnswerByte(Args...) {
    ++gCalls.count;
    return gAnswerByte;
}

// Declared early because kCachingCases needs its address; the body stands with the array tests.
void* FakeElementProcedure(HostArray array);

HostObject FakeCreateInstance(HostClass classRef) {
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(classRef));
    return Handle<HostObject>(0x2000);
}

// --- lookup and caching ------------------------------------------------------

struct CachingCase {
    // One wrapper with the service name it should ask for and a fake to serve it. The call is a
    // lambda without captures, so wrappers of any signature fit one plain function pointer.
    const char* name;
    const char* service;
    void* function;
    void (*call)();
};

// Stands in for the Double insert function. It counts in gCalls, while FakeElementProcedure counts
// in gArray, so the array row reaches the same total of 3 as the others.
void CountingElement(HostArray, int64_t, double) { ++gCalls.count; }

// One row for each way a wrapper is built. Note byte_property_setter: REALSetPropValueUInt8 asks
// for REALSetPropValueBoolean, not for a name of its own.
const CachingCase kCachingCases[] = {
    {"common", "PluginNewInstance", reinterpret_cast<void*>(&FakeNewInstance),
     [] { (void)PluginNewInstance("Date"); }},
    {"boolean", "REALInDebugMode", reinterpret_cast<void*>(&AnswerByte<>), [] { (void)REALInDebugMode(); }},
    {"property_setter", "REALSetPropValueInteger",
     reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, int64_t>),
     [] { (void)REALSetPropValueInteger(Handle<HostObject>(1), "ErrorNumber", 5); }},
    {"byte_property_setter", "REALSetPropValueBoolean",
     reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, uint8_t>),
     [] { (void)REALSetPropValueUInt8(Handle<HostObject>(1), "Alpha", 200); }},
    {"hand_written", "CreateInstance", reinterpret_cast<void*>(&FakeCreateInstance),
     [] { (void)CreateInstance(Handle<HostClass>(7)); }},
    {"array_procedure", "PluginDoubleArrayInsertProc", reinterpret_cast<void*>(&FakeElementProcedure),
     [] { PluginDoubleArrayInsertProc(Handle<HostArray>(3), 0, 1.0); }},
};

// The whole log is compared, not just a count, so a lookup of some other name would fail the test
// too. For the array row the cached address is that of the procedure.
TEST_F(HostServicesTest, FirstCallAsksOnceLaterCallsUseTheCachedAddress) {
    for (const auto& c : kCachingCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Used by the array row alone; the other rows never ask for an element function.
        gElementFunction = reinterpret_cast<void*>(&CountingElement);
        OfferAddress(c.service, c.function);
        EXPECT_TRUE(gHost.asked.empty());  // nothing is resolved up front
        c.call();
        EXPECT_EQ(gHost.asked, std::vector<std::string>{c.service});
        c.call();
        c.call();
        EXPECT_EQ(gHost.asked, std::vector<std::string>{c.service});
        EXPECT_EQ(gCalls.count, 3);
    }
}

// A miss must not be cached. The two calls without an entry ask twice; once the entry exists, the
// third call asks and the fourth uses the cached address, which makes three requests in all.
TEST_F(HostServicesTest, MissingNameIsAskedAgainOnEveryCall) {
    REALLockObject(Handle<HostObject>(1));
    REALLockObject(Handle<HostObject>(1));
    EXPECT_EQ(HostAsked("REALLockObject"), 2);

    // a host that gains the entry later is used from then on
    Offer("REALLockObject", &FakeLockObject);
    REALLockObject(Handle<HostObject>(9));
    REALLockObject(Handle<HostObject>(9));
    EXPECT_EQ(HostAsked("REALLockObject"), 3);
    EXPECT_EQ(gCalls.pointers, (std::vector<uintptr_t>{9, 9}));
}

// Both calls reach the host, since the reset between them empties the slot. Without the reset the
// second would have used the cached address.
TEST_F(HostServicesTest, ResetForgetsCachedAddresses) {
    Offer("PluginNewInstance", &FakeNewInstance);
    (void)PluginNewInstance("Date");
    ResetHostServiceTableForTesting();
    (void)PluginNewInstance("Date");
    EXPECT_EQ(HostAsked("PluginNewInstance"), 2);
}

// With no lookup function at all, the wrapper and the bare lookup both answer null and do not call
// through a null resolver.
TEST_F(HostServicesTest, NoResolverFindsEveryServiceMissing) {
    SetHostResolver(nullptr);
    EXPECT_EQ(PluginNewInstance("Date"), nullptr);
    EXPECT_EQ(LookupHostEntry("PluginNewInstance"), nullptr);
}

// --- missing services: zero or the listed fallback ---------------------------

struct MissingCase {
    const char* name;
    const char* service;  // the name the wrapper must have asked for
    // A double can carry every kind of result in the table: flags, counts and small addresses.
    // Lambdas for pointer results reduce them to "is not null".
    double (*call)();     // the wrapper's result, as a number
    double expected;
};

// Most rows expect 0. The exceptions are a fallback of 2 for the picture type and -1 for the
// background task, and rows with an output variable, which expect the number the variable was
// preset with. In those rows -1 marks a wrapper that wrongly reported success.
const MissingCase kMissingCases[] = {
    {"new_instance", "PluginNewInstance", [] { return double(PluginNewInstance("Date") != nullptr); }, 0},
    {"version", "REALGetRBVersion", [] { return REALGetRBVersion(); }, 0},
    {"ubound", "RuntimeUBound", [] { return double(RuntimeUBound(Handle<HostArray>(1))); }, 0},
    {"string_encoding", "REALGetStringEncoding",
     [] { return double(REALGetStringEncoding(Handle<HostString>(1))); }, 0},
    {"c_string", "StringGetCString", [] { return double(StringGetCString(Handle<HostString>(1)) != nullptr); }, 0},
    {"memory_block_size", "memoryBlockGetSize",
     [] { return double(memoryBlockGetSize(Handle<HostMemoryBlock>(1))); }, 0},
    {"object_isa", "RuntimeObjectIsa",
     [] { return double(RuntimeObjectIsa(Handle<HostObject>(1), Handle<HostClass>(2))); }, 0},
    {"string_data", "PluginGetStringData",
     [] { return double(PluginGetStringData(Handle<HostString>(1), 0x0100, nullptr)); }, 0},
    {"debug_mode", "REALInDebugMode", [] { return double(REALInDebugMode()); }, 0},
    {"in_runtime", "REALinRuntime", [] { return double(REALinRuntime()); }, 0},
    {"picture_description", "REALLockPictureDescription",
     [] { return double(REALLockPictureDescription(Handle<HostPicture>(1), nullptr, 0)); }, 0},
    {"set_string", "REALSetPropValueString",
     [] { return double(REALSetPropValueString(Handle<HostObject>(1), "Message", nullptr)); }, 0},
    {"set_boolean", "REALSetPropValueBoolean",
     [] { return double(REALSetPropValueBoolean(Handle<HostObject>(1), "Visible", true)); }, 0},
    {"set_uint8", "REALSetPropValueBoolean",
     [] { return double(REALSetPropValueUInt8(Handle<HostObject>(1), "Alpha", 200)); }, 0},
    {"get_integer", "REALGetPropValueInteger",
     [] {
         // Preset to a number no fallback uses. If the wrapper cleared the variable on a miss, 0
         // would come back instead of 77.
         int64_t value = 77;
         bool ok = REALGetPropValueInteger(Handle<HostObject>(1), "ErrorNumber", &value);
         return ok ? -1.0 : double(value);  // 77: untouched
     },
     77},
    {"get_text", "PluginGetPropValueText",
     [] {
         HostText value = Handle<HostText>(0x55);
         bool ok = PluginGetPropValueText(Handle<HostObject>(1), "Name", &value);
         return ok ? -1.0 : double(reinterpret_cast<uintptr_t>(value));
     },
     0x55},
    {"picture_type", "PluginPictureGetType", [] { return double(PluginPictureGetType(Handle<HostPicture>(1))); }, 2},
    {"background_task", "PluginRegisterBackgroundTask",
     [] { return double(PluginRegisterBackgroundTask(nullptr, 10, nullptr)); }, -1},
    {"create_instance", "CreateInstance",
     [] { return double(CreateInstance(Handle<HostClass>(1)) != nullptr); }, 0},
    {"global_method", "REALLoadGlobalMethod",
     [] { return double(REALLoadGlobalMethod("Beep()") != nullptr); }, 0},
    {"event_instance", "GetEventInstance",
     [] {
         // Two real words, because GetEventInstance reads eight bytes into the record before it
         // could call the host. A made-up handle would crash here. Both are null, so the older
         // form has no inner pointer to follow.
         void* record[2] = {nullptr, nullptr};
         return double(GetEventInstance(Handle<HostObject>(1), record) != nullptr);
     },
     0},
    {"draw_string", "RuntimeGraphicsDrawString",
     [] {
         // Nothing comes back from this one. The row shows that the call returns and, through the
         // count in the test, that the service was asked for.
         RuntimeGraphicsDrawString(Handle<HostGraphics>(1), nullptr, 1, 2, 3);
         return 0.0;
     },
     0},
    {"string_width", "RuntimeGraphicsStringWidth",
     [] { return RuntimeGraphicsStringWidth(Handle<HostGraphics>(1), nullptr); }, 0},
    {"c_string_with_length", "StringGetCString",
     [] {
         // With no text there is nothing to measure, so the length must stay at 5 and the result
         // must be null.
         int64_t length = 5;
         const char* text = GetCStringWithLength(Handle<HostString>(1), &length);
         return text != nullptr ? -1.0 : double(length);  // 5: untouched
     },
     5},
    {"count_class_properties", "GetRBScriptResolver",
     [] { return double(CountClassProperties(Handle<HostObject>(1))); }, 0},
    {"get_class_property", "GetRBScriptResolver",
     [] { return double(GetClassProperty(Handle<HostObject>(1), 0, nullptr, nullptr, nullptr, nullptr)); }, 0},
    {"array_get", "PluginInt32ArrayGetProc",
     [] {
         int32_t value = 12;
         PluginInt32ArrayGetProc(Handle<HostArray>(1), 0, &value);
         return double(value);
     },
     12},
};

TEST_F(HostServicesTest, MissingServicesGiveTheirNeutralValueOrFallback) {
    // The two versions lie on either side of the changes at 2007.02 and 2018.02, so both calling
    // forms of the graphics services are tried without an entry.
    for (double version : {2006.0, 2024.01}) {
        for (const auto& c : kMissingCases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(version);
            Fresh();
            SetHostVersionForTesting(version);
            EXPECT_EQ(c.call(), c.expected);
            // Exactly one request per call: the wrapper neither skips the lookup nor tries again
            // within the same call.
            EXPECT_EQ(HostAsked(c.service), 1);
        }
    }
}

TEST_F(HostServicesTest, PluginCallFunctionWithExceptionHandlerRunsTheFunctionItselfWhenMissing) {
    // The function passed to the wrapper must be a plain pointer, so the lambda cannot capture and
    // reports through statics. They are reset below because statics outlive one run of the test.
    static int calls = 0;
    static void* seen = nullptr;
    calls = 0;
    auto step = [](void* argument) {
        ++calls;
        seen = argument;
    };
    int record = 0;
    // With the service missing, the wrapper runs the function directly. Null is the answer for "no
    // exception was caught".
    EXPECT_EQ(PluginCallFunctionWithExceptionHandler(step, &record), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &record);
    // a function of none is not called through
    EXPECT_EQ(PluginCallFunctionWithExceptionHandler(nullptr, &record), nullptr);
}

// Records the function and its argument but does not run it. That lets the next test notice a
// wrapper that runs the function in addition to the host.
HostObject FakeGuardedCall(HostGuardedFn function, void* argument) {
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(function));
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(argument));
    return Handle<HostObject>(0xE);  // the exception the host caught
}

// Counterpart of the test above: once the host has the service, running the function is its job
// alone, and the exception object it returns is handed back unchanged.
TEST_F(HostServicesTest, PluginCallFunctionWithExceptionHandlerLeavesTheCallToTheHost) {
    static int calls = 0;
    calls = 0;
    // Typed as HostGuardedFn, so the lambda becomes a plain address here and the same address can
    // be compared with the one the host received.
    HostGuardedFn step = [](void*) { ++calls; };
    Offer("PluginCallFunctionWithExceptionHandler", &FakeGuardedCall);
    int record = 0;
    EXPECT_EQ(PluginCallFunctionWithExceptionHandler(step, &record), Handle<HostObject>(0xE));
    EXPECT_EQ(calls, 0);  // the fake host does not run it, and neither may the wrapper
    EXPECT_EQ(gCalls.pointers,
              (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(step), reinterpret_cast<uintptr_t>(&record)}));
}

// --- Boolean answers ---------------------------------------------------------

struct BooleanCase {
    const char* name;
    const char* service;
    // Null marks the one row whose service is not found through the main resolver; the test then
    // sets up the script resolver instead.
    void* function;
    bool (*call)();
};

// AnswerByte is instantiated with the exact argument list of each service, because the wrappers
// call through a pointer of that type.
const BooleanCase kBooleanCases[] = {
    {"object_isa", "RuntimeObjectIsa", reinterpret_cast<void*>(&AnswerByte<HostObject, HostClass>),
     [] { return RuntimeObjectIsa(Handle<HostObject>(1), Handle<HostClass>(2)); }},
    {"string_data", "PluginGetStringData", reinterpret_cast<void*>(&AnswerByte<HostString, HostEncoding, void*>),
     [] { return PluginGetStringData(Handle<HostString>(1), 0x0100, nullptr); }},
    {"picture_description", "REALLockPictureDescription",
     reinterpret_cast<void*>(&AnswerByte<HostPicture, void*, uint32_t>),
     [] { return REALLockPictureDescription(Handle<HostPicture>(1), nullptr, 0); }},
    {"debug_mode", "REALInDebugMode", reinterpret_cast<void*>(&AnswerByte<>), [] { return REALInDebugMode(); }},
    {"in_runtime", "REALinRuntime", reinterpret_cast<void*>(&AnswerByte<>), [] { return REALinRuntime(); }},
    {"set_integer", "REALSetPropValueInteger", reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, int64_t>),
     [] { return REALSetPropValueInteger(Handle<HostObject>(1), "ErrorNumber", 3); }},
    {"set_boolean", "REALSetPropValueBoolean", reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, uint8_t>),
     [] { return REALSetPropValueBoolean(Handle<HostObject>(1), "Visible", true); }},
    {"set_uint8", "REALSetPropValueBoolean", reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, uint8_t>),
     [] { return REALSetPropValueUInt8(Handle<HostObject>(1), "Alpha", 200); }},
    {"set_double", "REALSetPropValueDouble", reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, double>),
     [] { return REALSetPropValueDouble(Handle<HostObject>(1), "SecondsFrom1970", 0.5); }},
    {"set_string", "REALSetPropValueString", reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, HostString>),
     [] { return REALSetPropValueString(Handle<HostObject>(1), "Message", nullptr); }},
    {"get_string", "REALGetPropValueString",
     reinterpret_cast<void*>(&AnswerByte<HostObject, const char*, HostString*>),
     [] {
         // AnswerByte writes nothing here. The row is about the returned byte, and the variable
         // only supplies an address to pass.
         HostString value = nullptr;
         return REALGetPropValueString(Handle<HostObject>(1), "NativePath", &value);
     }},
    {"get_class_property", "REALGetClassProperty", nullptr,  // served by the script resolver below
     [] { return GetClassProperty(Handle<HostObject>(1), 0, nullptr, nullptr, nullptr, nullptr); }},
};

void* FakeScriptLookup(const char* name);

// Tries every Boolean wrapper with every answer byte, each time from a fresh state, so the lookup
// and the call are made anew for each pair.
TEST_F(HostServicesTest, BooleanResultIsTrueExactlyWhenTheHostAnswersNonZero) {
    struct Answer {
        uint8_t byte;
        bool expected;
    };
    // 2 and 0x80 catch a wrapper that compares with 1 or looks at the lowest bit only: both have
    // that bit clear and must still count as true.
    const Answer kAnswers[] = {{0, false}, {1, true}, {2, true}, {0x80, true}, {0xFF, true}};
    for (const auto& c : kBooleanCases) {
        for (const auto& answer : kAnswers) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(int(answer.byte));
            Fresh();
            if (c.function != nullptr) {
                OfferAddress(c.service, c.function);
            } else {
                Offer("GetRBScriptResolver", &FakeScriptLookup);
                // Lets FakeScriptLookup serve the property service and a class lookup by itself.
                // That class lookup does not count its calls, so the total below is 1 for this row
                // too.
                gScript.booleanDefaults = true;
            }
            gAnswerByte = answer.byte;
            EXPECT_EQ(c.call(), answer.expected);
            EXPECT_EQ(gCalls.count, 1);
        }
    }
}

// The address the host was given, kept so the test can compare it with that of its own variable.
int64_t* gIntegerOut = nullptr;

uint8_t FakeGetInteger(HostObject object, const char* property, int64_t* value) {
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(object));
    gCalls.texts.emplace_back(property);
    gIntegerOut = value;
    *value = 2024;
    return 1;
}

// For integers the caller's own address goes to the host, with no copy between. The Boolean getter
// tested below must not do this.
TEST_F(HostServicesTest, PropertyGetterHandsTheCallersVariableToTheHost) {
    Offer("REALGetPropValueInteger", &FakeGetInteger);
    int64_t value = 0;
    EXPECT_TRUE(REALGetPropValueInteger(Handle<HostObject>(4), "Year", &value));
    EXPECT_EQ(value, 2024);
    EXPECT_EQ(gIntegerOut, &value);
    EXPECT_EQ(gCalls.pointers, std::vector<uintptr_t>{4});
    EXPECT_EQ(gCalls.texts, std::vector<std::string>{"Year"});
}

// --- REALGetPropValueBool ----------------------------------------------------

uint8_t gBoolByte = 0;
// The getter's return byte, kept apart from the stored byte so that a row can combine a failed
// answer with a value written anyway.
uint8_t gBoolAnswer = 0;
const void* gBoolAddress = nullptr;

// Writes through the pointer without testing it for null, so a wrapper that passed on a caller's
// null address would crash here.
uint8_t FakeGetBool(HostObject, const char*, uint8_t* value) {
    ++gCalls.count;
    gBoolAddress = value;
    *value = gBoolByte;
    return gBoolAnswer;
}

// The host writes a byte that may hold any value, while a C++ bool must hold 0 or 1. The wrapper
// therefore receives the byte in a variable of its own and converts it.
TEST_F(HostServicesTest, GetPropValueBoolReadsOneByteFromTheHost) {
    struct Case {
        const char* name;
        uint8_t byte;
        uint8_t answer;
        // In every row the opposite of the value expected afterwards, so a wrapper that stored
        // nothing would be noticed.
        bool before;
        bool value;
        bool result;
    };
    static const Case kCases[] = {
        {"zero_byte_clears", 0, 1, true, false, true},
        {"one_sets", 1, 1, false, true, true},
        {"two_sets", 2, 1, false, true, true},
        {"high_byte_sets", 0xFF, 1, false, true, true},
        {"failed_answer_still_stores", 1, 0, false, true, false},
        {"answer_two_is_true", 0, 2, true, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // A failed answer does not hold back the store: in failed_answer_still_stores the host
        // writes 1 and returns 0, so the variable becomes true while the result is false.
        Offer("REALGetPropValueBool", &FakeGetBool);
        gBoolByte = c.byte;
        gBoolAnswer = c.answer;
        bool value = c.before;
        EXPECT_EQ(REALGetPropValueBool(Handle<HostObject>(1), "Visible", &value), c.result);
        EXPECT_EQ(value, c.value);
        // the host writes a byte of the wrapper's own, never the caller's bool
        EXPECT_NE(gBoolAddress, static_cast<const void*>(&value));
        // Looks at the stored bool as raw memory. A wrapper that copied 2 or 0xFF straight into it
        // might still compare as true, but the byte would not be 1.
        unsigned char raw = 0xAA;
        std::memcpy(&raw, &value, 1);
        EXPECT_EQ(raw, c.value ? 1 : 0);
    }
}

// Tried with both starting values, since a wrapper that wrote a fixed false on a miss would pass
// with one of them.
TEST_F(HostServicesTest, GetPropValueBoolLeavesTheValueWhenMissing) {
    for (bool before : {false, true}) {
        SCOPED_TRACE(before);
        bool value = before;
        EXPECT_FALSE(REALGetPropValueBool(Handle<HostObject>(1), "Visible", &value));
        EXPECT_EQ(value, before);
    }
}

// Passing no variable is allowed. The host is still called, with the wrapper's own byte to write
// into, and its answer is returned; only the store to the caller is left out.
TEST_F(HostServicesTest, GetPropValueBoolWithoutVariableStillAsksTheHost) {
    Offer("REALGetPropValueBool", &FakeGetBool);
    gBoolByte = 1;
    gBoolAnswer = 1;
    EXPECT_TRUE(REALGetPropValueBool(Handle<HostObject>(1), "Visible", nullptr));
    EXPECT_EQ(gCalls.count, 1);
}

// --- REALSetPropValueBoolean and its byte form --------------------------------

// The host's entry takes the value as one byte, whichever wrapper calls it.
uint8_t FakeSetByte(HostObject object, const char* property, uint8_t value) {
    // The byte is widened to 64 bits when recorded, so 200 is kept as 200 and compared as a
    // number.
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(object));
    gCalls.texts.emplace_back(property);
    gCalls.integers.push_back(value);
    return 1;
}

// Two wrappers share one host service. The Boolean form sends 1 or 0; the byte form must send its
// number unchanged, so 200 must not arrive as 1.
TEST_F(HostServicesTest, SetPropValueBooleanCarriesTheBooleanAndTheByteSetter) {
    struct Case {
        const char* name;
        bool (*call)();
        int64_t arrives;  // the byte the host receives
    };
    static const Case kCases[] = {
        {"boolean_true", [] { return REALSetPropValueBoolean(Handle<HostObject>(3), "Visible", true); }, 1},
        {"boolean_false", [] { return REALSetPropValueBoolean(Handle<HostObject>(3), "Visible", false); }, 0},
        {"byte_200", [] { return REALSetPropValueUInt8(Handle<HostObject>(3), "Visible", 200); }, 200},
        {"byte_255", [] { return REALSetPropValueUInt8(Handle<HostObject>(3), "Visible", 255); }, 255},
        {"byte_2", [] { return REALSetPropValueUInt8(Handle<HostObject>(3), "Visible", 2); }, 2},
        {"byte_0", [] { return REALSetPropValueUInt8(Handle<HostObject>(3), "Visible", 0); }, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Offer("REALSetPropValueBoolean", &FakeSetByte);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(gCalls.integers, std::vector<int64_t>{c.arrives});
        EXPECT_EQ(gCalls.pointers, std::vector<uintptr_t>{3});
        EXPECT_EQ(gCalls.texts, std::vector<std::string>{"Visible"});
    }
}

// Follows the number of requests: 1 after the Boolean call, 2 after the first byte call, still 2
// after one more of each, and 3 once the reset has emptied the slots. A shared slot would have
// stayed at 1.
TEST_F(HostServicesTest, SetPropValueBooleanKeepsOneSlotPerWrapper) {
    Offer("REALSetPropValueBoolean", &FakeSetByte);
    EXPECT_TRUE(REALSetPropValueBoolean(Handle<HostObject>(1), "Visible", true));
    EXPECT_EQ(HostAsked("REALSetPropValueBoolean"), 1);
    // the byte form does not take the Boolean wrapper's cached address
    EXPECT_TRUE(REALSetPropValueUInt8(Handle<HostObject>(1), "Alpha", 200));
    EXPECT_EQ(HostAsked("REALSetPropValueBoolean"), 2);
    // from then on both call through their own slots
    EXPECT_TRUE(REALSetPropValueUInt8(Handle<HostObject>(1), "Alpha", 7));
    EXPECT_TRUE(REALSetPropValueBoolean(Handle<HostObject>(1), "Visible", false));
    EXPECT_EQ(HostAsked("REALSetPropValueBoolean"), 2);
    // All four values in call order, which shows that both slots lead to the same host function
    // and neither changes the byte.
    EXPECT_EQ(gCalls.integers, (std::vector<int64_t>{1, 200, 7, 0}));

    // the test reset forgets the byte form's slot as well
    ResetHostServiceTableForTesting();
    EXPECT_TRUE(REALSetPropValueUInt8(Handle<HostObject>(1), "Alpha", 9));
    EXPECT_EQ(HostAsked("REALSetPropValueBoolean"), 3);
}

// --- CreateInstance and REALLoadGlobalMethod ---------------------------------

TEST_F(HostServicesTest, CreateInstanceOfNoClassGivesNoneWithoutCallingTheHost) {
    // The service is present, so the null result below comes from the check for no class and not
    // from a missing entry.
    Offer("CreateInstance", &FakeCreateInstance);
    EXPECT_EQ(CreateInstance(nullptr), nullptr);
    // The lookup is made even without a class; only the call is skipped. A caller counting
    // requests must expect one here.
    EXPECT_EQ(HostAsked("CreateInstance"), 1);
    EXPECT_EQ(gCalls.count, 0);

    EXPECT_EQ(CreateInstance(Handle<HostClass>(0x30)), Handle<HostObject>(0x2000));
    EXPECT_EQ(gCalls.pointers, std::vector<uintptr_t>{0x30});
}

// The module name is recorded as a number, not as text, because it is expected to be null and no
// string could be built from it.
void* FakeLoadGlobalMethod(const char* moduleName, const char* declaration) {
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(moduleName));
    gCalls.texts.emplace_back(declaration);
    return Handle<void*>(0x4000);
}

// The host's service takes a module and a declaration, while the wrapper takes the declaration
// alone. The wrapper must put a null in first place, or the declaration would be taken for the
// module.
TEST_F(HostServicesTest, LoadGlobalMethodPassesNoModuleThenTheDeclaration) {
    Offer("REALLoadGlobalMethod", &FakeLoadGlobalMethod);
    EXPECT_EQ(REALLoadGlobalMethod("Beep()"), Handle<void*>(0x4000));
    EXPECT_EQ(gCalls.pointers, std::vector<uintptr_t>{0});
    EXPECT_EQ(gCalls.texts, std::vector<std::string>{"Beep()"});
}

// --- GetEventInstance --------------------------------------------------------

HostObject FakeEventInstance(HostObject instance, void* value) {
    // Records what the wrapper dug out of the event reference, not the reference itself, so the
    // test can tell how many pointers were followed.
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(instance));
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(value));
    return Handle<HostObject>(0x5000);
}

TEST_F(HostServicesTest, GetEventInstancePassesTheValueEightBytesIn) {
    // outer: [0] unused, [8] -> inner; inner: [0] unused, [8] the event value
    void* inner[2] = {Handle<void*>(0x11), Handle<void*>(0xE7E7)};
    // With 8-byte pointers, element 1 lies eight bytes in. Both levels have a distinct value in
    // element 0, so a read at the wrong offset gives 0x22 or 0x11 and is noticed.
    void* outer[2] = {Handle<void*>(0x22), inner};
    // An outer record whose inner pointer is null, for the older form that would otherwise read
    // through it.
    void* hollow[2] = {Handle<void*>(0x33), nullptr};
    struct Case {
        const char* name;
        double version;
        const void* eventRef;
        bool called;
        uintptr_t value;
    };
    // For hosts 2012.0 and 2013.04 one read is enough: the word at outer + 8, which is the address
    // of inner. For 2011.0 a second read follows, and the word at inner + 8, 0xE7E7, is passed. If
    // the pointer to be followed is null, the host is not called.
    const Case kCases[] = {
        {"level_13_reads_the_reference", 2013.04, outer, true, reinterpret_cast<uintptr_t>(inner)},
        {"level_10_reads_the_reference", 2012.0, outer, true, reinterpret_cast<uintptr_t>(inner)},
        {"level_9_follows_the_inner_pointer", 2011.0, outer, true, 0xE7E7},
        {"level_9_inner_none", 2011.0, hollow, false, 0},
        {"none_reference", 2013.04, nullptr, false, 0},
        {"none_reference_level_9", 2011.0, nullptr, false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetHostVersionForTesting(c.version);
        Offer("GetEventInstance", &FakeEventInstance);
        HostObject got = GetEventInstance(Handle<HostObject>(0x77), c.eventRef);
        if (c.called) {
            EXPECT_EQ(got, Handle<HostObject>(0x5000));
            EXPECT_EQ(gCalls.pointers, (std::vector<uintptr_t>{0x77, c.value}));
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(gCalls.count, 0);
        }
    }
}

// --- the two calling forms of the graphics text services ---------------------

void FakeDrawStringIntegers(HostGraphics graphics, HostString text, int64_t x, int64_t y, int64_t width) {
    ++gCalls.count;
    // Assigned, not appended, so the lists hold the latest call only. The same goes for the form
    // with doubles below.
    gCalls.pointers = {reinterpret_cast<uintptr_t>(graphics), reinterpret_cast<uintptr_t>(text)};
    gCalls.integers = {x, y, width};
}

void FakeDrawStringDoubles(HostGraphics graphics, HostString text, double x, double y, double width) {
    ++gCalls.count;
    gCalls.pointers = {reinterpret_cast<uintptr_t>(graphics), reinterpret_cast<uintptr_t>(text)};
    gCalls.doubles = {x, y, width};
}

// Together with the double form below this shows which signature was used: integers and doubles
// are returned in different registers, so calling the wrong one would not give 37.
int64_t FakeStringWidthInteger(HostGraphics, HostString) {
    ++gCalls.count;
    return 37;
}

double FakeStringWidthDouble(HostGraphics, HostString) {
    ++gCalls.count;
    return 12.5;
}

// The service keeps its name, but its coordinates change from 64-bit integers to doubles at
// version 2018.02. The wrapper must choose by version, because the host's address says nothing
// about its signature.
TEST_F(HostServicesTest, DrawStringTakesDoublesFrom2018_02) {
    struct Case {
        const char* name;
        double version;
        bool doubles;
    };
    // The first two rows lie directly on either side of the change. An unknown version, 0.0,
    // counts as older and uses integers.
    const Case kCases[] = {
        {"2018_01_integers", 2018.01, false},
        {"2018_02_doubles", 2018.02, true},
        {"2024_doubles", 2024.01, true},
        {"no_version_integers", 0.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetHostVersionForTesting(c.version);
        if (c.doubles) {
            Offer("RuntimeGraphicsDrawString", &FakeDrawStringDoubles);
        } else {
            Offer("RuntimeGraphicsDrawString", &FakeDrawStringIntegers);
        }
        // The wrapper's own arguments are the same in both forms. The negative y shows that the
        // sign survives the passing and the conversion.
        RuntimeGraphicsDrawString(Handle<HostGraphics>(0x61), Handle<HostString>(0x62), 10, -20, 300);
        EXPECT_EQ(gCalls.count, 1);
        EXPECT_EQ(gCalls.pointers, (std::vector<uintptr_t>{0x61, 0x62}));
        if (c.doubles) {
            EXPECT_EQ(gCalls.doubles, (std::vector<double>{10.0, -20.0, 300.0}));
        } else {
            EXPECT_EQ(gCalls.integers, (std::vector<int64_t>{10, -20, 300}));
        }
    }
}

// The return type of the same service changes at 2007.02. The old form's 37 must be converted to
// 37.0, and the new form's 12.5 must keep its fraction.
TEST_F(HostServicesTest, StringWidthAnswersAnIntegerBefore2007_02) {
    struct Case {
        const char* name;
        double version;
        bool doubles;
        double expected;
    };
    const Case kCases[] = {
        {"2007_01_integer", 2007.01, false, 37.0},
        {"2007_02_double", 2007.02, true, 12.5},
        {"2024_double", 2024.01, true, 12.5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetHostVersionForTesting(c.version);
        if (c.doubles) {
            Offer("RuntimeGraphicsStringWidth", &FakeStringWidthDouble);
        } else {
            Offer("RuntimeGraphicsStringWidth", &FakeStringWidthInteger);
        }
        EXPECT_EQ(RuntimeGraphicsStringWidth(Handle<HostGraphics>(1), Handle<HostString>(2)), c.expected);
    }
}

// The version is switched without Fresh in between, so the address cached for integers is still
// there. If the forms shared a slot, the second call would reach the integer fake and no second
// request would be logged.
TEST_F(HostServicesTest, EachGraphicsFormKeepsItsOwnSlot) {
    SetHostVersionForTesting(2018.01);
    Offer("RuntimeGraphicsDrawString", &FakeDrawStringIntegers);
    RuntimeGraphicsDrawString(Handle<HostGraphics>(1), nullptr, 1, 2, 3);
    EXPECT_EQ(gCalls.integers, (std::vector<int64_t>{1, 2, 3}));

    // the address cached for the integer form is never called with doubles
    SetHostVersionForTesting(2018.02);
    Offer("RuntimeGraphicsDrawString", &FakeDrawStringDoubles);
    RuntimeGraphicsDrawString(Handle<HostGraphics>(1), nullptr, 4, 5, 6);
    EXPECT_EQ(gCalls.doubles, (std::vector<double>{4.0, 5.0, 6.0}));
    // One request for each form, although both ask under the same name.
    EXPECT_EQ(HostAsked("RuntimeGraphicsDrawString"), 2);
    EXPECT_EQ(gCalls.count, 2);
}

// --- GetCStringWithLength ----------------------------------------------------

const char kHostText[] = "host bytes";

// The same array for any string, so the tests compare addresses: the wrapper has to return the
// host's pointer itself, not a copy.
const char* FakeCString(HostString string) {
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(string));
    return kHostText;
}

// Adds the handle to 1000, so the length tells which string was measured: handle 5 gives 1005 and
// handle 6 gives 1006.
int64_t FakeLenB(HostString string) { return 1000 + static_cast<int64_t>(reinterpret_cast<uintptr_t>(string)); }

// What the loader returns for LenB. Null stands for a host that offers the loader but does not
// have the method.
void* gLenBAnswer = nullptr;
int gLoadCalls = 0;

// Counts the attempts to load LenB and records the declaration used. The attempts are counted
// apart from gCalls, because the loader's own lookup and the load through it are cached
// separately.
void* FakeLoadLenB(const char* moduleName, const char* declaration) {
    ++gLoadCalls;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(moduleName));
    gCalls.texts.emplace_back(declaration);
    return gLenBAnswer;
}

// Counts as well as records, so the test below can show that a null handle led to no call at all.
void CountingStringLock(HostString string) {
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(string));
}

void CountingObjectLock(HostObject object) {
    ++gCalls.count;
    gCalls.pointers.push_back(reinterpret_cast<uintptr_t>(object));
}

// A holder gives back only the references these say it took.
TEST_F(HostServicesTest, TryLockSaysWhetherAReferenceWasTaken) {
    // False must mean that no reference was taken, whatever the cause: first a host without the
    // entry, then a null handle with the entry present. A holder that released after a false
    // answer would give back a reference it does not own.
    EXPECT_FALSE(TryLockString(Handle<HostString>(5)));  // the host lacks the entry
    EXPECT_FALSE(TryLockObject(Handle<HostObject>(6)));
    EXPECT_EQ(gCalls.count, 0);

    Offer("REALLockString", &CountingStringLock);
    Offer("REALLockObject", &CountingObjectLock);
    EXPECT_FALSE(TryLockString(nullptr));
    EXPECT_FALSE(TryLockObject(nullptr));
    EXPECT_EQ(gCalls.count, 0);
    EXPECT_TRUE(TryLockString(Handle<HostString>(5)));
    EXPECT_TRUE(TryLockObject(Handle<HostObject>(6)));
    // Two entries in order, 5 and 6: each handle went to its own lock service exactly once.
    EXPECT_EQ(gCalls.pointers, (std::vector<uintptr_t>{5, 6}));
}

// Everything the wrapper needs is on offer, yet with no string it must return before any lookup,
// as the empty log shows. The caller's length keeps its -7.
TEST_F(HostServicesTest, CStringWithLengthOfNoStringIsNone) {
    Offer("StringGetCString", &FakeCString);
    Offer("REALLoadGlobalMethod", &FakeLoadLenB);
    gLenBAnswer = reinterpret_cast<void*>(&FakeLenB);
    int64_t length = -7;
    EXPECT_EQ(GetCStringWithLength(nullptr, &length), nullptr);
    EXPECT_EQ(length, -7);
    EXPECT_TRUE(gHost.asked.empty());
}

// Text and length are found separately. Without a loader the text is still returned and the length
// is left alone, so a caller should preset it.
TEST_F(HostServicesTest, CStringWithLengthWithoutGlobalMethodsLeavesTheLength) {
    Offer("StringGetCString", &FakeCString);
    int64_t length = -7;
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(length, -7);
    // The missing loader is asked for on each call, while StringGetCString, once found, is served
    // from its slot.
    EXPECT_EQ(HostAsked("REALLoadGlobalMethod"), 2);
    EXPECT_EQ(HostAsked("StringGetCString"), 1);
}

// Separates two caches: the loader's address, kept from the first call on, and LenB itself, kept
// only once the loader has delivered it. A null from the loader is not remembered.
TEST_F(HostServicesTest, CStringWithLengthRetriesUntilTheHostHasLenBThenKeepsIt) {
    Offer("StringGetCString", &FakeCString);
    Offer("REALLoadGlobalMethod", &FakeLoadLenB);
    gLoadCalls = 0;
    gLenBAnswer = nullptr;
    int64_t length = -7;
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(length, -7);
    // Two calls, two attempts. The next call brings LenB and makes the third attempt, after which
    // the number stays at 3.
    EXPECT_EQ(gLoadCalls, 2);

    gLenBAnswer = reinterpret_cast<void*>(&FakeLenB);
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(length, 1005);
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(6), &length), kHostText);
    EXPECT_EQ(length, 1006);
    EXPECT_EQ(gLoadCalls, 3);
    // The declaration is compared to the letter, blanks included, for each attempt made.
    for (const auto& declaration : gCalls.texts) EXPECT_EQ(declaration, "LenB( s as string ) as integer");

    // the slot is the REALLoadGlobalMethod wrapper's too: it asks nothing more
    (void)REALLoadGlobalMethod("Beep()");
    // Still one request after four measured calls and a direct use of the wrapper, so both go
    // through the same slot.
    EXPECT_EQ(HostAsked("REALLoadGlobalMethod"), 1);
}

// A null length address is allowed for a caller who wants only the text; the wrapper must not
// write through it.
TEST_F(HostServicesTest, CStringWithLengthWithoutLengthAddressGivesTheText) {
    Offer("StringGetCString", &FakeCString);
    Offer("REALLoadGlobalMethod", &FakeLoadLenB);
    gLenBAnswer = reinterpret_cast<void*>(&FakeLenB);
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), nullptr), kHostText);
    // the text was asked of the string, first
    ASSERT_FALSE(gCalls.pointers.empty());
    // Only the first entry is checked. The loader fake may add its module name to the same list
    // afterwards.
    EXPECT_EQ(gCalls.pointers.front(), 5u);
}

// The address first, then the count: the host is asked for the text's
// address before "LenB" is looked up or called.
std::vector<std::string> gAskedInOrder;
const char* OrderedCString(HostString) {
    gAskedInOrder.emplace_back("StringGetCString");
    return kHostText;
}
int64_t OrderedLenB(HostString) {
    gAskedInOrder.emplace_back("LenB");
    return 10;
}
// Notes the load and hands out OrderedLenB, so address, load and measurement all end up in one
// list in their true order.
void* OrderedLoad(const char*, const char*) {
    gAskedInOrder.emplace_back("REALLoadGlobalMethod");
    return reinterpret_cast<void*>(&OrderedLenB);
}

// Two calls are made because the second has LenB cached: the load drops out of the sequence, and
// the address must still come before the count.
TEST_F(HostServicesTest, CStringWithLengthAsksTheAddressBeforeTheCount) {
    Offer("StringGetCString", &OrderedCString);
    Offer("REALLoadGlobalMethod", &OrderedLoad);
    gAskedInOrder.clear();
    int64_t length = 0;
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(GetCStringWithLength(Handle<HostString>(5), &length), kHostText);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(gAskedInOrder, (std::vector<std::string>{"StringGetCString", "REALLoadGlobalMethod", "LenB",
                                                       "StringGetCString", "LenB"}));
}

// --- CountClassProperties and GetClassProperty -------------------------------

void* FakeScriptLookup(const char* name) {
    // The script resolver's counterpart of FakeLookup, with its own log. Entries offered by a test
    // come first, then the two built-in answers if booleanDefaults is set, and otherwise the name
    // is missing.
    std::lock_guard<std::mutex> lock(gScript.mutex);
    gScript.asked.emplace_back(name);
    auto found = gScript.entries.find(name);
    if (found != gScript.entries.end()) return found->second;
    if (!gScript.booleanDefaults) return nullptr;
    if (std::strcmp(name, "REALGetClassProperty") == 0) {
        return reinterpret_cast<void*>(&AnswerByte<HostClass, int32_t, void*, void*, void*, void*>);
    }
    if (std::strcmp(name, "RuntimeClassOf") == 0) {
        // The plus sign turns the lambda into a plain function pointer, which the cast to void*
        // needs.
        return reinterpret_cast<void*>(+[](HostObject) { return Handle<HostClass>(0xC1); });
    }
    return nullptr;
}

int ScriptAsked(const std::string& name) {
    std::lock_guard<std::mutex> lock(gScript.mutex);
    return AskedCount(gScript.asked, name);
}

// Atomic because eight threads run these fakes at once in the last test of this group. They leave
// gCalls alone for the same reason, as it has no lock.
std::atomic<int> gClassOfCalls{0};
std::atomic<int> gCountCalls{0};
HostClass gClassAnswer = nullptr;

// Answers null for a nil object, but it counts the call first, so a test can notice that it was
// asked about one.
HostClass FakeClassOf(HostObject object) {
    ++gClassOfCalls;
    return object == nullptr ? nullptr : gClassAnswer;
}

int64_t FakeCountProperties(HostClass classRef) {
    ++gCountCalls;
    // 6 is returned only for the class that FakeClassOf gave out. A wrapper that passed the object
    // instead of its class would get -1.
    return classRef == Handle<HostClass>(0xC1) ? 6 : -1;
}

// Records the class and the four addresses as they come. It answers 2, not 1, so a true result
// again shows that any non-zero byte counts.
uint8_t FakeGetClassProperty(HostClass classRef, int32_t index, void* first, void* second, void* third,
                             void* fourth) {
    gCalls.pointers = {reinterpret_cast<uintptr_t>(classRef), reinterpret_cast<uintptr_t>(first),
                       reinterpret_cast<uintptr_t>(second), reinterpret_cast<uintptr_t>(third),
                       reinterpret_cast<uintptr_t>(fourth)};
    gCalls.integers = {index};
    return 2;
}

class ClassPropertyTest : public HostServicesTest {
protected:
    void SetUp() override {
        // The base set-up runs first, as it empties the script entries; the counters and the class
        // answer are set after it.
        HostServicesTest::SetUp();
        gClassOfCalls = 0;
        gCountCalls = 0;
        gClassAnswer = Handle<HostClass>(0xC1);
    }

    static void OfferScript(const char* name, void* function) { gScript.entries[name] = function; }
    static void OfferAllScript() {
        OfferScript("REALCountClassProperties", reinterpret_cast<void*>(&FakeCountProperties));
        OfferScript("REALGetClassProperty", reinterpret_cast<void*>(&FakeGetClassProperty));
        OfferScript("RuntimeClassOf", reinterpret_cast<void*>(&FakeClassOf));
    }
};

// Two levels of lookup are cached: the script resolver, found through the main one, and the two
// services found through it. Three calls cost one request each, yet the count service runs three
// times, so the result itself is not cached.
TEST_F(ClassPropertyTest, ScriptResolverIsAskedForOnce) {
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    OfferAllScript();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountClassProperties(Handle<HostObject>(1)), 6);
    EXPECT_EQ(HostAsked("GetRBScriptResolver"), 1);
    EXPECT_EQ(ScriptAsked("REALCountClassProperties"), 1);
    EXPECT_EQ(ScriptAsked("RuntimeClassOf"), 1);
    EXPECT_EQ(gCountCalls.load(), 3);
}

// Unlike an ordinary service, a missing script resolver is remembered. Later calls answer 0 or
// false without asking, until the test reset clears the table.
TEST_F(ClassPropertyTest, MissingScriptResolverIsNotAskedForAgain) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CountClassProperties(Handle<HostObject>(1)), 0);
        EXPECT_FALSE(GetClassProperty(Handle<HostObject>(1), 0, nullptr, nullptr, nullptr, nullptr));
    }
    // one guard per service, each asking at most once
    EXPECT_LE(HostAsked("GetRBScriptResolver"), 2);
    // The bounds leave open whether the two wrappers share one remembered answer or keep one each;
    // three rounds of calls must not add to it either way.
    EXPECT_GE(HostAsked("GetRBScriptResolver"), 1);

    // a host offering it only later is not asked again in this process
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    OfferAllScript();
    EXPECT_EQ(CountClassProperties(Handle<HostObject>(1)), 0);
    EXPECT_TRUE(gScript.asked.empty());
}

// If one of the two services was found, the lookup counts as done and the missing one is not asked
// for again. With no count service there is no reason to look up the class, so FakeClassOf is not
// called.
TEST_F(ClassPropertyTest, CountMissingWithClassOfPresentIsZeroWithoutAskingAgain) {
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    OfferScript("RuntimeClassOf", reinterpret_cast<void*>(&FakeClassOf));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(CountClassProperties(Handle<HostObject>(1)), 0);
    EXPECT_EQ(ScriptAsked("REALCountClassProperties"), 1);
    EXPECT_EQ(ScriptAsked("RuntimeClassOf"), 1);
    EXPECT_EQ(gClassOfCalls.load(), 0);

    // GetClassProperty keeps slots of its own and finds its service
    OfferScript("REALGetClassProperty", reinterpret_cast<void*>(&FakeGetClassProperty));
    EXPECT_TRUE(GetClassProperty(Handle<HostObject>(1), 0, nullptr, nullptr, nullptr, nullptr));
}

// Contrast to the test above: when neither service was found, nothing is remembered, so each of
// the three calls asks for both names again.
TEST_F(ClassPropertyTest, BothMissingAreAskedForAgain) {
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountClassProperties(Handle<HostObject>(1)), 0);
    EXPECT_EQ(ScriptAsked("REALCountClassProperties"), 3);
    EXPECT_EQ(ScriptAsked("RuntimeClassOf"), 3);
}

// An object without a class stops both wrappers before their service is called, since a null class
// must not reach the host.
TEST_F(ClassPropertyTest, NoClassGivesZeroAndFalse) {
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    OfferAllScript();
    gClassAnswer = nullptr;
    EXPECT_EQ(CountClassProperties(Handle<HostObject>(1)), 0);
    EXPECT_FALSE(GetClassProperty(Handle<HostObject>(1), 2, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(gCountCalls.load(), 0);
    EXPECT_TRUE(gCalls.pointers.empty());

    // nor is the host's class lookup asked about a nil object
    gClassAnswer = Handle<HostClass>(0xC1);
    // The two calls above have already raised the counter, so the nil object calls are measured
    // against this value and not against 0.
    const int classOfCalls = gClassOfCalls.load();
    EXPECT_EQ(CountClassProperties(nullptr), 0);
    EXPECT_FALSE(GetClassProperty(nullptr, 2, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(gClassOfCalls.load(), classOfCalls);
}

TEST_F(ClassPropertyTest, GetClassPropertyPassesItsArgumentsThrough) {
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    OfferAllScript();
    // The caller passes an object, but the service takes a class: the first recorded pointer is
    // 0xC1 from FakeClassOf, not 1. Index and the four addresses arrive as given and in order.
    EXPECT_TRUE(GetClassProperty(Handle<HostObject>(1), 3, Handle<void*>(0xA1), Handle<void*>(0xA2),
                                 Handle<void*>(0xA3), Handle<void*>(0xA4)));
    EXPECT_EQ(gCalls.pointers, (std::vector<uintptr_t>{0xC1, 0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(gCalls.integers, std::vector<int64_t>{3});
}

// Eight threads make the first call together. Each must get the full answer, not a half-finished
// lookup, and the resolver must still be asked for only once.
TEST_F(ClassPropertyTest, ConcurrentFirstCallersShareOneAnswer) {
    Offer("GetRBScriptResolver", &FakeScriptLookup);
    OfferAllScript();
    std::atomic<bool> go{false};
    std::atomic<int> sixes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (CountClassProperties(Handle<HostObject>(1)) == 6) ++sixes;
        });
    }
    // Released after all threads exist. Until then they spin on the flag, which makes their first
    // calls overlap as far as possible.
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sixes.load(), 8);
    EXPECT_EQ(HostAsked("GetRBScriptResolver"), 1);
}

// --- array element procedures ------------------------------------------------

void* FakeElementProcedure(HostArray array) {
    // The first of the two steps: it notes which array was asked about and returns whatever the
    // test put in gElementFunction, null included.
    ++gArray.procedureCalls;
    gArray.procedureArray = array;
    return gElementFunction;
}

// Eight bytes that all differ, so a value stored at the wrong width or shifted by a byte does not
// match.
const unsigned char kPattern[8] = {0x81, 0x42, 0x23, 0x14, 0x65, 0x56, 0x37, 0x08};

template <typename T>
T PatternOf() {
    // Copied as raw bytes, so any element type up to eight bytes, float and handles included, gets
    // the first sizeof(T) bytes of the pattern without a conversion.
    T value;
    std::memcpy(&value, kPattern, sizeof value);
    return value;
}

// The element function for a get returns its value, while the wrapper stores it at an address. One
// template covers all types because only the return type differs.
template <typename Answer>
Answer PatternElement(HostArray array, int64_t index) {
    ++gArray.elementCalls;
    gArray.elementArray = array;
    gArray.elementIndex = index;
    return PatternOf<Answer>();
}

// The byte is a template parameter because a plain function pointer can carry no data; each value
// gives a function of its own.
template <uint8_t kByte>
uint8_t BooleanElement(HostArray array, int64_t index) {
    ++gArray.elementCalls;
    gArray.elementArray = array;
    gArray.elementIndex = index;
    return kByte;
}

// Gives every typed getter the same signature, with the getter as a template argument. The
// noexcept belongs to the function's type since C++17, and the wrappers are declared with it.
template <typename T, void (*Get)(HostArray, int64_t, T*) noexcept>
void RunGet(HostArray array, int64_t index, void* result) {
    Get(array, index, static_cast<T*>(result));
}

struct ArrayGetCase {
    const char* name;
    const char* procedure;
    void* element;
    void (*run)(HostArray, int64_t, void*);
    // The number of bytes the wrapper may write. The test's buffer is larger, and everything past
    // this must keep its fill.
    size_t width;
    const unsigned char* expected;  // the first `width` bytes stored
};

const unsigned char kOne[1] = {1};
const unsigned char kZero[1] = {0};

// Builds a row from the kind's name: stringised for the service to be asked for, pasted for the
// wrapper to be run. VRX_GET_CASE(Int16, int16_t, 2) gives "PluginInt16ArrayGetProc" and
// &PluginInt16ArrayGetProc.
#define VRX_GET_CASE(kind, type, width)                                                          \
    {#kind, "Plugin" #kind "ArrayGetProc", reinterpret_cast<void*>(&PatternElement<type>),       \
     &RunGet<type, &Plugin##kind##ArrayGetProc>, width, kPattern}

// Boolean has rows of its own because its byte is converted: 2 and 0x80 must both be stored as 1.
// The other kinds store the pattern's bytes unchanged.
const ArrayGetCase kArrayGetCases[] = {
    {"Boolean_two_is_one", "PluginBooleanArrayGetProc", reinterpret_cast<void*>(&BooleanElement<2>),
     &RunGet<bool, &PluginBooleanArrayGetProc>, 1, kOne},
    {"Boolean_high_is_one", "PluginBooleanArrayGetProc", reinterpret_cast<void*>(&BooleanElement<0x80>),
     &RunGet<bool, &PluginBooleanArrayGetProc>, 1, kOne},
    {"Boolean_zero", "PluginBooleanArrayGetProc", reinterpret_cast<void*>(&BooleanElement<0>),
     &RunGet<bool, &PluginBooleanArrayGetProc>, 1, kZero},
    VRX_GET_CASE(Int8, int8_t, 1),
    VRX_GET_CASE(UInt8, uint8_t, 1),
    VRX_GET_CASE(Int16, int16_t, 2),
    VRX_GET_CASE(UInt16, uint16_t, 2),
    VRX_GET_CASE(Int32, int32_t, 4),
    VRX_GET_CASE(UInt32, uint32_t, 4),
    VRX_GET_CASE(Color, uint32_t, 4),
    VRX_GET_CASE(Single, float, 4),
    VRX_GET_CASE(Double, double, 8),
    VRX_GET_CASE(Int64, int64_t, 8),
    VRX_GET_CASE(UInt64, uint64_t, 8),
    VRX_GET_CASE(Integer, int64_t, 8),
    VRX_GET_CASE(UInteger, uint64_t, 8),
    VRX_GET_CASE(Currency, int64_t, 8),
    VRX_GET_CASE(Object, HostObject, 8),
    VRX_GET_CASE(String, HostString, 8),
    VRX_GET_CASE(Text, HostText, 8),
};
#undef VRX_GET_CASE

::testing::AssertionResult StoredExactly(const unsigned char* buffer, size_t size, const unsigned char* expected,
                                         size_t width, unsigned char fill) {
    // Two conditions in one: the first width bytes are the expected ones, and each byte after them
    // still has the fill.
    bool same = std::memcmp(buffer, expected, width) == 0;
    for (size_t i = width; i < size; ++i) same = same && buffer[i] == fill;
    if (same) return ::testing::AssertionSuccess();
    char text[8];
    std::string shown;
    for (size_t i = 0; i < size; ++i) {
        // Two hex digits, a blank and the ending zero take four of the eight characters.
        std::snprintf(text, sizeof text, "%02X ", buffer[i]);
        shown += text;
    }
    std::string wanted;
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(text, sizeof text, "%02X ", i < width ? expected[i] : fill);
        wanted += text;
    }
    return ::testing::AssertionFailure() << "stored " << shown << "\n  wanted " << wanted;
}

// A store that is too wide would overwrite the caller's neighbouring memory, so the whole buffer
// is checked and not just the value.
TEST_F(HostServicesTest, ArrayGetStoresExactlyTheKindsWidth) {
    for (const auto& c : kArrayGetCases) {
        // Run with both fills, because a stray byte that happened to equal one of them would go
        // unseen with that fill alone.
        for (unsigned char fill : {0x00, 0xFF}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(int(fill));
            Fresh();
            gElementFunction = c.element;
            Offer(c.procedure, &FakeElementProcedure);
            // Twice the widest kind, and aligned for each of them, since RunGet treats the start
            // of the buffer as a T.
            alignas(16) unsigned char buffer[16];
            std::memset(buffer, fill, sizeof buffer);
            c.run(Handle<HostArray>(0xA0), 9, buffer);
            EXPECT_TRUE(StoredExactly(buffer, sizeof buffer, c.expected, c.width, fill));
            EXPECT_EQ(gArray.procedureArray, Handle<HostArray>(0xA0));
            EXPECT_EQ(gArray.elementArray, Handle<HostArray>(0xA0));
            EXPECT_EQ(gArray.elementIndex, 9);
            EXPECT_EQ(HostAsked(c.procedure), 1);
        }
    }
}

// With no address to store to, the wrapper still asks the array for its element function but does
// not run it: one procedure call, no element call.
TEST_F(HostServicesTest, ArrayGetWithoutResultAddressAsksButDoesNotCall) {
    for (const auto& c : kArrayGetCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        gElementFunction = c.element;
        Offer(c.procedure, &FakeElementProcedure);
        c.run(Handle<HostArray>(0xA0), 0, nullptr);
        EXPECT_EQ(HostAsked(c.procedure), 1);
        EXPECT_EQ(gArray.procedureCalls, 1);
        EXPECT_EQ(gArray.elementCalls, 0);
    }
}

// Two ways to fail: the host lacks the procedure, or the procedure gives no element function. In
// both the caller's 31 must survive.
TEST_F(HostServicesTest, ArrayGetWithoutProcedureOrElementFunctionStoresNothing) {
    for (bool hasProcedure : {false, true}) {
        SCOPED_TRACE(hasProcedure);
        Fresh();
        gElementFunction = nullptr;  // the array has no element function
        if (hasProcedure) Offer("PluginInt64ArrayGetProc", &FakeElementProcedure);
        int64_t value = 31;
        PluginInt64ArrayGetProc(Handle<HostArray>(1), 0, &value);
        EXPECT_EQ(value, 31);
        EXPECT_EQ(gArray.procedureCalls, hasProcedure ? 1 : 0);
    }
}

// Insert and set element functions record their arguments in the order
// received; the value travels as 64-bit pattern where it is an integer.
struct ElementArgs {
    // Doubles have a list of their own so they are not squeezed into integers. Where value and
    // index are both integers, they share one list and their order in it is the order received.
    HostArray array = nullptr;
    std::vector<double> doubles;
    std::vector<int64_t> integers;
};

ElementArgs gElementArgs;

void DoubleValueThenIndex(HostArray array, double value, int64_t index) {
    gElementArgs.array = array;
    gElementArgs.doubles = {value};
    gElementArgs.integers = {index};
}

void IndexThenDouble(HostArray array, int64_t index, double value) {
    gElementArgs.array = array;
    gElementArgs.doubles = {value};
    gElementArgs.integers = {index};
}

// Set form, value before index. The counterpart below takes the index first, and the two differ in
// nothing else that the record would show.
void Int32ValueThenIndex(HostArray array, int32_t value, int64_t index) {
    gElementArgs.array = array;
    gElementArgs.integers = {value, index};
}

void IndexThenInt32(HostArray array, int64_t index, int32_t value) {
    gElementArgs.array = array;
    gElementArgs.integers = {index, value};
}

// The handle is recorded as its number, so value and index can stand in one list.
void StringValueThenIndex(HostArray array, HostString value, int64_t index) {
    gElementArgs.array = array;
    gElementArgs.integers = {static_cast<int64_t>(reinterpret_cast<uintptr_t>(value)), index};
}

void IndexThenUInt8(HostArray array, int64_t index, uint8_t value) {
    gElementArgs.array = array;
    gElementArgs.integers = {index, value};
}

// All wrappers take the index before the value, but the host's set functions expect the value
// first. Setting 77 at index 3 must arrive as 77, 3, while inserting it must arrive as 3, 77.
// Swapping them by mistake would write to element 77.
TEST_F(HostServicesTest, ArraySetSwapsValueAndIndexInsertDoesNot) {
    struct Case {
        const char* name;
        const char* procedure;
        void* element;
        void (*call)();
        std::vector<double> doubles;
        std::vector<int64_t> integers;
    };
    const Case kCases[] = {
        {"set_double", "PluginDoubleArraySetProc", reinterpret_cast<void*>(&DoubleValueThenIndex),
         [] { PluginDoubleArraySetProc(Handle<HostArray>(0xA0), 3, 1.5); }, {1.5}, {3}},
        {"set_int32", "PluginInt32ArraySetProc", reinterpret_cast<void*>(&Int32ValueThenIndex),
         [] { PluginInt32ArraySetProc(Handle<HostArray>(0xA0), 3, 77); }, {}, {77, 3}},
        {"set_string", "PluginStringArraySetProc", reinterpret_cast<void*>(&StringValueThenIndex),
         [] { PluginStringArraySetProc(Handle<HostArray>(0xA0), 4, Handle<HostString>(0x5A)); }, {}, {0x5A, 4}},
        {"insert_double", "PluginDoubleArrayInsertProc", reinterpret_cast<void*>(&IndexThenDouble),
         [] { PluginDoubleArrayInsertProc(Handle<HostArray>(0xA0), 3, 1.5); }, {1.5}, {3}},
        {"insert_int32", "PluginInt32ArrayInsertProc", reinterpret_cast<void*>(&IndexThenInt32),
         [] { PluginInt32ArrayInsertProc(Handle<HostArray>(0xA0), 3, 77); }, {}, {3, 77}},
        {"insert_uint8", "PluginUInt8ArrayInsertProc", reinterpret_cast<void*>(&IndexThenUInt8),
         [] { PluginUInt8ArrayInsertProc(Handle<HostArray>(0xA0), 2, 200); }, {}, {2, 200}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Fresh does not touch this record, and the row's fake overwrites only the lists it uses,
        // so doubles from a row before would otherwise remain.
        gElementArgs = ElementArgs{};
        gElementFunction = c.element;
        Offer(c.procedure, &FakeElementProcedure);
        c.call();
        EXPECT_EQ(gArray.procedureArray, Handle<HostArray>(0xA0));
        EXPECT_EQ(gElementArgs.array, Handle<HostArray>(0xA0));
        EXPECT_EQ(gElementArgs.doubles, c.doubles);
        EXPECT_EQ(gElementArgs.integers, c.integers);
    }
}

// Covers both misses for the writing side. Two procedures exist but give no element function, and
// the third is absent, so the procedure runs twice while the absent one is only asked for.
TEST_F(HostServicesTest, ArraySetAndInsertWithoutElementFunctionDoNothing) {
    gElementFunction = nullptr;
    Offer("PluginDoubleArraySetProc", &FakeElementProcedure);
    Offer("PluginDoubleArrayInsertProc", &FakeElementProcedure);
    PluginDoubleArraySetProc(Handle<HostArray>(1), 0, 1.0);
    PluginDoubleArrayInsertProc(Handle<HostArray>(1), 0, 1.0);
    PluginObjectArraySetProc(Handle<HostArray>(1), 0, nullptr);  // missing procedure
    EXPECT_EQ(gArray.procedureCalls, 2);
    EXPECT_EQ(HostAsked("PluginObjectArraySetProc"), 1);
}

}  // namespace
}  // namespace vrx
