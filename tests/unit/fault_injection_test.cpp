// fault_injection_test.cpp - every allocation of every scenario failed in
// turn, and separately every creation the host is asked for.
//
// For each scenario (loading and registering at each host version the tests
// use, the whole walk over the registered surface, and the scenarios of the
// support library that allocate or have the host create something) the
// sweep fails the 1st, then the 2nd, then the 3rd... allocation of the
// platform seam, until the scenario runs untouched; then the same with the
// host's creating services. Each run must end without a crash, write no line
// but those the scenario writes anyway and those that report the failure,
// leave the host's ledger clean and, in the sanitizer build, leak nothing.
// The test prints the number of runs and of distinct failure points: the
// places in the library (its call stack) where a failure was injected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/memory.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"
#include "platform/platform.h"
#include "standin_exercise.h"
#include "standin_host.h"
#include "text/string_builders.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"
#include "values/arrays.h"
#include "values/dates.h"
#include "values/memory_blocks.h"
#include "values/paths.h"
#include "values/string_data.h"
#include "values/string_reader.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VRX_LEAK_CHECKS 1
#else
#define VRX_LEAK_CHECKS 0
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <execinfo.h>
#endif

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;

// The lines that report a failure of memory or of the host to make
// something, as the library writes them; a run may write these beside the
// lines the scenario writes anyway.
const std::set<std::string> kFailureLines = {
    "VRX Debug: Out of memory",
    "VRX Debug: Out of Memory.",
    "VRX Debug: Failed to allocate text object.",
    "VRX Debug: Failed to allocate rbData object.",
    "VRX Debug: Failed to allocate Path object.",
    "VRX Debug: Warning: Failed to allocate memory for module definition.",
    "VRX Debug: Warning: Failed to allocate memory for method definitions.",
    "VRX Debug: Out of memory in REALBuildUnicodeStringUTF16.",
    "VRX Debug: Out of memory in REALBuildUnicodeStringUTF32.",
    // a text that could not be rebuilt for want of memory is read as the host
    // hands it out, with the repairs that can take
    "VRX Debug: String is not zero terminated. Fixed.",
    "VRX Debug: REALGetStringData failed.",
    "VRX Debug: Try UTF16 to UTF32 conversion...",
};

// A line with its addresses (as "%p" writes them: 0x..., (nil), or sixteen
// hex digits on Windows) replaced, since they differ from run to run.
std::string WithoutAddresses(const std::string& line) {
    static const std::regex kAddress("0x[0-9a-fA-F]+|\\(nil\\)|\\b[0-9A-F]{16}\\b");
    return std::regex_replace(line, kAddress, "<address>");
}

// The lines that report a host that could not make something.
const std::set<std::string> kHostFailureLines = {
    "VRX Debug: Failed to allocate array",
    "VRX Debug: Error: Failed to allocate memoryblock 5",
    "VRX Debug: Failed to create TimeZone object.",
    "VRX Debug: Failed to read NativePath property.",
};

// The first word after the prefix: the label of a value line ("_wfopen_s 2, 2",
// "path (null)"), whose values may well differ when something failed.
std::string LabelOf(const std::string& line) {
    const std::string prefix = "VRX Debug: ";
    const size_t start = line.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 0;
    return line.substr(0, line.find(' ', start));
}

// What a run may write: the lines of the usual run (their values free) and
// the lines that report a failure.
class AllowedLines {
public:
    explicit AllowedLines(const std::vector<std::string>& usual) {
        for (const std::string& line : usual) {
            lines_.insert(WithoutAddresses(line));
            labels_.insert(LabelOf(line));
        }
    }
    bool Allows(const std::string& line) const {
        const std::string plain = WithoutAddresses(line);
        return lines_.count(plain) != 0 || labels_.count(LabelOf(line)) != 0 || kFailureLines.count(plain) != 0 ||
               kHostFailureLines.count(plain) != 0;
    }

private:
    std::set<std::string> lines_;
    std::set<std::string> labels_;
};

