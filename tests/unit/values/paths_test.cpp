// paths_test.cpp - path texts, their copies and the files opened and created
// by path string and folder item, against the stand-in host and real files.
//
// Files live in a scratch folder of the test's own. Long paths are real:
// under wine the Windows calls see them, prefix and all.
#include "values/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "standin_host_testing.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <stdio_ext.h>
#include <unistd.h>
#endif

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;
namespace fs = std::filesystem;

constexpr uint32_t kUTF8 = standin::kEncodingUTF8;

std::string Line(const std::string& text) { return kDebugPrefix + text; }

// The line a refused path gives from `routine`, with the log on or off.
std::string RefusalLine(const char* routine, const std::string& why) {
    return Line(std::string("Error: ") + routine + ": path refused, " + why);
}

std::string Pointer(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

std::string Utf8(const std::u16string& text) {
    char out[4096];
    platform::Utf8FromUtf16(text.c_str(), out, sizeof out);
    return out;
}

// Expected lines; one that ends in '*' stands for every line that begins
// with what comes before the '*' (an error number that the open leaves as
// it finds it, say).
::testing::AssertionResult LinesMatch(const std::vector<std::string>& expected,
                                      const std::vector<std::string>& actual) {
    bool same = expected.size() == actual.size();
    for (size_t i = 0; same && i < expected.size(); ++i) {
        const std::string& e = expected[i];
        same = !e.empty() && e.back() == '*' ? actual[i].compare(0, e.size() - 1, e, 0, e.size() - 1) == 0
                                             : actual[i] == e;
    }
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "expected lines:\n";
    for (const auto& e : expected) failure << "  " << e << "\n";
    failure << "written:\n";
    for (const auto& a : actual) failure << "  " << a << "\n";
    return failure;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file << bytes;
}

// The text of a zero-terminated block, and whether every byte behind it to
// the block's end is zero; the block is given back.
template <class Unit>
::testing::AssertionResult TakeBlock(Unit* block, const std::basic_string<Unit>& text) {
    if (block == nullptr) return ::testing::AssertionFailure() << "no block";
    const int64_t expectedSize = static_cast<int64_t>(text.size() * sizeof(Unit)) + 8;
    const int64_t size = BlockSize(block);
    const bool sameText = std::basic_string<Unit>(block, text.size()) == text;
    bool zeroTail = size == expectedSize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    for (int64_t i = static_cast<int64_t>(text.size() * sizeof(Unit)); zeroTail && i < size; ++i)
        zeroTail = bytes[i] == 0;
    FreeBlock(block);
    if (sameText && zeroTail) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (sameText ? "" : "other text; ") << "block of " << size
                                         << " bytes, " << expectedSize << " expected, zero tail "
                                         << zeroTail;
}

// Files are named by a path string or by a folder item; most cases run with both.
enum class Source { kPathString, kFolderItem };
const Source kSources[] = {Source::kPathString, Source::kFolderItem};

const char* NameOf(Source source) { return source == Source::kPathString ? "path_string" : "folder_item"; }

// One source: a folder item or a path string, the other none.
struct Named {
    HostObject folderItem = nullptr;
    HostString pathString = nullptr;
};

char16_t* CopyUTF16(const Named& n) {
    return n.folderItem != nullptr ? CopyPathUTF16(n.folderItem) : CopyPathUTF16(n.pathString);
}
char32_t* CopyUTF32(const Named& n) {
    return n.folderItem != nullptr ? CopyPathUTF32(n.folderItem) : CopyPathUTF32(n.pathString);
}
char* CopyUTF8(const Named& n) {
    return n.folderItem != nullptr ? CopyPathUTF8(n.folderItem) : CopyPathUTF8(n.pathString);
}
char* CopyBytes0500(const Named& n) {
    return n.folderItem != nullptr ? CopyPathBytes0500(n.folderItem) : CopyPathBytes0500(n.pathString);
}
Path* NewPathOf(const Named& n) { return n.folderItem != nullptr ? NewPath(n.folderItem) : NewPath(n.pathString); }
std::FILE* Open(const Named& n, int64_t bufferSize, const char* mode) {
    return n.folderItem != nullptr ? OpenFolderItemFile(n.folderItem, bufferSize, mode)
                                   : OpenPathFile(n.pathString, bufferSize, mode);
}
// The line a Path writes when it makes its UTF-16 text.
std::string TextLine(const Named& n) {
    return Line(n.folderItem != nullptr ? "UnixFilePathUTF16 file..." : "UnixFilePathUTF16 path...");
}

struct FreePath {
    void operator()(Path* path) const noexcept { FreePathChain(path); }
};
using HeapPath = std::unique_ptr<Path, FreePath>;

class PathsTest : public test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        StartHost(standin::HostOptions());
        folder_ = fs::temp_directory_path() / ("vrx-paths-test-" + std::to_string(ProcessId()));
        RemoveFolder();
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        RemoveFolder();
        HostTest::TearDown();
    }
    // The folder and everything in it. The Windows C++ library's remove_all
    // does not reach below 260 units, so there the tree goes by hand, through
    // the prefix.
    void RemoveFolder() {
#ifdef _WIN32
        RemoveTree(L"\\\\?\\" + folder_.wstring());
#else
        fs::remove_all(folder_);
#endif
    }
#ifdef _WIN32
    static void RemoveTree(const std::wstring& path) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(path + L"\\" + name);
                } else {
                    DeleteFileW((path + L"\\" + name).c_str());
                }
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }
#endif
    static long ProcessId() {
#ifdef _WIN32
        return static_cast<long>(::_getpid());
#else
        return static_cast<long>(::getpid());
#endif
    }

    // A host string held by the host; the plugin's references are its own.
    HostString String(const std::string& bytes, uint32_t encoding = kUTF8) {
        return static_cast<HostString>(host_->NewString(bytes, encoding).handle);
    }
    HostString PathString(const fs::path& path) { return String(path.u8string()); }
    // A path string, or a folder item for that path, held by the host.
    Named Name(Source source, const std::string& bytes, uint32_t encoding = kUTF8) {
        Named named;
        if (source == Source::kFolderItem) {
            named.folderItem = static_cast<HostObject>(host_->NewFolderItem(bytes, encoding).handle);
        } else {
            named.pathString = String(bytes, encoding);
        }
        return named;
    }
    Named NameFile(Source source, const fs::path& path) { return Name(source, path.u8string()); }

    // The debug lines `action` writes with the log on, the switch's own
    // line left out; the log is off again afterwards.
    static std::vector<std::string> Logged(const std::function<void()>& action) {
        auto lines = CaptureDebuggerOutput([&] {
            SetDebugging(1);
            action();
            SetDebugging(0);
        });
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    // A path of exactly `units` UTF-16 units (up to about 500) inside the
    // folder: a folder, made here, of at most 200 units, and a file name.
    fs::path PathOfUnits(size_t units) {
        fs::path path = folder_;
        size_t left = units - path.u16string().size() - 1;
        if (left > 200) {
            path /= std::string(left - 201 < 200 ? left - 201 : 200, 'd');
            fs::create_directories(path);
            left = units - path.u16string().size() - 1;
        }
        return path / std::string(left, 'f');
    }

    fs::path folder_;
};

// --- copies and Path texts ------------------------------------------------------

struct TextCase {
    const char* name;
    std::string bytes;
    uint32_t encoding;
    std::u16string utf16;
    std::u32string utf32;
    std::string utf8;
    const char* bytes0500;  // none: 0x0500 has no byte for one of the characters
};

