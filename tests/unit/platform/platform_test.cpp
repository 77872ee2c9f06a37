// platform_test.cpp - the platform seam: debugger output, blocks, files, threads.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "unit/platform/debugger_capture.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vrx::platform {
namespace {

using vrx::test::CaptureDebuggerOutput;

// --- debugger output ---------------------------------------------------------

struct OutputCase {
    // Passed to SCOPED_TRACE, so a failed check inside the loop names its row.
    const char* name;
    std::string text;
};

// Each row is captured on its own, so the count of one also shows that 10000 characters are not
// split into pieces and that an empty text still arrives as one empty line.
TEST(PlatformDebuggerOutput, SendsEachCallAsOneLine) {
    static const OutputCase kCases[] = {
        {"plain", "VRX Debug: pathlen 12"},
        {"empty", ""},
        {"longer_than_a_line_buffer", std::string(10000, 'q')},
        {"utf8_passes_unchanged", "caf\xC3\xA9"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto lines = CaptureDebuggerOutput([&] { DebuggerOutput(c.text.c_str()); });
        // ASSERT stops the test here, because the next check reads lines[0], which does not exist
        // in an empty result.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.text);
    }
}

// Null differs from the empty text above: "" gives one empty line, null gives none.
TEST(PlatformDebuggerOutput, NullSendsNothing) {
    auto lines = CaptureDebuggerOutput([] {
        DebuggerOutput(nullptr);
        DebuggerOutputWide(nullptr);
    });
    EXPECT_TRUE(lines.empty());
}

// The text is plain ASCII, so the expected bytes are the same whichever code page renders it.
TEST(PlatformDebuggerOutput, WideTextArrivesAsOneLine) {
    auto lines = CaptureDebuggerOutput([] { DebuggerOutputWide(u"wide line"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "wide line");
}

#ifndef _WIN32
// The stand-in writes UTF-8; Windows' debugger output renders by its code page.
TEST(PlatformDebuggerOutput, WideTextBecomesUtf8OnPosix) {
    // Both calls share one capture, so their order and the one-line-per-call rule are checked
    // along with the bytes.
    auto lines = CaptureDebuggerOutput([] {
        // In a char16_t literal U+1F600 is stored as the pair D83D DE00. The two units must be
        // joined into one four-byte sequence, F0 9F 98 80, rather than converted one by one into
        // three bytes each.
        DebuggerOutputWide(u"\u00E9\U0001F600");  // LATIN SMALL LETTER E WITH ACUTE, GRINNING FACE
        // The hex escape ends at "z", which is no hex digit, so the units are 'a', D800, 'z'. The
        // lone surrogate becomes U+FFFD (EF BF BD), and the "z" after it must survive instead of
        // being taken as the missing half of the pair.
        DebuggerOutputWide(u"a\xD800z");          // lone high surrogate
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(lines[1], "a\xEF\xBF\xBDz");
}
#endif

// --- UTF-16 to UTF-8 -----------------------------------------------------------

struct Utf8Case {
    const char* name;
    std::u16string in;
    // The capacity given to the converter, in bytes and counting the terminating zero. It must not
    // exceed the 16 bytes of the test's buffer.
    size_t outSize;
    // The expected bytes without the terminating zero; their count is also the expected return
    // value.
    std::string out;
};

// Traced for "cut_before_whole_character": of 3 bytes, "a" takes one and the zero needs one, which
// leaves one for U+0283, a two-byte character. It is dropped whole, so the result is "a" and the
// return value 1. "fits_exactly" is the other side of that edge: two letters and the zero fill all
// 3 bytes.
TEST(PlatformUtf8FromUtf16, ConvertsAndStopsBeforeACharacterThatDoesNotFit) {
    static const Utf8Case kCases[] = {
        {"ascii", u"abc", 16, "abc"},
        {"two_byte", u"\u0283", 16, "\xCA\x83"},              // LATIN SMALL LETTER ESH
        {"three_byte_last", u"\uFFFF", 16, "\xEF\xBF\xBF"},
        {"pair", u"\U00010000", 16, "\xF0\x90\x80\x80"},       // LINEAR B SYLLABLE B008 A
        {"lone_low", u"\xDC00", 16, "\xEF\xBF\xBD"},
        {"high_then_end", u"x\xD83D", 16, "x\xEF\xBF\xBD"},
        {"fits_exactly", u"ab", 3, "ab"},
        {"cut_before_whole_character", u"a\u0283", 3, "a"},
        {"room_for_zero_only", u"abc", 1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char out[16];
        // The byte 0xFF does not occur in UTF-8, so whatever the converter writes beyond its
        // terminating zero shows up in the last loop.
        std::memset(out, 0xFF, sizeof(out));
        size_t written = Utf8FromUtf16(c.in.c_str(), out, c.outSize);
        EXPECT_EQ(written, c.out.size());
        EXPECT_EQ(std::string(out), c.out);
        // nothing past the terminating zero
        for (size_t i = c.out.size() + 1; i < sizeof(out); ++i) EXPECT_EQ(out[i], '\xFF') << i;
    }
}

// With size zero not even a terminator may be written, so the filler byte stays. A null source
// with room in the buffer does write the terminator, which lets a caller read the buffer as an
// empty string.
TEST(PlatformUtf8FromUtf16, SizeZeroWritesNothingAndNullIsEmpty) {
    char out[2] = {'\x55', '\x55'};
    EXPECT_EQ(Utf8FromUtf16(u"a", out, 0), 0u);
    EXPECT_EQ(out[0], '\x55');
    EXPECT_EQ(Utf8FromUtf16(nullptr, out, sizeof(out)), 0u);
    EXPECT_EQ(out[0], '\0');
}

// --- blocks --------------------------------------------------------------------

class PlatformBlocks : public ::testing::Test {
protected:
    // The hook's countdown outlives a test. A test that stops early at a failed ASSERT could leave
    // it armed, and an allocation in a later test would then fail without cause.
    void TearDown() override { FailAllocationAfterForTesting(0); }
};

// The sizes lie on both sides of the 16-byte alignment step: 15 and 16 must both be reported as
// asked, not rounded up, while each block still starts on a multiple of 16.
TEST_F(PlatformBlocks, FixedBlocksAreZeroedSizedAndAligned) {
    static const int64_t kSizes[] = {1, 15, 16, 4096, 100000};
    for (int64_t size : kSizes) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(AllocFixedZeroed(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(FixedBlockSize(block), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        for (int64_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
        // Fills the block to its full reported size, so that a block shorter than it claims is
        // overrun here, where a memory-checking build can report it.
        std::memset(block, 0xFF, static_cast<size_t>(size));
        FreeFixed(block);
    }
}

// FreeFixed has to accept null: the hook test below passes it array entries that were not filled.
TEST_F(PlatformBlocks, NoFixedBlockForSizeZeroOrLess) {
    EXPECT_EQ(AllocFixedZeroed(0), nullptr);
    EXPECT_EQ(AllocFixedZeroed(-1), nullptr);
    EXPECT_EQ(FixedBlockSize(nullptr), 0);
    FreeFixed(nullptr);
}

// A movable block is a handle; its bytes are reached through the pointer that LockMovable returns,
// and each lock here is paired with an unlock before the block is resized or freed.
TEST_F(PlatformBlocks, MovableBlockLocksResizesAndKeepsContent) {
    MovableBlock block = AllocMovable(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MovableBlockSize(block), 8);
    auto* bytes = static_cast<unsigned char*>(LockMovable(block));
    ASSERT_NE(bytes, nullptr);
    // Values from 1 to 8 leave no zero among them, so a grown block that was merely zeroed could
    // not pass for one that kept its content.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    UnlockMovable(block);

    // After a successful resize the test uses and frees the returned handle alone; the old one is
    // not touched again.
    MovableBlock grown = ReAllocMovable(block, 64);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(MovableBlockSize(grown), 64);
    // The pointer is fetched anew, since growing from 8 to 64 bytes may have moved the content.
    bytes = static_cast<unsigned char*>(LockMovable(grown));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], i + 1) << i;
    UnlockMovable(grown);
    FreeMovable(grown);
}

// Size zero gives a real handle here, unlike AllocFixedZeroed(0), which gives null. A negative
// size still fails, and resizing a null block does not act as a fresh allocation the way realloc
// does.
TEST_F(PlatformBlocks, MovableBlockOfSizeZeroExistsAndCanGrow) {
    MovableBlock block = AllocMovable(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MovableBlockSize(block), 0);
    MovableBlock grown = ReAllocMovable(block, 16);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(MovableBlockSize(grown), 16);
    FreeMovable(grown);
    EXPECT_EQ(AllocMovable(-1), nullptr);
    EXPECT_EQ(ReAllocMovable(nullptr, 16), nullptr);
}

struct FailCase {
    const char* name;
    // Counted from 1: the value 1 fails the very next allocation, the value 3 lets two through
    // first.
    int64_t failAfter;    // the hook's argument
    // One less than failAfter. It also bounds the index into the test's array of eight pointers,
    // so a new row must stay within that.
    int succeedingFirst;  // allocations expected to succeed before the failing one
};

// Traced for "third": the fixed block succeeds, the movable block succeeds, the third allocation
// returns null and the fourth succeeds again, because the hook turns itself off once it has fired.
TEST_F(PlatformBlocks, HookFailsTheNthAllocationOnce) {
    static const FailCase kCases[] = {
        {"next", 1, 0},
        {"third", 3, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FailAllocationAfterForTesting(c.failAfter);
        // Entries for the movable turns stay null, and the loop at the end passes them to
        // FreeFixed all the same.
        void* fixed[8] = {};
        int made = 0;
        for (; made < c.succeedingFirst; ++made) {
            // alternate the kinds: the hook counts both
            if (made % 2 == 0) {
                fixed[made] = AllocFixedZeroed(8);
                EXPECT_NE(fixed[made], nullptr);
            } else {
                MovableBlock movable = AllocMovable(8);
                EXPECT_NE(movable, nullptr);
                // Freeing between two allocations must not advance the countdown; if it did, the
                // failure would come at another call than the expected one.
                FreeMovable(movable);
            }
        }
        EXPECT_EQ(AllocFixedZeroed(8), nullptr);
        void* after = AllocFixedZeroed(8);
        EXPECT_NE(after, nullptr) << "the hook fails one allocation only";
        FreeFixed(after);
        for (void* block : fixed) FreeFixed(block);
    }
}

// As with realloc, a failed grow returns null and leaves the old block with the caller, who still
// has to free it. Code that stores the result over its sole handle would lose the block.
TEST_F(PlatformBlocks, FailedGrowLeavesTheMovableBlockValid) {
    MovableBlock block = AllocMovable(4);
    ASSERT_NE(block, nullptr);
    // Four bytes take the terminating zero along, which the string comparison after the failed
    // grow needs.
    std::memcpy(LockMovable(block), "abc", 4);
    UnlockMovable(block);
    // A resize counts as an allocation for the hook, so the next call is the one that fails.
    FailAllocationAfterForTesting(1);
    EXPECT_EQ(ReAllocMovable(block, 4096), nullptr);
    EXPECT_EQ(MovableBlockSize(block), 4);
    EXPECT_STREQ(static_cast<const char*>(LockMovable(block)), "abc");
    UnlockMovable(block);
    FreeMovable(block);
}

// Clearing a countdown that has not fired yet is what this fixture's TearDown relies on.
TEST_F(PlatformBlocks, HookZeroTurnsItOff) {
    FailAllocationAfterForTesting(1);
    FailAllocationAfterForTesting(0);
    void* block = AllocFixedZeroed(8);
    EXPECT_NE(block, nullptr);
    FreeFixed(block);
}

// --- files ---------------------------------------------------------------------

// A scratch folder of this test program's own, removed at the end.
class PlatformFiles : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of each other's folder. Tests
    // within one process use the same name in turn, since TearDown removes the folder after each.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vrx-platform-test-" + std::to_string(ProcessId()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // The overload taking an error code does not throw, so a folder that cannot be removed
        // does not fail a test whose checks have passed.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    static long ProcessId() {
#ifdef _WIN32
        return static_cast<long>(::_getpid());
#else
        return static_cast<long>(::getpid());
#endif
    }
    std::filesystem::path folder_;
};

// The file's bytes; `text` reads it as a text stream, which on Windows turns
// the "\r\n" a text-mode stream wrote back into "\n".
std::string ReadAll(const std::filesystem::path& path, bool text = false) {
    std::ifstream file(path, text ? std::ios::in : std::ios::in | std::ios::binary);
    // This marker is what the tables below expect for a file that does not exist; an empty file
    // gives "" instead, so the two outcomes stay apart.
    if (!file) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is closed when the function returns, so the bytes are in the file before the
    // caller opens it by another route.
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file << bytes;
}

// What a file looks like before and after one CreateFileWide.
enum class Before { kMissing, kHoldsKeep };

struct CreateCase {
    const char* name;
    Before before;
    uint32_t access;
    uint32_t disposition;
    bool opens;
    // Nothing is written through the handle, so any difference from "keep" comes from the open
    // alone.
    const char* after;  // the file's bytes afterwards, "<missing>" when there is none
};

// The same table holds for the real CreateFileW and the POSIX stand-in.
TEST_F(PlatformFiles, CreateFileWideKeepsToEachDisposition) {
    constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;
    static const CreateCase kCases[] = {
        {"create_new_makes_a_file", Before::kMissing, kGenericWrite, kCreateNew, true, ""},
        {"create_new_refuses_an_existing_one", Before::kHoldsKeep, kGenericWrite, kCreateNew, false, "keep"},
        {"create_always_makes_a_file", Before::kMissing, kGenericWrite, kCreateAlways, true, ""},
        {"create_always_empties_an_existing_one", Before::kHoldsKeep, kGenericWrite, kCreateAlways, true, ""},
        {"open_existing_opens_and_keeps", Before::kHoldsKeep, kGenericRead, kOpenExisting, true, "keep"},
        {"open_existing_makes_nothing", Before::kMissing, kGenericRead, kOpenExisting, false, "<missing>"},
        {"open_always_makes_a_file", Before::kMissing, kReadWrite, kOpenAlways, true, ""},
        {"open_always_keeps_an_existing_one", Before::kHoldsKeep, kReadWrite, kOpenAlways, true, "keep"},
        {"truncate_existing_empties", Before::kHoldsKeep, kGenericWrite, kTruncateExisting, true, ""},
        {"truncate_existing_makes_nothing", Before::kMissing, kGenericWrite, kTruncateExisting, false, "<missing>"},
        {"unknown_disposition", Before::kHoldsKeep, kGenericWrite, 0, false, "keep"},
    };
    // the name holds a character outside ASCII to show the path conversion
    const std::filesystem::path path = folder_ / std::filesystem::u8path("caf\xC3\xA9.txt");
    const std::u16string widePath = path.u16string();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Rows share one path, so whatever the previous row left is removed before this row's
        // starting state is set up.
        std::filesystem::remove(path);
        if (c.before == Before::kHoldsKeep) WriteAll(path, "keep");
        FileHandle file = CreateFileWide(widePath.c_str(), c.access, kFileShareRead, nullptr,
                                         c.disposition, kFileAttributeNormal, nullptr);
        // Failure is reported as InvalidFileHandle(), so the result is compared with that and not
        // with null.
        EXPECT_EQ(file != InvalidFileHandle(), c.opens);
        // The handle is closed before the next row: it was opened with read sharing only, and on
        // Windows a file open that way cannot be deleted.
        if (file != InvalidFileHandle()) {
            EXPECT_TRUE(CloseFileHandle(file));
        }
        EXPECT_EQ(ReadAll(path), c.after);
    }
    EXPECT_EQ(CreateFileWide(nullptr, kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr), InvalidFileHandle());
    EXPECT_FALSE(CloseFileHandle(InvalidFileHandle()));
}

struct ModeCase {
    const char* name;
    std::u16string mode;
    // True puts a file holding "keep" under the name before the open; false leaves the name free.
    bool exists;
    int32_t result;  // 0, or the errno value the open answers
    // The test writes nothing to the stream, so append and update modes must leave "keep" as it
    // is, while "w" modes leave an empty file.
    const char* after;
};

// The modes the C library takes; other modes end the process (below).
TEST_F(PlatformFiles, OpenWideFileAnswersAsWfopenS) {
    // The letters after the first may come in either order, as "rb+" and "r+b" show. An empty mode
    // is answered with EINVAL and leaves the file alone, unlike the unknown letters in the death
    // test below.
    static const ModeCase kCases[] = {
        {"read", u"rb", true, 0, "keep"},
        {"read_missing", u"rb", false, ENOENT, "<missing>"},
        {"write_makes_and_empties", u"wb", true, 0, ""},
        {"write_makes_a_file", u"w", false, 0, ""},
        {"append", u"ab", true, 0, "keep"},
        {"read_and_update", u"rb+", true, 0, "keep"},
        {"plus_before_b", u"r+b", true, 0, "keep"},
        {"text_mode", u"rt", true, 0, "keep"},
        {"text_update", u"rt+", true, 0, "keep"},
        {"append_text", u"at", true, 0, "keep"},
        {"empty_mode", u"", true, EINVAL, "keep"},
    };
    const std::filesystem::path path = folder_ / std::filesystem::u8path("caf\xC3\xA9.txt");
    const std::u16string widePath = path.u16string();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.exists) WriteAll(path, "keep");
        WideOpenResult open = OpenWideFile(widePath.c_str(), c.mode.c_str());
        EXPECT_EQ(open.result, c.result);
        // The stream and the result must agree: a stream exactly when the result is 0.
        EXPECT_EQ(open.stream != nullptr, c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(open.error, c.result) << "errno tells the same";
        }
        if (open.stream != nullptr) std::fclose(open.stream);
        EXPECT_EQ(ReadAll(path), c.after);
    }
    // A null name, an empty name and a null mode are each answered with EINVAL and no stream, and
    // the process goes on.
    WideOpenResult open = OpenWideFile(nullptr, u"rb");
    EXPECT_EQ(open.stream, nullptr);
    EXPECT_EQ(open.result, EINVAL);
    open = OpenWideFile(u"", u"wb");
    EXPECT_EQ(open.stream, nullptr);
    EXPECT_EQ(open.result, EINVAL);
    open = OpenWideFile(widePath.c_str(), nullptr);
    EXPECT_EQ(open.stream, nullptr);
    EXPECT_EQ(open.result, EINVAL);
}

// The long-path prefix takes a path literally, on Windows and in the
// stand-in: absolute paths behind it open, relative ones name no file.
struct PrefixCase {
    const char* name;
    bool prefixed;
    bool absolute;
    bool opens;
};

TEST_F(PlatformFiles, PrefixedPathsAreTakenLiterally) {
    static const PrefixCase kCases[] = {
        {"absolute_behind_the_prefix", true, true, true},
        {"relative_behind_the_prefix", true, false, false},
        {"absolute_without_prefix", false, true, true},
        {"relative_without_prefix", false, false, true},
    };
    WriteAll(folder_ / "plain.txt", "keep");
    const std::filesystem::path before = std::filesystem::current_path();
    // With the scratch folder as current folder, "plain.txt" can be found by its bare name. The
    // relative row behind the prefix therefore fails because of the prefix, not because the file
    // is absent.
    std::filesystem::current_path(folder_);
    // The loop uses EXPECT throughout, so a failed check does not skip restoring the current
    // folder below.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string path = c.absolute ? (folder_ / "plain.txt").u16string() : u"plain.txt";
        if (c.prefixed) path = u"\\\\?\\" + path;
        WideOpenResult open = OpenWideFile(path.c_str(), u"rb");
        EXPECT_EQ(open.stream != nullptr, c.opens) << open.result;
        if (open.stream != nullptr) std::fclose(open.stream);
        FileHandle file = CreateFileWide(path.c_str(), kGenericRead, kFileShareRead, nullptr,
                                         kOpenExisting, kFileAttributeNormal, nullptr);
        EXPECT_EQ(file != InvalidFileHandle(), c.opens);
        if (file != InvalidFileHandle()) CloseFileHandle(file);
    }
    // The current folder belongs to the whole process. It is restored before TearDown, which on
    // Windows could not remove a folder still in use as the current one.
    std::filesystem::current_path(before);
}

// Tries an ordinary size and the smallest accepted one; a null stream is answered with false.
TEST_F(PlatformFiles, SetFullBufferingTakesAStreamOnly) {
    const std::u16string path = (folder_ / "buffered.txt").u16string();
    for (size_t size : {size_t{4096}, static_cast<size_t>(kSmallestStreamBuffer)}) {
        SCOPED_TRACE(size);
        WideOpenResult open = OpenWideFile(path.c_str(), u"wb");
        ASSERT_NE(open.stream, nullptr);
        // The C library wants the buffer set after the open and before the first read or write,
        // hence the place of this call.
        EXPECT_TRUE(SetFullBuffering(open.stream, size));
        std::fputs("buffered", open.stream);
        // Closing flushes the buffer; until then the text may not have reached the file that
        // ReadAll opens.
        std::fclose(open.stream);
        EXPECT_EQ(ReadAll(folder_ / "buffered.txt"), "buffered");
    }
    EXPECT_FALSE(SetFullBuffering(nullptr, 4096));
}

#ifndef _WIN32
// Where the Windows C library hands an argument to its invalid-parameter
// handler, the stand-in ends the process as that handler does, so that a
// caller passing it fails here as it would on Windows (where wine only logs
// it, and passes a later letter over).
TEST_F(PlatformFiles, TheStandInEndsTheProcessWhereTheCLibraryWould) {
    const std::u16string path = (folder_ / "keep.txt").u16string();
    WriteAll(folder_ / "keep.txt", "keep");
    struct DeathCase {
        const char* name;
        std::u16string mode;
        const char* line;
    };
    const DeathCase kModes[] = {
        {"first_letter_unknown", u"qb", "_wfopen_s: mode \"qb\""},
        {"exclusive", u"wx", "_wfopen_s: mode \"wx\""},
        {"later_letter_unknown", u"rbq", "_wfopen_s: mode \"rbq\""},
        {"b_twice", u"rbb", "_wfopen_s: mode \"rbb\""},
        {"b_and_t", u"rbt", "_wfopen_s: mode \"rbt\""},
        {"trailing_blank", u"r ", "_wfopen_s: mode \"r \""},
        {"leading_blank", u" r", "_wfopen_s: mode \" r\""},
        {"capital", u"W", "_wfopen_s: mode \"W\""},
        {"commit_letter", u"rc", "_wfopen_s: mode \"rc\""},
    };
    for (const auto& c : kModes) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the test itself goes on. The file on disk is
        // shared, however, and an open that emptied it before ending the child would show in the
        // check after the loop.
        EXPECT_DEATH((void)OpenWideFile(path.c_str(), c.mode.c_str()), std::string("invalid parameter: ") + c.line);
    }
    EXPECT_EQ(ReadAll(folder_ / "keep.txt"), "keep") << "nothing was emptied";
    // Sizes from both ends: 0 and 1 are too small, and 1 << 31 is 2147483648, one more than the
    // largest 32-bit signed integer.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 31, SIZE_MAX}) {
        SCOPED_TRACE(size);
        WideOpenResult open = OpenWideFile(path.c_str(), u"rb");
        ASSERT_NE(open.stream, nullptr);
        EXPECT_DEATH(SetFullBuffering(open.stream, size), "invalid parameter: setvbuf: size " + std::to_string(size));
        // The process that ended was the child; the stream opened here is still open in this one.
        std::fclose(open.stream);
    }
}
#endif

// Follows one file through its life: "w" creates it, "a" adds behind the first line, and a second
// "w" empties it. The file exists when "r" is tried, so that null means the mode is refused, not
// that the file is missing.
TEST_F(PlatformFiles, OpenRegularFileStreamWritesAndAppends) {
    std::string path = (folder_ / "regular.txt").string();
    std::FILE* file = OpenRegularFileStream(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("one\n", file);
    std::fclose(file);
    file = OpenRegularFileStream(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fputs("two\n", file);
    std::fclose(file);
    EXPECT_EQ(ReadAll(path, true), "one\ntwo\n");
    file = OpenRegularFileStream(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(ReadAll(path), "") << "\"w\" empties the file";
    EXPECT_EQ(OpenRegularFileStream(path.c_str(), "r"), nullptr);
    EXPECT_EQ(OpenRegularFileStream(nullptr, "w"), nullptr);
}

#ifndef _WIN32
TEST_F(PlatformFiles, OpenRegularFileStreamMakesOwnerOnlyFiles) {
    std::string path = (folder_ / "private.txt").string();
    std::FILE* file = OpenRegularFileStream(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // With a usual umask of 022, a file created by plain fopen would come out as 0644 and fail
    // here.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What someone else may have planted under the name before the open.
enum class Planted { kSymlinkToFile, kDanglingSymlink, kFifo, kDirectory, kSecondHardLink };

struct PlantedCase {
    const char* name;
    Planted planted;
};

// Each row puts something under the name and expects both modes to give null, with the file behind
// it still holding "keep" and the target of the dangling link not created.
TEST_F(PlatformFiles, OpenRegularFileStreamRefusesWhatIsNotOurPlainFile) {
    static const PlantedCase kCases[] = {
        {"symlink_to_file", Planted::kSymlinkToFile},
        {"dangling_symlink", Planted::kDanglingSymlink},
        {"fifo_without_reader", Planted::kFifo},
        {"directory", Planted::kDirectory},
        {"second_hard_link", Planted::kSecondHardLink},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path victim = folder_ / "victim.txt";
        std::filesystem::path name = folder_ / "planted.txt";
        // The name may hold a folder from a run that stopped early, and remove_all takes that too.
        // For a symbolic link it removes the link and not the target.
        std::filesystem::remove_all(name);
        std::filesystem::remove(victim);
        {
            std::FILE* v = std::fopen(victim.c_str(), "w");
            ASSERT_NE(v, nullptr);
            std::fputs("keep", v);
            std::fclose(v);
        }
        std::filesystem::path dangling = folder_ / "not-there.txt";
        switch (c.planted) {
            case Planted::kSymlinkToFile: ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0); break;
            case Planted::kDanglingSymlink: ASSERT_EQ(::symlink(dangling.c_str(), name.c_str()), 0); break;
            // A FIFO without a reader blocks an ordinary open for writing, so this row would hang
            // if the open waited.
            case Planted::kFifo: ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); break;
            case Planted::kDirectory: ASSERT_TRUE(std::filesystem::create_directory(name)); break;
            // A hard link is a regular file by its type; what sets it apart is a link count of 2.
            case Planted::kSecondHardLink: ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0); break;
        }
        for (const char* mode : {"w", "a"}) {
            SCOPED_TRACE(mode);
            std::FILE* file = OpenRegularFileStream(name.c_str(), mode);
            EXPECT_EQ(file, nullptr);
            if (file != nullptr) std::fclose(file);
            EXPECT_EQ(ReadAll(victim), "keep");
            EXPECT_FALSE(std::filesystem::exists(dangling));
        }
        std::filesystem::remove_all(name);
    }
}

// A folder on the way to the file may be a link someone planted too: the
// file is opened in the folder the path names, never through a link to
// another one.
TEST_F(PlatformFiles, OpenRegularFileStreamDoesNotGoThroughALinkedFolder) {
    const std::filesystem::path elsewhere = folder_ / "elsewhere";
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder_ / "linked").c_str()), 0);
    for (const char* mode : {"w", "a"}) {
        SCOPED_TRACE(mode);
        // No debug.txt exists on either side, so the refusal can come only from the linked folder
        // on the way.
        std::FILE* file = OpenRegularFileStream((folder_ / "linked" / "debug.txt").c_str(), mode);
        EXPECT_EQ(file, nullptr);
        if (file != nullptr) std::fclose(file);
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "debug.txt"));
    }
    // a name without a folder opens in the current one
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    std::FILE* here = OpenRegularFileStream("here.txt", "w");
    EXPECT_NE(here, nullptr);
    if (here != nullptr) std::fclose(here);
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "here.txt"));
}
#else
// What someone else may have planted under the name before the open, as far
// as this system lets a test plant it: a folder, a second hard link, and a
// symbolic link where the system allows one.
TEST_F(PlatformFiles, OpenRegularFileStreamRefusesWhatIsNotOurPlainFileOnWindows) {
    const std::filesystem::path victim = folder_ / "victim.txt";
    for (const char* planted : {"directory", "second_hard_link", "symbolic_link"}) {
        SCOPED_TRACE(planted);
        const std::filesystem::path name = folder_ / "planted.txt";
        std::filesystem::remove_all(name);
        {
            std::FILE* v = std::fopen(victim.string().c_str(), "w");
            ASSERT_NE(v, nullptr);
            std::fputs("keep", v);
            std::fclose(v);
        }
        const std::string planted_ = planted;
        if (planted_ == "directory") {
            ASSERT_TRUE(std::filesystem::create_directory(name));
        } else if (planted_ == "second_hard_link") {
            // The first argument is the new name, the second the existing file.
            ASSERT_TRUE(CreateHardLinkA(name.string().c_str(), victim.string().c_str(), nullptr));
        } else if (!CreateSymbolicLinkA(name.string().c_str(), victim.string().c_str(), 0)) {
            // This also skips the clean-up at the end of the loop; TearDown removes the whole
            // folder, victim included.
            continue;  // no symbolic links for this user here
        }
        for (const char* mode : {"w", "a"}) {
            SCOPED_TRACE(mode);
            std::FILE* file = OpenRegularFileStream(name.string().c_str(), mode);
            // Windows reports a symbolic link opened as itself as a reparse
            // point, which is refused; wine opens its links as plain files
            // of their own without following them. Either way the file the
            // link names is never reached.
            if (planted_ != "symbolic_link") {
                EXPECT_EQ(file, nullptr);
            }
            if (file != nullptr) {
                // Where an open does succeed, this text would land in the victim if the link had
                // been followed, and the comparison below would then fail.
                std::fputs("planted", file);
                std::fclose(file);
            }
            EXPECT_EQ(ReadAll(victim), "keep");
        }
        std::filesystem::remove_all(name);
        std::filesystem::remove(victim);
    }
}
#endif

// --- threads -------------------------------------------------------------------

TEST(PlatformThreads, IdIsStablePerThreadAndDiffersBetweenThreads) {
    uint64_t here = CurrentThreadId();
    EXPECT_EQ(CurrentThreadId(), here);
    // Starting from zero, the first check below shows both that the thread stored its id and that
    // the id is not zero.
    uint64_t there = 0;
    std::thread other([&] { there = CurrentThreadId(); });
    // The join orders the other thread's write before the reads below; without it they would race.
    other.join();
    EXPECT_NE(there, 0u);
    // This thread was alive the whole time the other ran, so the system could not have given both
    // the same id by reuse.
    EXPECT_NE(there, here);
}

}  // namespace
}  // namespace vrx::platform