struct Scenario {
    const char* name;
    double version;
    std::function<void(standin::Host&)> run;
};

void RegisterPlugin(standin::Host&) { REALPluginMain(reinterpret_cast<HostResolverFn>(standin::Host::Resolver())); }

HostString NewHostString(standin::Host& host, const std::string& bytes, uint32_t encoding) {
    return static_cast<HostString>(host.NewString(bytes, encoding).handle);
}

// Reads every view of `string`, a copy of it, and a heap chain of two.
void ReadEveryView(HostString string) {
    rbText text(string);
    (void)text.Bytes0500Data();
    (void)text.Bytes0000Data();
    (void)text.AsciiData();
    (void)text.UTF8Data();
    (void)text.Bytes0201Data();
    (void)text.UTF16Data();
    (void)text.UTF32Data();
    rbText copy(text);
    (void)copy.UTF32Data();
    rbText* head = nullptr;
    PushText(head, NewText(string));
    PushText(head, NewText(string));
    if (head != nullptr) (void)head->UTF16Data();
    FreeTextChain(head);
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> list;
    for (double version : {2011.9, 2012.5, 2013.0, 2013.04, 2019.04, 2021.03, 2024.01}) {
        list.push_back({"load_and_register", version, &RegisterPlugin});
    }
    for (double version : {2012.5, 2024.01}) {
        list.push_back({"exercise_walk", version, [](standin::Host& host) {
                            RegisterPlugin(host);
                            (void)standin::ExerciseRegisteredSurface(host);
                        }});
    }
    list.push_back({"strings", 2012.5, [](standin::Host&) {
                        const std::u32string many(300, U'\U0001F600');
                        std::vector<unsigned char> odd(1 + many.size() * 4);
                        std::memcpy(odd.data() + 1, many.data(), many.size() * 4);
                        for (HostString s : {REALBuildUnicodeString(many.data(), int64_t(many.size() * 4), kEncodingUTF32),
                                             REALBuildUnicodeString(odd.data() + 1, int64_t(many.size() * 4), kEncodingUTF32),
                                             BuildFromUTF16Text(u"caf\u00E9"), BuildFromText("plain", kEncodingASCII)}) {
                            if (s != nullptr) REALUnlockString(s);
                        }
                    }});
    list.push_back({"exceptions", 2024.01, [](standin::Host&) {
                        RaiseHostExceptionText("RuntimeException", "something went wrong", 7);
                        RaiseParameterOutOfRange(12, 0, 10, "index", "Item");
                        RaiseOutOfMemory("no room");
                    }});
    list.push_back({"memory_blocks", 2024.01, [](standin::Host&) {
                        static const char kBytes[5] = {1, 2, 3, 4, 5};
                        if (HostMemoryBlock b = REALBuildMemoryblock(kBytes, 5)) {
                            rbData* head = nullptr;
                            AddDataChain(head, NewDataFromMemoryBlock(AsObject(b), 1, 0));
                            FreeDataChain(head);
                            REALUnlockObject(AsObject(b));
                        }
                        if (HostMemoryBlock b = MemoryBlockFromPtr(kBytes)) REALUnlockObject(AsObject(b));
                    }});
    list.push_back({"string_reader", 2024.01, [](standin::Host& host) {
                        ReadEveryView(NewHostString(host, "caf\xC3\xA9 \xE6\x97\xA5", standin::kEncodingUTF8));
                        ReadEveryView(NewHostString(host, "plain ascii", standin::kEncodingUTF8));
                        ReadEveryView(NewHostString(host, std::string("A\0\xE9\0", 4), standin::kEncodingUTF16));
                        ReadEveryView(NewHostString(host, "A\xE9", standin::kEncodingUnspecified));
                        ReadEveryView(NewHostString(host, "A\xE9", standin::kEncodingWindows1252));
                        // blocks of the sizes the platform serves from kept regions
                        // and from pages handed out zeroed
                        std::string cjk;
                        for (int i = 0; i < 400000; ++i) cjk += "\xE6\x97\xA5";
                        ReadEveryView(NewHostString(host, cjk, standin::kEncodingUTF8));
                        ReadEveryView(NewHostString(host, std::string(300000, 'a'), standin::kEncodingUTF8));
                        {
                            // rebuilds past the string slots, and a copy of views kept
                            // through the adoption of no bytes
                            rbText text(NewHostString(host, "abc", standin::kEncodingUTF8));
                            for (int n = 0; n < 9; ++n) {
                                text.ShareHostBytes();
                                const rbData record("x\xE9", 2);
                                text.AdoptBytes(record);
                            }
                            (void)text.Bytes0500Data();
                            text.AdoptBytes(rbData());
                            rbText copy(text);
                            (void)copy.Bytes0500Data();
                        }
                        rbData* head = nullptr;
                        HostString s = NewHostString(host, "abc", standin::kEncodingUTF8);
                        AddDataChain(head, NewDataFromString(s));
                        AddDataChain(head, NewDataFromString(s));
                        FreeDataChain(head);
                    }});
    list.push_back({"arrays", 2024.01, [](standin::Host& host) {
                        HostArray strings = NewArray(ArrayElementType::kString, 2);
                        if (strings != nullptr) {
                            HostString s = NewHostString(host, "x", standin::kEncodingUTF8);
                            REALSetArrayValue(strings, 1, s);
                            if (HostString got = REALGetArrayString(strings, 1)) REALUnlockString(got);
                            UnlockArray(strings);
                        }
                        HostArray numbers = NewArray(ArrayElementType::kInteger, 3);
                        if (numbers != nullptr) {
                            REALSetArrayValue(numbers, 2, int64_t{5});
                            (void)REALGetArrayInt(numbers, 2);
                            ArrayAppend(numbers, int64_t{6});
                            UnlockArray(numbers);
                        }
                    }});
    list.push_back({"dates", 2024.01, [](standin::Host&) {
                        // the zero-offset zone is cached for the process: forget it first
                        if (HostObject cached = ResetZeroOffsetTimeZoneForTesting()) REALUnlockObject(cached);
                        for (HostObject o : {NewDate(), NewDate(2024, 2, 29, 12, 0, 0), NewDate(2024, 2, 29, 12, 0, 0, 1.5),
                                             NewDateWithTotalSeconds(1e9), NewDateTime(),
                                             NewDateTime(2024, 2, 29, 12, 0, 0, 0, 1.5), NewDateWithSecondsFrom1970(1e9),
                                             NewTimeZone(0.0), NewTimeZone(0.0), NewTimeZone(-5.0)}) {
                            if (o != nullptr) REALUnlockObject(o);
                        }
                        if (HostObject cached = ResetZeroOffsetTimeZoneForTesting()) REALUnlockObject(cached);
                    }});
    list.push_back({"paths", 2024.01, [](standin::Host& host) {
                        HostObject item = static_cast<HostObject>(host.NewFolderItem("fault injection.txt").handle);
                        HostString path = NewHostString(host, "fault injection \xC3\xA9.txt", standin::kEncodingUTF8);
                        {
                            Path fromItem(item);
                            (void)fromItem.UnixFilePathUTF16();
                            (void)fromItem.UnixFilePathUTF32();
                            (void)fromItem.UnixFilePathUTF8();
                            (void)fromItem.UnixFilePathBytes0500();
                        }
                        for (void* block : {static_cast<void*>(CopyPathUTF16(path)), static_cast<void*>(CopyPathUTF32(item)),
                                            static_cast<void*>(CopyPathUTF8(path)), static_cast<void*>(CopyPathBytes0500(item))}) {
                            FreeBlock(block);
                        }
                        Path* head = nullptr;
                        PushPath(head, NewPath(item));
                        PushPath(head, NewPath(path));
                        if (head != nullptr) (void)head->UnixFilePathUTF16();
                        FreePathChain(head);
                        if (std::FILE* f = OpenPathFileWrite(path, 4096)) {
                            std::fclose(f);
                            std::remove("fault injection \xC3\xA9.txt");
                        }
                        if (std::FILE* f = OpenFolderItemFileRead(item, 0)) std::fclose(f);
                        if (HostString native = ReadNativePath(item)) REALUnlockString(native);
                    }});
    return list;
}