// The line of a text that 0x0500 cannot hold, from `routine`.
std::string No0500Line(const char* routine) {
    return RefusalLine(routine, "encoding 0x0500 has no byte for the character at unit 1");
}

const TextCase kTextCases[] = {
    {"ascii", "C:\\Temp\\a.txt", kUTF8, u"C:\\Temp\\a.txt", U"C:\\Temp\\a.txt", "C:\\Temp\\a.txt",
     "C:\\Temp\\a.txt"},
    // LATIN SMALL LETTER E WITH ACUTE
    {"two_byte_utf8", "/caf\xC3\xA9", kUTF8, u"/caf\u00E9", U"/caf\u00E9", "/caf\xC3\xA9", "/caf\xE9"},
    // GRINNING FACE: a surrogate pair; 0x0500 cannot hold it, and "/?" would
    // name another file
    {"astral_utf8", "/\xF0\x9F\x98\x80", kUTF8, u"/\U0001F600", U"/\U0001F600", "/\xF0\x9F\x98\x80", nullptr},
    // EURO SIGN from a Windows-1252 source
    {"windows_1252_source", "/\x80", standin::kEncodingWindows1252, u"/\u20AC", U"/\u20AC", "/\xE2\x82\xAC",
     "/\x80"},
    {"utf16_source", std::string("/\0\xE9\0", 4), standin::kEncodingUTF16, u"/\u00E9", U"/\u00E9",
     "/\xC3\xA9", "/\xE9"},
    {"no_text", "", kUTF8, u"", U"", "", ""},
};

TEST_F(PathsTest, CopyRoutinesGiveTheTextInABlockOfItsOwn) {
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kTextCases) {
            SCOPED_TRACE(c.name);
            const Named path = Name(source, c.bytes, c.encoding);
            EXPECT_TRUE(TakeBlock(CopyUTF16(path), c.utf16));
            EXPECT_TRUE(TakeBlock(CopyUTF32(path), c.utf32));
            EXPECT_TRUE(TakeBlock(CopyUTF8(path), c.utf8));
            if (c.bytes0500 != nullptr) {
                EXPECT_TRUE(TakeBlock(CopyBytes0500(path), std::string(c.bytes0500)));
            } else {
                char* none = nullptr;
                auto lines = CaptureDebuggerOutput([&] { none = CopyBytes0500(path); });
                EXPECT_EQ(none, nullptr);
                FreeBlock(none);
                EXPECT_TRUE(LinesMatch({No0500Line("CopyPathBytes0500")}, lines));
            }
            EXPECT_TRUE(standin::LedgerIsClean(*host_));
        }
    }
}

TEST_F(PathsTest, CopyRoutinesGiveNoneForNoneOrWithoutABlock) {
    // a folder item the plugin made has no path
    HostObject noPath = PluginNewInstance("FolderItem");
    ASSERT_NE(noPath, nullptr);
    // Named{} reaches the path string members with none
    for (const Named& none : {Named{}, Named{noPath, nullptr}}) {
        SCOPED_TRACE(none.folderItem == nullptr ? "none" : "folder_item_without_a_path");
        EXPECT_EQ(CopyUTF16(none), nullptr);
        EXPECT_EQ(CopyUTF32(none), nullptr);
        EXPECT_EQ(CopyUTF8(none), nullptr);
        EXPECT_EQ(CopyBytes0500(none), nullptr);
        EXPECT_EQ(FolderItemPath(none.folderItem), nullptr);
    }
    // and the folder item members with none
    EXPECT_EQ(CopyPathUTF16(HostObject{}), nullptr);
    EXPECT_EQ(CopyPathUTF32(HostObject{}), nullptr);
    EXPECT_EQ(CopyPathUTF8(HostObject{}), nullptr);
    EXPECT_EQ(CopyPathBytes0500(HostObject{}), nullptr);
    REALUnlockObject(noPath);
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        // ASCII text shares the host's bytes: the copy's block is the only one
        platform::FailAllocationAfterForTesting(1);
        EXPECT_EQ(CopyUTF8(Name(source, "/a.txt")), nullptr);
        EXPECT_TRUE(standin::LedgerIsClean(*host_));
    }
}

TEST_F(PathsTest, FolderItemPathIsANewStringOfTheCallers) {
    HostString path = FolderItemPath(static_cast<HostObject>(host_->NewFolderItem("/f\xC3\xA9").handle));
    EXPECT_TRUE(TakeString(path, "/f\xC3\xA9", kUTF8));
}

TEST_F(PathsTest, PathTextsAreComputedOnceAndKept) {
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kTextCases) {
            SCOPED_TRACE(c.name);
            const Named named = Name(source, c.bytes, c.encoding);
            HeapPath path(NewPathOf(named));
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(path->FolderItem(), named.folderItem);
            EXPECT_EQ(path->PathString(), named.pathString);
            const char16_t* utf16 = nullptr;
            auto first = Logged([&] { utf16 = path->UnixFilePathUTF16(); });
            // the reader's own lines may follow
            ASSERT_FALSE(first.empty());
            EXPECT_EQ(first[0], TextLine(named));
            ASSERT_NE(utf16, nullptr);
            EXPECT_EQ(std::u16string(utf16), c.utf16);
            EXPECT_EQ(path->UnixFilePathUTF16Length(), static_cast<int64_t>(c.utf16.size()));
            const char32_t* utf32 = path->UnixFilePathUTF32();
            const char* utf8 = path->UnixFilePathUTF8();
            const char* bytes0500 = nullptr;
            auto refusal = CaptureDebuggerOutput([&] { bytes0500 = path->UnixFilePathBytes0500(); });
            ASSERT_NE(utf32, nullptr);
            ASSERT_NE(utf8, nullptr);
            EXPECT_EQ(std::u32string(utf32), c.utf32);
            EXPECT_EQ(std::string(utf8), c.utf8);
            if (c.bytes0500 != nullptr) {
                ASSERT_NE(bytes0500, nullptr);
                EXPECT_EQ(std::string(bytes0500), c.bytes0500);
                EXPECT_TRUE(refusal.empty());
            } else {
                EXPECT_EQ(bytes0500, nullptr);
                EXPECT_TRUE(LinesMatch({No0500Line("UnixFilePathBytes0500")}, refusal));
            }

            // asked again: the same texts, and no line but the refusal of a
            // text that came out none, which is tried again
            auto again = Logged([&] {
                EXPECT_EQ(path->UnixFilePathUTF16(), utf16);
                EXPECT_EQ(path->UnixFilePathUTF32(), utf32);
                EXPECT_EQ(path->UnixFilePathUTF8(), utf8);
                EXPECT_EQ(path->UnixFilePathBytes0500(), bytes0500);
            });
            EXPECT_EQ(again, refusal);
        }
    }
}