// The place a failure was injected: the call stack above the seam, as a text.
std::string gLastFailurePoint;

void NoteFailurePoint() {
    void* frames[12] = {};
#ifdef _WIN32
    const int n = RtlCaptureStackBackTrace(0, 12, frames, nullptr);
#else
    const int n = backtrace(frames, 12);
#endif
    std::string point;
    char address[24];
    for (int i = 0; i < n; ++i) {
        std::snprintf(address, sizeof address, "%p ", frames[i]);
        point += address;
    }
    gLastFailurePoint = point;
}

class FaultInjectionTest : public test::HostTest {
protected:
    void TearDown() override {
        platform::FailAllocationAfterForTesting(0);
        platform::ObserveAllocationFailureForTesting(nullptr);
        test::HostTest::TearDown();
    }

    // One run of `s` on a fresh host with the log on, the `failAt`th
    // allocation failing (0: none); its lines.
    std::vector<std::string> RunOnce(const Scenario& s, int64_t failAt, int64_t failCreationAt = 0) {
        standin::HostOptions options;
        options.version = s.version;
        options.failCreationAt = failCreationAt;
        StartHost(options);  // which also disarms the allocation hook
        SetPluginIdentity("DudaDererover", "test");
        SetDebugging(true);
        platform::FailAllocationAfterForTesting(failAt);
        std::vector<std::string> lines = CaptureDebuggerOutput([&] { s.run(*host_); });
        platform::FailAllocationAfterForTesting(0);
        SetDebugging(false);
        return lines;
    }
};

TEST_F(FaultInjectionTest, EveryAllocationFailedInTurn) {
    int64_t runs = 0;
    std::set<std::string> points;
    platform::ObserveAllocationFailureForTesting(&NoteFailurePoint);
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(s.version));
        const uint64_t before = platform::AllocationsMadeForTesting();
        const std::vector<std::string> usual = RunOnce(s, 0);
        const uint64_t made = platform::AllocationsMadeForTesting() - before;
        const AllowedLines allowed(usual);
        for (uint64_t n = 1; n <= made; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(made) + " failed");
            gLastFailurePoint.clear();
            const std::vector<std::string> lines = RunOnce(s, static_cast<int64_t>(n));
            ++runs;
            EXPECT_FALSE(gLastFailurePoint.empty()) << "the failure was not reached";
            points.insert(gLastFailurePoint);
            for (const std::string& line : lines) {
                if (!allowed.Allows(line)) {
                    std::string all;
                    for (const std::string& l : lines) all += "\n    " + l;
                    ADD_FAILURE() << "unexpected line: " << line << "\n  the run's lines:" << all;
                }
            }
            CheckHost();
            host_->ClearLogs();
        }
#if VRX_LEAK_CHECKS
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
    std::printf("allocation failures: %lld runs, %zu distinct failure points\n", static_cast<long long>(runs),
                points.size());
    EXPECT_GT(runs, 0);
}

TEST_F(FaultInjectionTest, EveryHostCreationRefusedInTurn) {
    int64_t runs = 0;
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(s.version));
        const std::vector<std::string> usual = RunOnce(s, 0);
        const int64_t asked = host_->CreationsAsked();
        const AllowedLines allowed(usual);
        for (int64_t m = 1; m <= asked; ++m) {
            SCOPED_TRACE("creation " + std::to_string(m) + " of " + std::to_string(asked) + " refused");
            const std::vector<std::string> lines = RunOnce(s, 0, m);
            ++runs;
            for (const std::string& line : lines) {
                if (!allowed.Allows(line)) ADD_FAILURE() << "unexpected line: " << line;
            }
            CheckHost();
            host_->ClearLogs();
        }
#if VRX_LEAK_CHECKS
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
    std::printf("host creations refused: %lld runs\n", static_cast<long long>(runs));
    EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace vrx