TEST_F(PathsTest, PathTextsOfNoneAreNoneAndAskedForAgain) {
    Path none(HostString{});
    auto lines = Logged([&] {
        EXPECT_EQ(none.UnixFilePathUTF16(), nullptr);
        EXPECT_EQ(none.UnixFilePathUTF16(), nullptr);
    });
    EXPECT_TRUE(LinesMatch({Line("UnixFilePathUTF16 path..."), Line("UnixFilePathUTF16 path...")}, lines));
    EXPECT_EQ(none.UnixFilePathUTF16Length(), 0);
    EXPECT_EQ(none.UnixFilePathUTF32(), nullptr);
    EXPECT_EQ(none.UnixFilePathUTF8(), nullptr);
    EXPECT_EQ(none.UnixFilePathBytes0500(), nullptr);

    // a folder item without a path: none, and its line, on every request
    HostObject noPath = PluginNewInstance("FolderItem");
    {
        Path item(noPath);
        lines = Logged([&] {
            EXPECT_EQ(item.UnixFilePathUTF16(), nullptr);
            EXPECT_EQ(item.UnixFilePathUTF16(), nullptr);
            EXPECT_EQ(item.UnixFilePathBytes0500(), nullptr);
            EXPECT_EQ(item.UnixFilePathBytes0500(), nullptr);
        });
        EXPECT_TRUE(
            LinesMatch({Line("UnixFilePathUTF16 file..."), Line("UnixFilePathUTF16 file...")}, lines));
        EXPECT_EQ(item.UnixFilePathUTF32(), nullptr);
        EXPECT_EQ(item.UnixFilePathUTF8(), nullptr);
    }
    REALUnlockObject(noPath);
    Path noItem(HostObject{});
    EXPECT_EQ(noItem.UnixFilePathUTF16(), nullptr);
    EXPECT_EQ(noItem.UnixFilePathBytes0500(), nullptr);

    // a text that came out none for want of memory is made on the next request
    Path path(String("/abc"));
    platform::FailAllocationAfterForTesting(2);  // the widened ASCII view, then the copy
    lines = Logged([&] {
        EXPECT_EQ(path.UnixFilePathUTF16(), nullptr);
        const char16_t* text = path.UnixFilePathUTF16();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), u"/abc");
        EXPECT_EQ(path.UnixFilePathUTF16(), text);
    });
    EXPECT_TRUE(LinesMatch({Line("UnixFilePathUTF16 path..."), Line("UnixFilePathUTF16 path...")}, lines));
}

// --- paths that do not name one file whole -----------------------------------------

// A text of 16- or 32-bit units as the host holds it: little-endian, the
// order of every target.
template <class Unit>
std::string UnitBytes(const std::basic_string<Unit>& units) {
    std::string bytes;
    for (Unit unit : units) {
        for (size_t k = 0; k < sizeof(Unit); ++k)
            bytes.push_back(static_cast<char>((static_cast<uint32_t>(unit) >> (8 * k)) & 0xFF));
    }
    return bytes;
}

std::string Printed(const char* format, long long value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The routines that give a path's texts, in the order the cases call them.
const char* const kTextRoutines[] = {"CopyPathUTF16",     "CopyPathUTF32",     "CopyPathUTF8",
                                     "CopyPathBytes0500", "UnixFilePathUTF16", "UnixFilePathUTF32",
                                     "UnixFilePathUTF8",  "UnixFilePathBytes0500"};

// Gives the block back; true when there was none.
bool NoBlock(void* block) {
    FreeBlock(block);
    return block == nullptr;
}

// Each of the eight texts of `named` (four copies, then a Path's four), each
// expected none or not as `refused` says; the lines they wrote.
std::vector<std::string> AskEveryText(const Named& named, const bool (&refused)[4]) {
    return CaptureDebuggerOutput([&] {
        EXPECT_EQ(NoBlock(CopyUTF16(named)), refused[0]);
        EXPECT_EQ(NoBlock(CopyUTF32(named)), refused[1]);
        EXPECT_EQ(NoBlock(CopyUTF8(named)), refused[2]);
        EXPECT_EQ(NoBlock(CopyBytes0500(named)), refused[3]);
        HeapPath path(NewPathOf(named));
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->UnixFilePathUTF16() == nullptr, refused[0]);
        EXPECT_EQ(path->UnixFilePathUTF32() == nullptr, refused[1]);
        EXPECT_EQ(path->UnixFilePathUTF8() == nullptr, refused[2]);
        EXPECT_EQ(path->UnixFilePathBytes0500() == nullptr, refused[3]);
    });
}

struct UnconvertibleCase {
    const char* name;
    uint32_t encoding;
    std::string tail;  // behind the folder: bytes, or UTF-16 or UTF-32 units as bytes
    int64_t at;        // the unit of the tail where the fault lies
    const char* why;   // the reason the line gives, %lld for that unit of the whole path
};

// A path string the library cannot turn whole into each of its texts names
// one file in one text and another, or none, in the next: each text of it is
// refused, with a line naming the routine, written with the log off too; an
// open for writing makes no file.
TEST_F(PathsTest, PathsThatCannotBeConvertedWholeAreRefusedByEveryText) {
    constexpr uint32_t k1252 = standin::kEncodingWindows1252;
    constexpr uint32_t kUTF16 = standin::kEncodingUTF16;
    constexpr uint32_t kUTF32 = standin::kEncodingUTF32;
    const char* kNotUTF8 = "not valid UTF-8 at unit %lld";
    const char* kZero = "a zero unit at unit %lld, before its end";
    const char* kUnpaired = "an unpaired surrogate at unit %lld";
    const char* kNoCharacter = "no character at unit %lld";
    const UnconvertibleCase kCases[] = {
        {"stray_byte", kUTF8, "upload.sh\xFF.txt", 9, kNotUTF8},
        {"overlong_slashes", kUTF8, "name\xC0\xAF..\xC0\xAF..\xC0\xAFx", 4, kNotUTF8},
        {"encoded_surrogate", kUTF8, "a\xED\xA0\x80.txt", 1, kNotUTF8},
        {"cut_short_at_the_end", kUTF8, "a.txt\xE2\x82", 5, kNotUTF8},
        {"zero_byte", kUTF8, std::string("keep.sh\0.txt", 12), 7, kZero},
        // the UTF-8 decoders drop U+FEFF and U+FFFE: the UTF-16 text would lack them
        {"byte_order_mark", kUTF8, "a\xEF\xBB\xBF.txt", 1,
         "U+FEFF at unit %lld, which the converters drop or take for a byte-order mark"},
        {"reversed_mark", kUTF8, "a\xEF\xBF\xBE.txt", 1,
         "U+FFFE at unit %lld, which the converters drop or take for a byte-order mark"},
        {"utf16_unpaired_high", kUTF16, UnitBytes(std::u16string(u"a\xD800.txt")), 1, kUnpaired},
        {"utf16_unpaired_low", kUTF16, UnitBytes(std::u16string(u"a\xDC00.txt")), 1, kUnpaired},
        {"utf16_zero_unit", kUTF16, UnitBytes(std::u16string(u"keep.sh\0.txt", 12)), 7, kZero},
        {"utf32_surrogate", kUTF32, UnitBytes(std::u32string(U"a") + char32_t(0xD800) + U".txt"), 1, kNoCharacter},
        {"utf32_beyond_unicode", kUTF32, UnitBytes(std::u32string(U"a") + char32_t(0x110000) + U".txt"), 1,
         kNoCharacter},
        {"utf32_zero_unit", kUTF32, UnitBytes(std::u32string(U"keep.sh\0.txt", 12)), 7, kZero},
        {"windows_1252_zero", k1252, std::string("keep.sh\0.txt", 12), 7, kZero},
        // rebuilt as 0x0500 first, the zero and all
        {"unspecified_zero", standin::kEncodingUnspecified, std::string("caf\xE9\0.txt", 8), 4, kZero},
    };
    const fs::path folder = folder_ / "";
    const std::u16string folder16 = folder.u16string();
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            std::string bytes;
            size_t folderUnits = 0;
            if (c.encoding == kUTF16) {
                bytes = UnitBytes(folder16) + c.tail;
                folderUnits = folder16.size();
            } else if (c.encoding == kUTF32) {
                bytes = UnitBytes(std::u32string(folder16.begin(), folder16.end())) + c.tail;
                folderUnits = folder16.size();
            } else {
                bytes = folder.u8string() + c.tail;
                folderUnits = folder.u8string().size();
            }
            const Named named = Name(source, bytes, c.encoding);
            const std::string why = Printed(c.why, static_cast<long long>(folderUnits) + c.at);
            const bool refused[4] = {true, true, true, true};
            std::vector<std::string> expected;
            for (const char* routine : kTextRoutines) expected.push_back(RefusalLine(routine, why));
            EXPECT_TRUE(LinesMatch(expected, AskEveryText(named, refused)));

            std::FILE* stream = nullptr;
            auto lines = CaptureDebuggerOutput([&] { stream = Open(named, 0, "wb"); });
            EXPECT_EQ(stream, nullptr);
            if (stream != nullptr) std::fclose(stream);
            EXPECT_TRUE(LinesMatch({RefusalLine("UnixFilePathUTF16", why)}, lines));
            std::string made;
            for (const auto& entry : fs::directory_iterator(folder_)) made += " " + entry.path().filename().u8string();
            EXPECT_TRUE(made.empty()) << "made:" << made;
            fs::remove_all(folder_);
            fs::create_directories(folder_);
        }
    }
}

struct NoTextFromHostCase {
    const char* name;
    uint32_t encoding;
    std::string bytes;
    bool refused[4];  // UTF-16, UTF-32, UTF-8, 0x0500
    const char* why[4];
};

// A host that answers no text for a view ("PluginGetStringData" fails)
// leaves that view empty: a path that is no path. Where the library reads
// the text itself (UTF-8, or the units of a UTF-16 source) only the texts
// asked of the host are refused; where every text comes from the host, all.
TEST_F(PathsTest, APathTheHostGivesNoTextForIsRefused) {
    standin::HostOptions options;
    options.stringDataFails = standin::EncodingSwitch::All();
    StartHost(options);
    const char* k16 = "the host gave none of its UTF-16 text";
    const NoTextFromHostCase kCases[] = {
        {"utf16_source", standin::kEncodingUTF16, UnitBytes(std::u16string(u"/a.txt")), {true, true, true, true},
         {k16, "the host gave none of its UTF-32 text", "the host gave none of its UTF-8 text",
          "the host gave none of its 0x0500 text"}},
        {"windows_1252_source", standin::kEncodingWindows1252, "/a\xE9.txt", {true, true, true, true},
         {k16, k16, k16, k16}},
        {"utf8_source", kUTF8, "/a\xC3\xA9.txt", {false, false, false, true},
         {nullptr, nullptr, nullptr, "the host gave none of its 0x0500 text"}},
    };
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> expected;
            for (size_t i = 0; i < 8; ++i) {
                if (c.refused[i % 4]) expected.push_back(RefusalLine(kTextRoutines[i], c.why[i % 4]));
            }
            EXPECT_TRUE(LinesMatch(expected, AskEveryText(Name(source, c.bytes, c.encoding), c.refused)));
        }
    }
}

// Text of unspecified encoding is rebuilt as 0x0500 first; a host that can
// make no string leaves the reader with the unspecified text it could not
// rebuild, which names no file: no path, not an empty one.
TEST_F(PathsTest, APathWhoseRebuildMadeNoStringIsRefused) {
    standin::HostOptions options;
    options.failCreationAt = 1;  // the rebuild's string
    StartHost(options);
    const HostString unspecified = String("/caf\xE9.txt", standin::kEncodingUnspecified);
    char16_t* copy = nullptr;
    auto lines = CaptureDebuggerOutput([&] { copy = CopyPathUTF16(unspecified); });
    EXPECT_TRUE(NoBlock(copy));
    EXPECT_TRUE(LinesMatch({RefusalLine("CopyPathUTF16", "its text of unspecified encoding could not be rebuilt")}, lines));
    // the next rebuild makes its string
    EXPECT_TRUE(TakeBlock(CopyPathUTF16(unspecified), std::u16string(u"/caf\u00E9.txt")));
}

// "LenB" is the byte count of a UTF-8 path; one that does not fit a block
// size (count + 8 past INT64_MAX), or is more than the converters take,
// would make the copy overflow or read far past the text.
TEST_F(PathsTest, APathCountTheHostCannotHaveIsRefused) {
    const int64_t kCounts[] = {INT64_MAX, INT64_MAX - 7, INT64_MAX - 8, int64_t{1} << 32};
    for (int64_t count : kCounts) {
        SCOPED_TRACE(count);
        standin::HostOptions options;
        options.lenBAnswer = count;
        StartHost(options);
        for (Source source : kSources) {
            SCOPED_TRACE(NameOf(source));
            const std::string why = Printed("%lld units are more than a path can hold", count);
            std::vector<std::string> expected;
            for (const char* routine : kTextRoutines) expected.push_back(RefusalLine(routine, why));
            const bool refused[4] = {true, true, true, true};
            EXPECT_TRUE(LinesMatch(expected, AskEveryText(Name(source, "/a.txt"), refused)));
        }
    }
    // the units of a UTF-16 source are counted by "LenB" too
    standin::HostOptions options;
    options.lenBAnswer = INT64_MAX - 1;
    StartHost(options);
    const std::string why = Printed("%lld units are more than a path can hold", (INT64_MAX - 1) / 2);
    std::vector<std::string> expected;
    for (const char* routine : kTextRoutines) expected.push_back(RefusalLine(routine, why));
    const bool refused[4] = {true, true, true, true};
    EXPECT_TRUE(LinesMatch(expected, AskEveryText(Name(Source::kPathString, UnitBytes(std::u16string(u"/a.txt")),
                                                       standin::kEncodingUTF16),
                                                  refused)));
}

// Each Path holds its own reference on its source from construction to
// destruction, and its reader another on the path string; the ledger's
// events show the order in which they go back.
struct ReleaseOrderCase {
    Source source;
    std::vector<std::string> events;
};

TEST_F(PathsTest, DestroyingGivesBackItsSourceBeforeTheReader) {
    static const ReleaseOrderCase kCases[] = {
        // the Path's own lock, then the reader's, then the record of its 0x0500 text
        {Source::kPathString, {"REALUnlockString", "REALUnlockString", "PluginDisposeStringData"}},
        {Source::kFolderItem, {"REALUnlockObject", "REALUnlockString", "PluginDisposeStringData"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(NameOf(c.source));
        const Named named = Name(c.source, "/caf\xC3\xA9");
        {
            HeapPath path(NewPathOf(named));
            ASSERT_NE(path, nullptr);
            ASSERT_NE(path->UnixFilePathBytes0500(), nullptr);
            ASSERT_NE(path->UnixFilePathUTF16(), nullptr);
            ASSERT_NE(path->UnixFilePathUTF8(), nullptr);
            ASSERT_NE(path->UnixFilePathUTF32(), nullptr);
            host_->ClearLogs();
        }
        std::vector<std::string> events;
        for (const auto& event : host_->LedgerEvents()) events.push_back(event.service);
        EXPECT_EQ(events, c.events);
        const void* first = host_->LedgerEvents().empty() ? nullptr : host_->LedgerEvents()[0].handle;
        EXPECT_EQ(first, named.folderItem != nullptr ? static_cast<void*>(named.folderItem)
                                                     : static_cast<void*>(named.pathString));
    }
}

TEST_F(PathsTest, HeapPathsChainAndAreFreedTogether) {
    Path* head = nullptr;
    Path* a = NewPath(String("/a"));
    Path* b = NewPath(String("/b"));
    Path* c = NewPath(static_cast<HostObject>(host_->NewFolderItem("/c").handle));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(PushPath(head, a), nullptr) << "an empty chain has no previous head";
    EXPECT_EQ(a->Next(), nullptr);
    EXPECT_EQ(PushPath(head, b), a);
    EXPECT_EQ(PushPath(head, nullptr), b) << "none leaves the chain as it is";
    EXPECT_EQ(PushPath(head, c), b);
    EXPECT_EQ(head, c);
    EXPECT_EQ(c->Next(), b);
    EXPECT_EQ(b->Next(), a);
    EXPECT_EQ(std::u16string(b->UnixFilePathUTF16()), u"/b");
    EXPECT_EQ(std::u16string(c->UnixFilePathUTF16()), u"/c");

    // onto an empty chain a linked object keeps its link
    Path* other = nullptr;
    EXPECT_EQ(PushPath(other, c), nullptr);
    EXPECT_EQ(other, c);
    EXPECT_EQ(c->Next(), b);
    FreePathChain(other);  // the ledger, checked at the end, shows every lock given back
    FreePathChain(nullptr);
}

// The objects of the chain from `head`, at most `most` of them, so that a
// loop shows as a chain that does not end.
std::vector<Path*> ChainOf(Path* head, size_t most = 8) {
    std::vector<Path*> chain;
    for (Path* at = head; at != nullptr && chain.size() < most; at = at->Next()) chain.push_back(at);
    return chain;
}

// An object pushed onto a chain that holds it already would close the chain
// into a loop (on itself, for the head), and the chain's free would free it
// twice: the chain stays as it is, with a line that says so.
TEST_F(PathsTest, PushingAPathThatIsInTheChainChangesNothing) {
    for (size_t pushed = 0; pushed < 3; ++pushed) {
        SCOPED_TRACE("pushed again: object " + std::to_string(pushed) + " from the head");
        Path* a = NewPath(String("/a"));
        Path* b = NewPath(String("/b"));
        Path* c = NewPath(static_cast<HostObject>(host_->NewFolderItem("/c").handle));
        ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
        Path* head = nullptr;
        PushPath(head, a);
        PushPath(head, b);
        PushPath(head, c);
        const std::vector<Path*> chain = {c, b, a};
        Path* previous = reinterpret_cast<Path*>(1);
        auto lines = CaptureDebuggerOutput([&] { previous = PushPath(head, chain[pushed]); });
        EXPECT_EQ(previous, c) << "the head, which stays";
        EXPECT_EQ(head, c);
        EXPECT_EQ(ChainOf(head), chain);
        EXPECT_TRUE(LinesMatch({Line("Error: PushPath: the Path is in the chain already; the chain is left as it is")},
                               lines));
        FreePathChain(head);  // each once: ASan and the ledger would tell
    }
}

#ifdef VRX_TEST_HOOKS
// However a chain came to loop, its free ends, and frees each object once.
TEST_F(PathsTest, FreeingALoopedChainFreesEachObjectOnce) {
    struct LoopCase {
        const char* name;
        size_t backTo;  // the last object links back to this one
    };
    static const LoopCase kCases[] = {{"last_on_the_first", 0}, {"last_on_the_middle", 1}, {"last_on_itself", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Path* objects[3] = {NewPath(String("/a")), NewPath(String("/b")), NewPath(String("/c"))};
        ASSERT_TRUE(objects[0] != nullptr && objects[1] != nullptr && objects[2] != nullptr);
        SetPathNextForTesting(*objects[0], objects[1]);
        SetPathNextForTesting(*objects[1], objects[2]);
        SetPathNextForTesting(*objects[2], objects[c.backTo]);
        FreePathChain(objects[0]);
        EXPECT_TRUE(standin::LedgerIsClean(*host_));
    }
}
#endif

// A host that offers "REALUnlockObject" or "REALUnlockString" but not the
// lock that goes with it: a Path gives back only what it took, so that the
// count of the caller's reference stays as it was.
TEST_F(PathsTest, APathGivesBackOnlyWhatItTook) {
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        standin::HostOptions options;
        options.missingServices.insert(source == Source::kFolderItem ? "REALLockObject" : "REALLockString");
        StartHost(options);
        const Named named = Name(source, "/a.txt");
        {
            Path path(named.folderItem);
            Path other(named.pathString);
        }
        Path* heap = NewPathOf(named);
        ASSERT_NE(heap, nullptr);
        if (source == Source::kFolderItem) {
            // the item's path string is the reader's, with a lock of its own
            ASSERT_NE(heap->UnixFilePathUTF16(), nullptr);
            EXPECT_EQ(std::u16string(heap->UnixFilePathUTF16()), u"/a.txt");
        }
        FreePathChain(heap);
        CheckHost();  // a reference given back that was never taken shows here
    }
}

TEST_F(PathsTest, NewPathWithoutMemoryGivesNoneAndHoldsNothing) {
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        const Named named = Name(source, "/a");
        host_->ClearLogs();
        platform::FailAllocationAfterForTesting(1);
        Path* path = nullptr;
        auto lines = Logged([&] { path = NewPathOf(named); });
        EXPECT_EQ(path, nullptr);
        EXPECT_TRUE(LinesMatch({Line("Failed to allocate Path object.")}, lines));
        EXPECT_TRUE(host_->LedgerEvents().empty()) << "no lock taken";
    }
}

TEST_F(PathsTest, ReleaseVariablesGiveBackAndClear) {
    HostString string = String("/a");
    REALLockString(string);
    HostString stringVariable = string;
    ReleaseStringVariable(&stringVariable);
    EXPECT_EQ(stringVariable, nullptr);
    ReleaseStringVariable(&stringVariable);  // none: nothing to give back
    ReleaseStringVariable(nullptr);

    HostObject object = static_cast<HostObject>(host_->NewFolderItem("/a").handle);
    ASSERT_NE(object, nullptr);
    REALLockObject(object);
    HostObject objectVariable = object;
    ReleaseObjectVariable(&objectVariable);
    EXPECT_EQ(objectVariable, nullptr);
    ReleaseObjectVariable(&objectVariable);
    ReleaseObjectVariable(nullptr);
    EXPECT_TRUE(standin::LedgerIsClean(*host_));
}

// --- the folder item's own members ------------------------------------------------

struct NativePathCase {
    const char* name;
    const char* setTo;  // what a program set "NativePath" to; none: the item's path
    bool missing;       // the host has no "NativePath"
    const char* gives;  // none: no string
};

TEST_F(PathsTest, ReadNativePathGivesThePropertysString) {
    static const NativePathCase kCases[] = {
        {"the_items_path", nullptr, false, "/dir/f\xC3\xA9.txt"},
        {"set_to_another", "C:\\Other\\g.txt", false, "C:\\Other\\g.txt"},
        {"no_such_property", nullptr, true, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options;
        if (c.missing) options.missingMembers.insert("FolderItem.NativePath");
        StartHost(options);
        void* item = host_->NewFolderItem("/dir/f\xC3\xA9.txt").handle;
        if (c.setTo != nullptr) {
            ASSERT_TRUE(host_->SetHostProperty(item, "NativePath", standin::Value::String(c.setTo)));
        }
        HostString native = nullptr;
        auto lines = Logged([&] { native = ReadNativePath(static_cast<HostObject>(item)); });
        if (c.gives != nullptr) {
            EXPECT_TRUE(TakeString(native, c.gives, kUTF8));
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(native, nullptr);
            EXPECT_TRUE(LinesMatch({Line("Failed to read NativePath property.")}, lines));
        }
        // each case has a host of its own
        EXPECT_TRUE(standin::LedgerIsClean(*host_));
        EXPECT_TRUE(standin::NoFindings(*host_));
    }
    auto quiet = Logged([] { EXPECT_EQ(ReadNativePath(nullptr), nullptr); });
    EXPECT_TRUE(quiet.empty()) << "none is asked nothing";
}

struct TrueItemCase {
    const char* name;
    const char* className;  // none: no object
    bool memberMissing;
    bool has;
};

TEST_F(PathsTest, HasTrueItemMethodAsksTheHostForIt) {
    static const TrueItemCase kCases[] = {
        {"folder_item", "FolderItem", false, true},
        {"member_switched_off", "FolderItem", true, false},
        {"another_class", "MemoryBlock", false, false},
        {"none", nullptr, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options;
        if (c.memberMissing) options.missingMembers.insert("FolderItem.TrueItem");
        StartHost(options);
        HostObject object = nullptr;
        if (c.className != nullptr) object = static_cast<HostObject>(host_->NewInstance(c.className).handle);
        EXPECT_EQ(HasTrueItemMethod(object), c.has);
        EXPECT_TRUE(standin::NoFindings(*host_));
    }
}

// --- opening files -------------------------------------------------------------------

TEST_F(PathsTest, OpenRoutinesOfNoneSayNil) {
    auto lines = Logged([] {
        EXPECT_EQ(OpenPathFile(nullptr, 0, "rb"), nullptr);
        EXPECT_EQ(OpenPathFileRead(nullptr, 0), nullptr);
        EXPECT_EQ(OpenFolderItemFile(nullptr, 0, "rb"), nullptr);
        EXPECT_EQ(OpenFolderItemFileWrite(nullptr, 0), nullptr);
    });
    EXPECT_TRUE(LinesMatch({Line("Path is nil"), Line("Path is nil"), Line("folderitem is nil"),
                            Line("folderitem is nil")},
                           lines));
    auto quiet = CaptureDebuggerOutput([] { EXPECT_EQ(OpenPathFile(nullptr, 0, "rb"), nullptr); });
    EXPECT_TRUE(quiet.empty()) << "the log is off";
}

TEST_F(PathsTest, AShortPathIsOpenedAsItIs) {
    const fs::path file = folder_ / "short.txt";
    WriteAll(file, "keep");
    const std::string text = Utf8(file.u16string());
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        const Named named = NameFile(source, file);
        std::FILE* stream = nullptr;
        auto lines = Logged([&] { stream = Open(named, 0, "rb"); });
        ASSERT_NE(stream, nullptr);
        std::fclose(stream);
        EXPECT_TRUE(LinesMatch({TextLine(named), Line("path " + text),
                                Line("pathlen " + std::to_string(file.u16string().size())), Line("_wfopen_s 0, *"),
                                Line("result " + Pointer(stream))},
                               lines));
    }
}

struct NoTextCase {
    const char* name;
    bool folderItem;    // else a path string
    bool madeByPlugin;  // a folder item the plugin made: it has no path
    const char* textLine;
    bool triesOpen;  // an open is tried, and refused
};

// A path without text opens nothing: a folder item without a path tries no
// open, and an empty path is refused as _wfopen_s refuses it.
TEST_F(PathsTest, PathsWithoutTextOpenNothing) {
    const std::string invalid = std::to_string(EINVAL) + ", " + std::to_string(EINVAL);
    static const NoTextCase kCases[] = {
        {"folder_item_without_a_path", true, true, "UnixFilePathUTF16 file...", false},
        {"folder_item_of_an_empty_path", true, false, "UnixFilePathUTF16 file...", true},
        {"path_string_without_text", false, false, "UnixFilePathUTF16 path...", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Named named;
        if (c.madeByPlugin) {
            named.folderItem = PluginNewInstance("FolderItem");
        } else {
            named = Name(c.folderItem ? Source::kFolderItem : Source::kPathString, "");
        }
        ASSERT_TRUE(named.folderItem != nullptr || named.pathString != nullptr);
        std::FILE* stream = nullptr;
        auto lines = Logged([&] { stream = Open(named, 0, "wb"); });
        if (c.madeByPlugin) REALUnlockObject(named.folderItem);
        EXPECT_EQ(stream, nullptr);
        std::vector<std::string> expected = {Line(c.textLine)};
        if (c.triesOpen) {
            expected.push_back(Line("path "));
            expected.push_back(Line("pathlen 0"));
            expected.push_back(Line("_wfopen_s " + invalid));
        } else {
            expected.push_back(Line("path (null)"));
        }
        expected.push_back(Line("result " + Pointer(nullptr)));
        EXPECT_TRUE(LinesMatch(expected, lines));
    }
}

using PathOpener = std::FILE* (*)(HostString, int64_t);
using FolderItemOpener = std::FILE* (*)(HostObject, int64_t);

struct FixedModeCase {
    const char* name;
    PathOpener openPath;
    FolderItemOpener openFolderItem;
    bool opensMissing;  // a missing file is made
    bool writes;        // "new" can be written
    const char* reads;  // what can be read at once
    const char* after;  // the file afterwards
};

TEST_F(PathsTest, FixedModesAppendReadAndWrite) {
    static const FixedModeCase kCases[] = {
        {"append_ab", &OpenPathFileAppend, &OpenFolderItemFileAppend, true, true, "", "keepnew"},
        {"read_rb", &OpenPathFileRead, &OpenFolderItemFileRead, false, false, "keep", "keep"},
        {"write_wb", &OpenPathFileWrite, &OpenFolderItemFileWrite, true, true, "", "new"},
    };
    const fs::path file = folder_ / "fixed.txt";
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            const Named named = NameFile(source, file);
            auto open = [&] {
                return named.folderItem != nullptr ? c.openFolderItem(named.folderItem, 0)
                                                   : c.openPath(named.pathString, 0);
            };
            fs::remove(file);
            std::FILE* missing = open();
            EXPECT_EQ(missing != nullptr, c.opensMissing);
            if (missing != nullptr) std::fclose(missing);

            WriteAll(file, "keep");
            std::FILE* stream = open();
            ASSERT_NE(stream, nullptr);
            char read[8] = {};
            EXPECT_EQ(std::string(read, std::fread(read, 1, sizeof read, stream)), c.reads);
            std::clearerr(stream);
            EXPECT_EQ(std::fputs("new", stream) >= 0 && std::fflush(stream) == 0, c.writes);
            std::fclose(stream);
            EXPECT_EQ(ReadAll(file), c.after);
        }
    }
}

struct ModeCase {
    const char* name;
    const char* mode;
    bool opens;
    const char* after;  // the file after "K" was written at the start
};

// The modes an open takes: r, w or a, then at most one '+' and at most one
// of 'b' and 't', in either order, which makes three characters at most, as
// many as the mode's buffer holds. Every other mode is refused before the C
// library sees it (whose invalid-parameter handler would end the process),
// with EINVAL, no stream and a line that says why; the file is not touched.
TEST_F(PathsTest, OpenModesAreRWOrAWithAtMostAPlusAndBOrT) {
    static const ModeCase kCases[] = {
        {"read", "r", true, "keep"},
        {"read_binary", "rb", true, "keep"},
        {"read_text", "rt", true, "keep"},
        {"read_update", "r+", true, "Keep"},
        {"three_characters", "rb+", true, "Keep"},
        {"plus_before_b", "r+b", true, "Keep"},
        {"text_update", "rt+", true, "Keep"},
        {"plus_before_t", "r+t", true, "Keep"},
        {"write", "w", true, "K"},
        {"two_characters", "wb", true, "K"},
        {"write_text", "wt", true, "K"},
        {"write_update", "w+b", true, "K"},
        {"append", "a", true, "keepK"},
        {"append_binary", "ab", true, "keepK"},
        {"append_update", "a+t", true, "keepK"},
        // exclusive creation: the C library this links with does not know the
        // letter, and would empty the file or end the process
        {"exclusive", "wx", false, "keep"},
        {"exclusive_binary", "wbx", false, "keep"},
        {"exclusive_update", "w+x", false, "keep"},
        {"first_letter_unknown", "x", false, "keep"},
        {"first_letter_q", "q", false, "keep"},
        {"later_letter_unknown", "rq", false, "keep"},
        {"trailing_blank", "r ", false, "keep"},
        {"leading_blank", " r", false, "keep"},
        {"capital", "R", false, "keep"},
        {"b_twice", "rbb", false, "keep"},
        {"plus_twice", "r++", false, "keep"},
        {"b_and_t", "rbt", false, "keep"},
        {"a_line_end", "r\n", false, "keep"},
        {"four_characters", "rb+w", false, "keep"},
        {"long_tail", "rb+wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww", false, "keep"},
        {"fourth_an_unknown_letter", "rb+Q", false, "keep"},
        {"empty", "", false, "keep"},
        {"none", nullptr, false, "keep"},
    };
    const fs::path file = folder_ / "mode.txt";
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            WriteAll(file, "keep");
            const Named named = NameFile(source, file);
            std::FILE* stream = nullptr;
            int error = 0;
            auto lines = CaptureDebuggerOutput([&] {
                errno = 0;
                stream = Open(named, 0, c.mode);
                error = errno;
            });
            EXPECT_EQ(stream != nullptr, c.opens);
            if (stream != nullptr) {
                std::fputs("K", stream);
                std::fclose(stream);
                EXPECT_TRUE(lines.empty()) << "the log is off";
            } else {
                EXPECT_EQ(error, EINVAL);
                std::string shown = c.mode == nullptr ? "(null)" : std::string(c.mode).substr(0, 8);
                for (char& ch : shown) ch = ch == '\n' ? '?' : ch;
                const std::string routine = source == Source::kFolderItem ? "OpenFolderItemFile" : "OpenPathFile";
                EXPECT_TRUE(LinesMatch({Line("Error: " + routine + ": open mode \"" + shown +
                                             "\" refused: r, w or a, then at most one '+' and one of 'b' and 't'")},
                                       lines));
            }
            EXPECT_EQ(ReadAll(file), c.after);
        }
    }
}

struct LongPathCase {
    const char* name;
    size_t units;       // of the path as the file system sees it
    bool givePrefixed;  // the path string carries the prefix already
    bool prefixAdded;
};

TEST_F(PathsTest, LongPathsGetThePrefixShortOnesNot) {
    static const LongPathCase kCases[] = {
        {"exactly_260_units", 260, false, false},
        {"261_units", 261, false, true},
        {"400_units", 400, false, true},
        {"long_and_prefixed_already", 300, true, false},
    };
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            const fs::path file = PathOfUnits(c.units);
            ASSERT_EQ(file.u16string().size(), c.units);
            WriteAll(file, "long");
            ASSERT_EQ(ReadAll(file), "long");
            const std::u16string given = (c.givePrefixed ? u"\\\\?\\" : u"") + file.u16string();
            const Named named = Name(source, Utf8(given));
            std::FILE* stream = nullptr;
            auto lines = Logged([&] { stream = Open(named, 0, "rb"); });
            ASSERT_NE(stream, nullptr);
            char read[8] = {};
            EXPECT_EQ(std::string(read, std::fread(read, 1, sizeof read, stream)), "long");
            std::fclose(stream);

            std::vector<std::string> expected = {TextLine(named), Line("path " + Utf8(given)),
                                                 Line("pathlen " + std::to_string(given.size()))};
            if (given.size() > 260) expected.push_back(Line("prefix \\\\?\\"));
            if (c.prefixAdded) expected.push_back(Line("newpath \\\\?\\" + Utf8(given)));
            expected.push_back(Line("_wfopen_s 0, *"));
            expected.push_back(Line("result " + Pointer(stream)));
            EXPECT_TRUE(LinesMatch(expected, lines));
        }
    }
}

// Windows completes no relative path behind the prefix, so the prefixed
// open of a long relative path fails, and the path is opened as it is.
TEST_F(PathsTest, APrefixedOpenThatFailsIsTriedAgainWithoutThePrefix) {
    const fs::path file = PathOfUnits(folder_.u16string().size() + 300);
    WriteAll(file, "relative");
    fs::current_path(folder_);
    const std::u16string relative = fs::relative(file, folder_).u16string();
    ASSERT_GT(relative.size(), 260u);
    for (Source source : kSources) {
        SCOPED_TRACE(NameOf(source));
        const Named named = Name(source, Utf8(relative));
        std::FILE* stream = nullptr;
        auto lines = Logged([&] { stream = Open(named, 0, "rb"); });
        ASSERT_NE(stream, nullptr);
        char read[16] = {};
        EXPECT_EQ(std::string(read, std::fread(read, 1, sizeof read, stream)), "relative");
        std::fclose(stream);
        // the prefixed open finds no file (ENOENT, as result code and error number)
        const std::string noFile = std::to_string(ENOENT) + ", " + std::to_string(ENOENT);
        EXPECT_TRUE(LinesMatch({TextLine(named), Line("path " + Utf8(relative)),
                                Line("pathlen " + std::to_string(relative.size())), Line("prefix \\\\?\\"),
                                Line("newpath \\\\?\\" + Utf8(relative)), Line("_wfopen_s " + noFile),
                                Line("_wfopen_s 0, *"), Line("result " + Pointer(stream))},
                               lines));
    }
}

TEST_F(PathsTest, BothOpensFailingGiveNoneAfterTwoLines) {
    const fs::path missing = PathOfUnits(300);
    std::FILE* stream = nullptr;
    auto lines = Logged([&] { stream = OpenPathFileRead(PathString(missing), 0); });
    EXPECT_EQ(stream, nullptr);
    const std::string text = Utf8(missing.u16string());
    const std::string noFile = std::to_string(ENOENT) + ", " + std::to_string(ENOENT);
    EXPECT_TRUE(LinesMatch({Line("UnixFilePathUTF16 path..."), Line("path " + text), Line("pathlen 300"), Line("prefix \\\\?\\"),
                            Line("newpath \\\\?\\" + text), Line("_wfopen_s " + noFile),
                            Line("_wfopen_s " + noFile), Line("result " + Pointer(nullptr))},
                           lines));
}

TEST_F(PathsTest, NoMemoryForThePrefixOpensThePathAsItIs) {
    const fs::path file = PathOfUnits(300);
    WriteAll(file, "long");
    HostString string = PathString(file);
    // the widened ASCII view and the Path's copy come first, then the prefixed text
    platform::FailAllocationAfterForTesting(3);
    std::FILE* stream = nullptr;
    auto lines = Logged([&] { stream = OpenPathFileRead(string, 0); });
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    const std::string text = Utf8(file.u16string());
    EXPECT_TRUE(LinesMatch({Line("UnixFilePathUTF16 path..."), Line("path " + text), Line("pathlen 300"), Line("prefix \\\\?\\"),
                            Line("_wfopen_s 0, *"), Line("result " + Pointer(stream))},
                           lines));
}

// --- buffers ------------------------------------------------------------------------------

// The size of the buffer a stream has, 0 while it has none. Windows' stream
// records the size it was given in its FILE, in mingw's as in msvcrt's, and
// a buffer address; the size alone is no guide, since msvcrt leaves the last
// stream's size in a reused FILE. glibc tells it through __fbufsize.
int64_t BufferSize(std::FILE* stream) {
#ifdef _WIN32
    return stream->_base == nullptr ? 0 : stream->_bufsiz;
#else
    return static_cast<int64_t>(__fbufsize(stream));
#endif
}

struct BufferCase {
    const char* name;
    int64_t bufferSize;
    bool setsBuffer;   // a full buffer is set at the open
    int64_t expected;  // Windows: its size
};

TEST_F(PathsTest, BufferSizesZeroPositiveAndNegative) {
    static const BufferCase kCases[] = {
        {"zero_gives_a_megabyte", 0, true, 1048576},
        {"positive_gives_that_size", 4096, true, 4096},
        {"odd_size", 10000, true, 10000},
        {"negative_leaves_the_library_its_own", -1, false, 0},
        // setvbuf takes 2 to INT_MAX: a size outside would go to the C
        // library's invalid-parameter handler, which ends the process (the
        // POSIX stand-in's too; wine's only logs it), so it is treated as a
        // negative one
        {"two_the_least_setvbuf_takes", 2, true, 2},
        {"one_less_than_setvbuf_takes", 1, false, 0},
        {"past_int_max", int64_t{1} << 31, false, 0},
        {"int64_max", INT64_MAX, false, 0},
    };
    const fs::path file = folder_ / "buffer.txt";
    // an untouched stream: what the C library sets up at its first write
    platform::WideOpenResult control = platform::OpenWideFile((folder_ / "control.txt").u16string().c_str(), u"wb");
    ASSERT_NE(control.stream, nullptr);
    EXPECT_EQ(BufferSize(control.stream), 0);
    std::fputc('c', control.stream);
    const int64_t ownSize = BufferSize(control.stream);
    std::fclose(control.stream);
    EXPECT_GT(ownSize, 0);

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = OpenPathFileWrite(PathString(file), c.bufferSize);
        ASSERT_NE(stream, nullptr);
#ifdef _WIN32
        // the Windows C library allocates a buffer of the size it is given
        EXPECT_EQ(BufferSize(stream), c.expected);
#else
        // glibc takes full buffering but ignores the size when it is handed
        // no buffer: the stream gets the C library's own buffer at once
        EXPECT_EQ(BufferSize(stream), c.setsBuffer ? ownSize : 0);
        EXPECT_EQ(__flbf(stream), 0) << "not line-buffered";
#endif
        std::fputs("abc", stream);
        if (!c.setsBuffer) {
            EXPECT_EQ(BufferSize(stream), ownSize) << "the C library's own buffer";
        }
        // a buffer smaller than the text is written out as it fills
        if (BufferSize(stream) > 3) {
            EXPECT_EQ(ReadAll(file), "") << "fully buffered: nothing written before the close";
        }
        std::fclose(stream);
        EXPECT_EQ(ReadAll(file), "abc");
    }
}

// --- CreateFileLongPath ---------------------------------------------------------------

TEST_F(PathsTest, CreateFileLongPathPrefixesLongPathsOnly) {
    struct Case {
        const char* name;
        size_t units;
        bool givePrefixed;
        int64_t failAllocation;  // 0: none fails
        bool prefixAdded;
    };
    static const Case kCases[] = {
        {"exactly_260_units", 260, false, 0, false},
        {"261_units", 261, false, 0, true},
        {"prefixed_already", 300, true, 0, false},
        {"no_memory_for_the_prefix", 300, false, 1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path file = PathOfUnits(c.units);
        fs::remove(file);
        const std::u16string given = (c.givePrefixed ? u"\\\\?\\" : u"") + file.u16string();
        platform::FailAllocationAfterForTesting(c.failAllocation);
        platform::FileHandle handle = platform::InvalidFileHandle();
        auto lines = Logged([&] {
            handle = CreateFileLongPath(given.c_str(), platform::kGenericWrite, 0, nullptr, platform::kCreateNew,
                                        platform::kFileAttributeNormal, nullptr);
        });
        ASSERT_NE(handle, platform::InvalidFileHandle());
        EXPECT_TRUE(platform::CloseFileHandle(handle));
        EXPECT_EQ(ReadAll(file), "") << "made, and empty";

        std::vector<std::string> expected = {Line("CreateFileLongPath"),
                                             Line("pathlen " + std::to_string(given.size()))};
        if (given.size() > 260) expected.push_back(Line("prefix \\\\?\\"));
        if (c.prefixAdded) expected.push_back(Line("newpath \\\\?\\" + Utf8(given)));
        EXPECT_TRUE(LinesMatch(expected, lines));

        // the one attempt's answer, with no retry: the file exists now
        handle = CreateFileLongPath(given.c_str(), platform::kGenericWrite, 0, nullptr, platform::kCreateNew,
                                    platform::kFileAttributeNormal, nullptr);
        EXPECT_EQ(handle, platform::InvalidFileHandle());
    }
}

TEST_F(PathsTest, CreateFileLongPathPassesNoneOn) {
    platform::FileHandle handle = nullptr;
    auto lines = Logged([&] {
        handle = CreateFileLongPath(nullptr, platform::kGenericRead, 0, nullptr, platform::kOpenExisting, 0, nullptr);
    });
    EXPECT_EQ(handle, platform::InvalidFileHandle());
    EXPECT_TRUE(LinesMatch({Line("CreateFileLongPath")}, lines));
}

TEST_F(PathsTest, AFileMadeAtALongPathIsWrittenAndReadThroughThePrefix) {
    const fs::path file = PathOfUnits(420);
    const std::u16string wide = file.u16string();
    platform::FileHandle handle = CreateFileLongPath(wide.c_str(), platform::kGenericWrite, 0, nullptr,
                                                     platform::kCreateAlways, platform::kFileAttributeNormal,
                                                     nullptr);
    ASSERT_NE(handle, platform::InvalidFileHandle());
    EXPECT_TRUE(platform::CloseFileHandle(handle));

    HostString string = PathString(file);
    std::FILE* out = nullptr;
    auto lines = Logged([&] { out = OpenPathFileWrite(string, 0); });
    ASSERT_NE(out, nullptr);
    std::fputs("far down", out);
    std::fclose(out);
    // one open, and through the prefix
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], Line("newpath \\\\?\\" + Utf8(wide)));
    EXPECT_TRUE(LinesMatch({Line("_wfopen_s 0, *")}, {lines[5]}));

    std::FILE* in = OpenPathFileRead(string, -1);
    ASSERT_NE(in, nullptr);
    char read[16] = {};
    EXPECT_EQ(std::string(read, std::fread(read, 1, sizeof read, in)), "far down");
    std::fclose(in);
}

}  // namespace
}  // namespace vrx
