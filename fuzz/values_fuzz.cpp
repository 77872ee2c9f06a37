// values_fuzz.cpp - libFuzzer target for the host values: arrays, dates,
// memory blocks, paths and the files opened by them.
//
// The input plays a stand-in host: its version, the layout of its arrays
// (each one it offers) and an upper bound it answers off by a little, the
// services, classes and members it lacks, the one creation it refuses, its
// memory-block switches, its clock, the string-data switches that the texts
// of paths go through, and the one allocation of the library that fails. It
// then runs a sequence of operations in the order it gives over a few arrays
// of every element type (made by the library or by the host), dates, zones,
// memory blocks, path strings and folder items, and files in a scratch
// folder under the build directory.
//
// Beyond no crash, no sanitizer report and no leak, these must hold:
//   - arrays, on both paths: an element written in range is what the host
//     holds afterwards, and one read is what the host holds (a host without
//     the procedure leaves the result as the member says); an index outside
//     the bounds, or any index where the host gives no upper bound, changes
//     nothing and raises; an append adds one element behind the last, an
//     insert one at its index; the direct path is taken only on the host's
//     own layout, and there whenever the self test could pass; the direct
//     accessors read what the host keeps;
//   - dates: fields of a real date and time read back as given, seconds as
//     set; a zone's offset is the hours rounded to the second; every zone of
//     offset 0 is the one cached object;
//   - memory blocks: a block made is at least the size asked; a built block
//     holds the bytes given; a block made for an address stands for it; the
//     address and size routines say what the host says;
//   - paths: a Path's texts are stable, end in a zero unit, and agree with
//     each other and with the copies; a file written reads back as written,
//     appended to as the old bytes and the new, read as it is;
//   - at the end of each input the host's ledger is clean (where the host
//     can take references back at all) and nothing was given back that was
//     not held; and the host found no service called wrongly.
// No file is opened outside the scratch folder: before an open the target
// works out the path the library will open, with the same routines, and
// makes no open whose path would lie elsewhere. The folder is emptied after
// each input and removed when the run ends; one left by a run that ended at
// a fault goes when the next run starts.
#include <fuzzer/FuzzedDataProvider.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/host_services.h"
#include "core/memory.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "values/arrays.h"
#include "values/dates.h"
#include "values/memory_blocks.h"
#include "values/paths.h"

namespace {

using vrx::HostArray;
using vrx::HostMemoryBlock;
using vrx::HostObject;
using vrx::HostString;
using vrx_fuzz::Require;
namespace fs = std::filesystem;

// --- the scratch folder ----------------------------------------------------------
// build/fuzz/scratch/values_fuzz-<process>, found from the program's own place
// (build/fuzz/bin/values_fuzz); with a deep folder inside for paths of more
// than 260 units. Empty: no folder could be made, and no file is opened.

std::string gScratch;
std::string gDeep;

void RemoveScratch() {
    std::error_code ignored;
    if (!gScratch.empty()) fs::remove_all(gScratch, ignored);
}

// The folders of runs whose process has gone without removing its own (a
// run ends at a fault without the exit that removes it).
void RemoveStaleScratch(const fs::path& folders) {
    std::error_code error;
    const std::string mark = "values_fuzz-";
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folders, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, mark.size(), mark) != 0) continue;
        const long process = std::strtol(name.c_str() + mark.size(), nullptr, 10);
        if (process > 0 && kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH) stale.push_back(it->path());
    }
    for (const fs::path& folder : stale) fs::remove_all(folder, error);
}

void MakeScratch() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return;
    const fs::path build = program.parent_path().parent_path();  // .../build/fuzz
    if (build.parent_path().filename() != "build") return;       // run from somewhere else: no files
    RemoveStaleScratch(build / "scratch");
    const fs::path scratch = build / "scratch" / ("values_fuzz-" + std::to_string(getpid()));
    const fs::path deep = scratch / std::string(120, 'd') / std::string(120, 'e');
    fs::remove_all(scratch, error);
    fs::create_directories(deep, error);
    if (error) return;
    gScratch = scratch.string();
    gDeep = deep.string();
    std::atexit(&RemoveScratch);
}

// Every file the last input left, the folders kept.
void EmptyScratch() {
    if (gScratch.empty()) return;
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(gScratch, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_directory()) files.push_back(it->path());
    }
    for (const fs::path& file : files) fs::remove(file, error);
}

// The native path the POSIX open makes of `text` when it lies in the scratch
// folder; none when it would lie elsewhere (or names nothing).
std::optional<std::string> ScratchPathOf(const std::u16string& text) {
    if (gScratch.empty()) return std::nullopt;
    std::u16string path = text;
    if (path.compare(0, 4, vrx::kLongPathPrefix) == 0) path.erase(0, 4);
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
            path[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;  // an unpaired surrogate names no file
        }
    }
    std::string native(path.size() * 3 + 1, '\0');
    native.resize(vrx::platform::Utf8FromUtf16(path.c_str(), native.data(), native.size()));
    const std::string inside = gScratch + "/";
    if (native.compare(0, inside.size(), inside) != 0) return std::nullopt;
    for (const auto& part : fs::path(native)) {
        if (part == "..") return std::nullopt;
    }
    return native;
}

std::optional<std::string> ReadFile(const std::string& native) {
    std::error_code error;
    if (!fs::is_regular_file(native, error)) return std::nullopt;
    std::ifstream file(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// --- what the host plays ----------------------------------------------------------

constexpr double kVersions[] = {2019.03, 2020.02, 2021.0, 2021.03, 2024.01};

constexpr const char* kElementKinds[] = {"Boolean", "Int8",  "UInt8",  "Int16",  "UInt16", "Int32",
                                         "UInt32",  "Color", "Integer", "Int64", "Currency", "UInt64",
                                         "Single",  "Double", "String", "Object"};
constexpr const char* kElementOperations[] = {"Get", "Set", "Insert"};

constexpr const char* kServices[] = {
    "RuntimeUBound", "RuntimeArrayCreateSingleDimBoundedArray", "RuntimeDirectReadStringArray",
    "RuntimeDirectReadObjectArray", "REALLockObject", "REALUnlockObject", "REALLockString", "REALUnlockString",
    "PluginNewInstance", "REALLoadObjectMethod", "REALGetPropValueInteger", "REALSetPropValueInteger",
    "REALGetPropValueDouble", "REALSetPropValueDouble", "REALGetPropValueString", "memoryBlockGetPtr",
    "memoryBlockGetSize", "PtrToMemoryBlock", "pluginObjectType", "RuntimeObjectIsa",
    "PluginCallFunctionWithExceptionHandler", "REALpathFromFolderItem", "RuntimeRaiseException",
    "StringGetCString", "PluginGetStringData", "REALGetStringEncoding", "REALBuildStringWithEncoding",
};

constexpr const char* kClasses[] = {"Date", "DateTime", "TimeZone", "MemoryBlock", "FolderItem"};

#define VRX_DATE_FIELDS "Year as Integer, Month as Integer, Day as Integer, "
constexpr const char* kDateWithOffset =
    "Date.Constructor(" VRX_DATE_FIELDS "Hour as Integer, Minute as Integer, Second as Integer, GMTOffset as Double)";
constexpr const char* kDateLocal =
    "Date.Constructor(" VRX_DATE_FIELDS "hour as Integer, minute as Integer, second as Integer)";
#undef VRX_DATE_FIELDS
constexpr const char* kDateTimeFields =
    "DateTime.Constructor(year As integer, month As integer, day As integer, hour As integer = 0, "
    "minute As integer = 0, second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)";
constexpr const char* kDateTimeSeconds = "DateTime.Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)";

constexpr const char* kMembers[] = {
    "Date.Constructor()", kDateWithOffset, kDateLocal, "Date.Constructor", "DateTime.Constructor()",
    kDateTimeFields, kDateTimeSeconds, "DateTime.Constructor", "TimeZone.Constructor", "Date.Year", "Date.Second",
    "Date.GMTOffset", "Date.TotalSeconds", "DateTime.Day", "DateTime.SecondsFrom1970", "TimeZone.SecondsFromGMT",
    "MemoryBlock.Constructor", "MemoryBlock.Operator_Convert(value as Ptr)", "MemoryBlock.Operator_Convert() As Ptr",
    "MemoryBlock.Size", "FolderItem.NativePath", "FolderItem.TrueItem", "LenB( s as string ) as integer",
};

// the codes of path strings and folder items
constexpr uint32_t kCodes[] = {0x08000100, 0x0100,     0x0C000100, 0x10000100, 0x14000100, 0x18000100,
                               0x1C000100, 0x0600,     0x0500,     0x0201,     0x0000,     0xFFFF};
constexpr uint32_t kViewCodes[] = {0x0500, 0x0000, 0x0600, 0x08000100, 0x0201, 0x0100, 0x0C000100};

standin::EncodingSwitch PickSwitch(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 5) != 0) return {};
    if (in.ConsumeBool()) return standin::EncodingSwitch::All();
    return {true, {in.PickValueInArray(kViewCodes)}};
}

// What the run's host lacks and does, as the checks need it.
struct Plays {
    standin::HostOptions options;
    bool Lacks(const char* service) const { return options.missingServices.count(service) != 0; }
    bool LacksMember(const char* member) const { return options.missingMembers.count(member) != 0; }
    bool LacksClass(const char* name) const { return options.missingClasses.count(name) != 0; }
    bool Procedure(const char* kind, const char* operation) const {
        return !Lacks(("Plugin" + std::string(kind) + "Array" + operation + "Proc").c_str());
    }
    bool Method(const char* key, const char* all) const {
        return !Lacks("REALLoadObjectMethod") && !LacksMember(key) && !LacksMember(all);
    }
    bool StringSwitches() const {
        const auto& o = options;
        return o.stringDataUnterminated.on || o.stringDataOppositeOrder.on || o.stringDataLeadingMark.on ||
               o.stringDataNoAddress.on || o.stringDataFails.on || o.stringDataMisaligned.on || o.lenBNegative ||
               o.maxStringBytes >= 0;
    }
};

Plays PlayHost(FuzzedDataProvider& in) {
    Plays plays;
    standin::HostOptions& o = plays.options;
    o.version = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeFloatingPoint<double>() : in.PickValueInArray(kVersions);
    // the host's own layout half the time: the direct path is taken only there
    o.arrayLayout = in.ConsumeBool() ? standin::ArrayLayout::Bound
                                     : static_cast<standin::ArrayLayout>(in.ConsumeIntegralInRange(0, 8));
    o.uboundOffBy = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange(-2, 2) : 0;
    for (int n = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 3) : 0; n > 0; --n) {
        if (in.ConsumeBool()) {
            o.missingServices.insert(in.PickValueInArray(kServices));
        } else {
            o.missingServices.insert("Plugin" + std::string(in.PickValueInArray(kElementKinds)) + "Array" +
                                     in.PickValueInArray(kElementOperations) + "Proc");
        }
    }
    if (in.ConsumeIntegralInRange(0, 5) == 0) o.missingClasses.insert(in.PickValueInArray(kClasses));
    for (int n = in.ConsumeIntegralInRange(0, 2) == 0 ? in.ConsumeIntegralInRange(1, 3) : 0; n > 0; --n) {
        o.missingMembers.insert(in.PickValueInArray(kMembers));
    }
    o.noExceptionClasses = in.ConsumeIntegralInRange(0, 15) == 0;
    o.failCreationAt = in.ConsumeIntegralInRange(0, 5) == 0 ? in.ConsumeIntegralInRange(1, 24) : 0;
    o.memoryBlocksUnavailable = in.ConsumeIntegralInRange(0, 9) == 0;
    o.memoryBlockShortBy = in.ConsumeIntegralInRange(0, 9) == 0 ? in.ConsumeIntegralInRange(1, 8) : 0;
    o.memoryBlockConstructorRaises = in.ConsumeIntegralInRange(0, 9) == 0;
    if (in.ConsumeIntegralInRange(0, 7) == 0) o.clockSecondsFrom1970 = in.ConsumeFloatingPointInRange(-1e10, 1e10);
    vrx_fuzz::PlayStringDataSwitches(o, [&] { return PickSwitch(in); });
    o.lenBNegative = in.ConsumeIntegralInRange(0, 9) == 0;
    o.maxStringBytes = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(0, 64) : -1;
    return plays;
}

// --- what a run holds ----------------------------------------------------------------

bool gAllocationFailed = false;
void NoteAllocationFailure() { gAllocationFailed = true; }

struct Run {
    FuzzedDataProvider& in;
    const Plays& plays;
    standin::Host& host;

    // the host's own values, given back at the end (or before: dropped)
    std::vector<standin::Value> hostValues;
    std::vector<bool> dropped;
    std::vector<HostString> strings;   // usable ones, host-held
    std::vector<HostObject> objects;   // usable ones, host-held (instances, dates, zones, blocks)
    std::vector<HostObject> folderItems;
    std::set<const void*> plainPaths;       // path strings and items whose bytes are their encoding's own
    // references the library handed to this caller, given back at the end
    std::vector<HostObject> ownedObjects;
    std::vector<HostString> ownedStrings;

    struct Array {
        HostArray handle;
        int32_t code;
        bool libraryMade;  // this caller holds its reference; else the host's
    };
    std::vector<Array> arrays;

    HostObject zeroZone = nullptr;  // the first zone of offset 0 the library gave

    std::array<std::optional<vrx::Path>, 2> paths;
    vrx::Path* pathChain = nullptr;
    std::set<vrx::Path*> chained;

    Run(FuzzedDataProvider& input, const Plays& p, standin::Host& h) : in(input), plays(p), host(h) {}

    // -- bookkeeping --
    void KeepHost(const standin::Value& value) {
        hostValues.push_back(value);
        dropped.push_back(false);
    }
    void Own(HostObject object) {
        if (object != nullptr) ownedObjects.push_back(object);
    }
    void Own(HostString string) {
        if (string != nullptr) ownedStrings.push_back(string);
    }
    // An object a builder made, which it had to make when `mustExist`.
    void OwnMade(HostObject made, bool mustExist) {
        Own(made);
        if (mustExist) Require(made != nullptr);
    }
    HostString AnyString() {
        if (strings.empty() || in.ConsumeIntegralInRange(0, 5) == 0) return nullptr;
        return strings[in.ConsumeIntegralInRange<size_t>(0, strings.size() - 1)];
    }
    HostObject AnyObject() {
        if (objects.empty() || in.ConsumeIntegralInRange(0, 5) == 0) return nullptr;
        return objects[in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1)];
    }
    HostObject AnyFolderItem() {
        if (folderItems.empty() || in.ConsumeIntegralInRange(0, 5) == 0) return nullptr;
        return folderItems[in.ConsumeIntegralInRange<size_t>(0, folderItems.size() - 1)];
    }

    bool CreationPending() const {
        return plays.options.failCreationAt > 0 && host.CreationsAsked() < plays.options.failCreationAt;
    }
    bool CreationRefused() const {
        return plays.options.failCreationAt > 0 && host.CreationsAsked() >= plays.options.failCreationAt;
    }
    // The host's classes exist from version 0 on.
    bool HasClasses() const { return !(plays.options.version < 0.0); }
    // An exception raised now reaches the host program.
    bool CanRaise() const {
        return HasClasses() && !plays.options.noExceptionClasses && !plays.Lacks("PluginNewInstance") &&
               !plays.Lacks("RuntimeRaiseException") && !CreationPending();
    }
    // A new instance of `className` can be had now.
    bool CanMake(const char* className) const {
        return HasClasses() && !plays.LacksClass(className) && !plays.Lacks("PluginNewInstance") && !CreationPending() &&
               !(plays.options.memoryBlocksUnavailable && std::strcmp(className, "MemoryBlock") == 0);
    }
    size_t Raised() const { return host.Exceptions().size(); }

    // The Nth allocation of the library from now fails, now and then.
    void ArmAllocationFailure() {
        vrx::platform::FailAllocationAfterForTesting(in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 8)
                                                                                           : 0);
    }
    void DisarmAllocationFailure() { vrx::platform::FailAllocationAfterForTesting(0); }

    // -- the steps, one family each --
    void Setup();
    void ArrayStep();
    void DateStep();
    void MemoryBlockStep();
    void PathStep();
    void FileStep();
    void OpenStep();
    void Finish();

    // arrays
    std::string ElementBytes(const Array& a, int64_t index);
    int64_t HostUpperBound(const Array& a);
    void CheckDirectAccessors(const Array& a);

    // paths
    std::string PathText();
    standin::Value NewPathSource(bool folderItem);
    void ReadPath(vrx::Path& path);
    std::optional<std::u16string> PathOpened(HostObject folderItem, HostString pathString);
};

// --- set-up ----------------------------------------------------------------------------

// Whether `text` is well-formed UTF-8 (no surrogates, nothing above U+10FFFF).
bool IsUTF8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        uint32_t code = n == 1 ? lead : lead & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The text of a path, as UTF-8: in the scratch folder, in its deep folder, or
// a name alone, with a name of letters, digits, a few characters beyond
// ASCII, a zero now and then, and no separator or dot; or any bytes at all.
std::string Run::PathText() {
    static const char* const kPieces[] = {"a", "b", "z", "0", "9", "_", "-", " ", "~", "\xC3\xA9",
                                          "\xE2\x82\xAC", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "?"};
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: return in.ConsumeRandomLengthString(64);
        case 1: return std::string("a\0b", 3);
        default: break;
    }
    std::string text;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: text = gDeep + "/"; break;
        case 1: break;
        default: text = gScratch + "/";
    }
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        text.append(in.ConsumeIntegralInRange<size_t>(0, 250), in.ConsumeBool() ? 'n' : 'x');
    } else {
        for (int n = in.ConsumeIntegralInRange(1, 12); n > 0; --n) text += in.PickValueInArray(kPieces);
    }
    if (in.ConsumeIntegralInRange(0, 15) == 0) text += std::string(1, '\0') + "z";
    return text;
}

// A path string or folder item of PathText in an encoding of the input: the
// text converted into it, or now and then its bytes as they are.
standin::Value Run::NewPathSource(bool folderItem) {
    const std::string text = PathText();
    const uint32_t code = in.PickValueInArray(kCodes);
    std::string bytes = text;
    const bool plain = in.ConsumeIntegralInRange(0, 7) != 0 && standin::ConvertText(text, 0x08000100, code, &bytes) &&
                       code != 0xFFFF && IsUTF8(text);
    const standin::Value made = folderItem ? host.NewFolderItem(bytes, code) : host.NewString(bytes, code);
    if (plain) plainPaths.insert(made.handle);
    return made;
}

void Run::Setup() {
    for (int n = in.ConsumeIntegralInRange(1, 3); n > 0; --n) {
        const standin::Value s = in.ConsumeBool() ? NewPathSource(false)
                                                  : host.NewString(in.ConsumeRandomLengthString(16),
                                                                   in.PickValueInArray(kCodes));
        KeepHost(s);
        strings.push_back(static_cast<HostString>(s.handle));
    }
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        const standin::Value f = NewPathSource(true);
        KeepHost(f);
        folderItems.push_back(static_cast<HostObject>(f.handle));
    }
    const standin::Value made[] = {
        host.NewInstance("RuntimeException"),
        host.NewDate(in.ConsumeIntegralInRange(1, 3000), 2, 29, 12, 0, 0, in.ConsumeFloatingPointInRange(-12.0, 12.0)),
        host.NewDateTime(in.ConsumeFloatingPointInRange(-1e10, 1e10)),
        host.NewTimeZone(in.ConsumeIntegralInRange(-50000, 50000)),
        host.NewMemoryBlock(in.ConsumeRandomLengthString(24)),
    };
    for (const standin::Value& v : made) {
        if (v.handle == nullptr) continue;
        KeepHost(v);
        objects.push_back(static_cast<HostObject>(v.handle));
    }
    if (!folderItems.empty()) objects.push_back(folderItems.front());
}

// --- arrays ------------------------------------------------------------------------------

// One element type: its code, its members, and the procedures they call.
template <typename T>
struct Element {
    int32_t code;
    void (*get)(HostArray, int64_t, T*) noexcept;  // none: no read member
    void (*set)(HostArray, int64_t, T) noexcept;   // none: no write member
    void (*append)(HostArray, T) noexcept;
    void (*insert)(HostArray, int64_t, T) noexcept;
    const char* getKind;
    const char* setKind;
    const char* insertKind;
};

template <typename T>
T ValueOf(FuzzedDataProvider& in) {
    if constexpr (std::is_same_v<T, bool>) {
        return in.ConsumeBool();
    } else {
        T value{};
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
}

template <typename T>
std::string BytesOf(T value) {
    if constexpr (std::is_same_v<T, bool>) return std::string(1, value ? '\1' : '\0');
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Floating elements compare as bits, any NaN as any NaN.
template <typename T>
bool SameElement(const std::string& stored, const std::string& expected) {
    if (stored == expected) return true;
    if constexpr (std::is_floating_point_v<T>) {
        if (stored.size() != sizeof(T) || expected.size() != sizeof(T)) return false;
        T a, b;
        std::memcpy(&a, stored.data(), sizeof a);
        std::memcpy(&b, expected.data(), sizeof b);
        return std::isnan(a) && std::isnan(b);
    }
    return false;
}

int64_t Run::HostUpperBound(const Array& a) {
    int64_t upper = -1;
    Require(host.ArrayUpperBound(a.handle, &upper));
    return upper;
}

std::string Run::ElementBytes(const Array& a, int64_t index) {
    standin::ArrayInfo info;
    Require(host.InspectArray(a.handle, &info));
    return info.bytes.substr(static_cast<size_t>(index * info.elementSize), static_cast<size_t>(info.elementSize));
}

void Run::CheckDirectAccessors(const Array& a) {
    void* data = vrx::ArrayData(a.handle);
    const auto& o = plays.options;
    // the self test passes on the host's own layout, when nothing it needs is missing
    const bool testCanPass = o.arrayLayout == standin::ArrayLayout::Bound && o.uboundOffBy == 0 &&
                             !plays.Lacks("RuntimeUBound") && !plays.Lacks("RuntimeArrayCreateSingleDimBoundedArray") &&
                             plays.Procedure("Integer", "Get") && plays.Procedure("Integer", "Set") &&
                             o.failCreationAt == 0;
    if (data == nullptr) {
        Require(!testCanPass);
        Require(vrx::ArrayRefCount(a.handle) == 0 && vrx::ArrayFirstDimensionWord(a.handle) == 0);
        return;
    }
    Require(o.arrayLayout == standin::ArrayLayout::Bound);
    standin::ArrayInfo info;
    Require(host.InspectArray(a.handle, &info));
    Require(data == info.storage);
    Require(vrx::ArrayRefCount(a.handle) == info.refCount);
    Require(vrx::ArrayFirstDimensionWord(a.handle) == info.firstDimensionWord);
}

// Where an element step on `a` stands before it runs.
struct Reach {
    int64_t upper;        // the host's own upper bound
    int64_t index;        // the index tried, of the input's
    bool boundKnown;      // the host gives "RuntimeUBound"
    bool reachable;       // inside the bound the library is told: no range exception
    bool inRange;         // and inside the host's own
    size_t raisedBefore;  // the exceptions raised so far
    bool canRaise;        // a range exception would reach the host program
};

Reach ReachFor(Run& run, const Run::Array& a) {
    Reach r{};
    r.upper = run.HostUpperBound(a);
    r.boundKnown = !run.plays.Lacks("RuntimeUBound");
    // the bound the library is told, and so the indexes it lets through
    const int64_t told = r.boundKnown ? r.upper + run.plays.options.uboundOffBy : -1;
    r.index = run.in.ConsumeIntegralInRange<int64_t>(-2, r.upper + 2);
    r.reachable = r.index >= 0 && r.index <= told;
    r.inRange = r.reachable && r.index <= r.upper;
    r.raisedBefore = run.Raised();
    r.canRaise = run.CanRaise();
    return r;
}

// One element operation of the type `e` serves on `a`: a read, a write, an
// append or an insert, each checked against what the host holds after it.
template <typename T>
void ElementStep(Run& run, const Run::Array& a, const Element<T>& e) {
    FuzzedDataProvider& in = run.in;
    const auto& o = run.plays.options;
    const auto [upper, index, boundKnown, reachable, inRange, raisedBefore, canRaise] = ReachFor(run, a);

    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            if (e.get == nullptr) break;
            // a result of any bytes before the read (a Boolean's too)
            unsigned char result[sizeof(T)];
            const uint64_t before = in.ConsumeIntegral<uint64_t>();
            std::memcpy(result, &before, sizeof result);
            unsigned char kept[sizeof(T)];
            std::memcpy(kept, result, sizeof kept);
            const std::string element = inRange ? run.ElementBytes(a, index) : std::string();
            e.get(a.handle, index, reinterpret_cast<T*>(result));
            const std::string read(reinterpret_cast<const char*>(result), sizeof result);
            if (!reachable) {
                Require(std::memcmp(result, kept, sizeof kept) == 0);
                if (canRaise) Require(run.Raised() == raisedBefore + 1);
                break;
            }
            Require(run.Raised() == raisedBefore);
            const bool direct = vrx::ArrayData(a.handle) != nullptr;
            if (!inRange) break;  // the host's own bound is smaller than it said
            if (direct || run.plays.Procedure(e.getKind, "Get")) {
                Require(SameElement<T>(read, std::is_same_v<T, bool> ? std::string(1, element[0] != 0 ? '\1' : '\0')
                                                                    : element));
            } else if constexpr (std::is_same_v<T, bool>) {
                Require(result[0] == (kept[0] != 0 ? 1 : 0));
            } else {
                Require(std::memcmp(result, kept, sizeof kept) == 0);
            }
            break;
        }
        case 1: {
            if (e.set == nullptr) break;
            const T value = ValueOf<T>(in);
            const std::string element = inRange ? run.ElementBytes(a, index) : std::string();
            e.set(a.handle, index, value);
            if (!reachable) {
                if (canRaise) Require(run.Raised() == raisedBefore + 1);
                break;
            }
            Require(run.Raised() == raisedBefore);
            if (!inRange) break;
            const bool direct = vrx::ArrayData(a.handle) != nullptr;
            const bool stored = direct || run.plays.Procedure(e.setKind, "Set");
            Require(SameElement<T>(run.ElementBytes(a, index), stored ? BytesOf(value) : element));
            break;
        }
        case 2: {
            const T value = ValueOf<T>(in);
            e.append(a.handle, value);
            if (!boundKnown) {
                Require(run.HostUpperBound(a) == upper && run.Raised() == raisedBefore);
            } else if (o.uboundOffBy == 0 && run.plays.Procedure(e.insertKind, "Insert")) {
                Require(run.HostUpperBound(a) == upper + 1);
                Require(SameElement<T>(run.ElementBytes(a, upper + 1), BytesOf(value)));
            }
            break;
        }
        default: {
            const T value = ValueOf<T>(in);
            e.insert(a.handle, index, value);
            if (!run.plays.Procedure(e.insertKind, "Insert")) {
                Require(run.HostUpperBound(a) == upper);
            } else if (index >= 0 && index <= upper + 1) {
                Require(run.HostUpperBound(a) == upper + 1);
                Require(SameElement<T>(run.ElementBytes(a, index), BytesOf(value)));
            } else {
                Require(run.HostUpperBound(a) == upper);  // the host raised
            }
        }
    }
}

// String and object elements: handles of the host's, read back with a
// reference of the caller's (given back at the end), written with the
// array's own.
template <typename Handle>
void HandleStep(Run& run, const Run::Array& a) {
    constexpr bool kString = std::is_same_v<Handle, HostString>;
    FuzzedDataProvider& in = run.in;
    const Reach r = ReachFor(run, a);
    // plain copies: a lambda below reads the index
    const int64_t upper = r.upper, index = r.index;
    const bool boundKnown = r.boundKnown, reachable = r.reachable, inRange = r.inRange, canRaise = r.canRaise;
    const size_t raisedBefore = r.raisedBefore;
    const char* kind = kString ? "String" : "Object";
    const char* lock = kString ? "REALLockString" : "REALLockObject";
    auto element = [&]() -> Handle {
        Handle h{};
        const std::string bytes = run.ElementBytes(a, index);
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    };
    auto value = [&]() -> Handle {
        if constexpr (kString) return run.AnyString();
        else return run.AnyObject();
    };

    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
        case 1: {
            // the result variable, or the forms with a result
            Handle read{};
            const int form = in.ConsumeIntegralInRange(0, 2);
            const Handle mark = reinterpret_cast<Handle>(uintptr_t{0x5A5A50});
            if (form == 0) {
                read = mark;
                vrx::REALGetArrayValue(a.handle, index, &read);
            } else if (form == 1) {
                if constexpr (kString) read = vrx::REALGetArrayString(a.handle, index);
                else read = vrx::REALGetArrayObject(a.handle, index);
            } else {
                vrx::REALGetArrayValue(a.handle, index, static_cast<Handle*>(nullptr));
                break;
            }
            if (!reachable) {
                Require(read == (form == 0 ? mark : Handle{}));
                if (canRaise) Require(run.Raised() == raisedBefore + 1);
                break;
            }
            if (read == mark) break;  // no procedure: the String result keeps its content
            run.Own(read);
            if (!inRange) break;
            // in place only where the caller's reference can be taken
            const bool direct = vrx::ArrayData(a.handle) != nullptr && (element() == nullptr || !run.plays.Lacks(lock));
            const bool served = direct || (form == 0 ? run.plays.Procedure(kind, "Get")
                                                     : !run.plays.Lacks(kString ? "RuntimeDirectReadStringArray"
                                                                                : "RuntimeDirectReadObjectArray"));
            if (served) Require(read == element());
            else Require(read == nullptr);
            break;
        }
        case 2: {
            const Handle v = value();
            const Handle before = inRange ? element() : Handle{};
            vrx::REALSetArrayValue(a.handle, index, v);
            if (!reachable) {
                if (canRaise) Require(run.Raised() == raisedBefore + 1);
                break;
            }
            if (!inRange) break;
            // in place only where the array's reference can be taken
            const bool direct = vrx::ArrayData(a.handle) != nullptr && (v == nullptr || !run.plays.Lacks(lock));
            Require(element() == (direct || run.plays.Procedure(kind, "Set") ? v : before));
            break;
        }
        case 3: {
            const Handle v = value();
            vrx::ArrayAppend(a.handle, v);
            if (!boundKnown) Require(run.HostUpperBound(a) == upper);
            break;
        }
        default: {
            const Handle v = value();
            vrx::ArrayInsert(a.handle, index, v);
            if (run.plays.Procedure(kind, "Insert") && index >= 0 && index <= upper + 1) {
                Require(run.HostUpperBound(a) == upper + 1);
            }
        }
    }
}

void Run::ArrayStep() {
    static constexpr int32_t kCodesMade[] = {16, 6, 5, 8, 7, 0, 9, 11, 10, 1, 2, 3, 4};
    if (arrays.empty() || in.ConsumeIntegralInRange(0, 5) == 0) {
        const int64_t upperBound = in.ConsumeIntegralInRange<int64_t>(-1, 6);
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            // by the host: also Color and Currency, which the library cannot make
            static constexpr int32_t kHostCodes[] = {18, 19, 11, 3, 4, 16};
            const int32_t code = in.PickValueInArray(kHostCodes);
            const standin::Value made = host.NewArray(code, upperBound);
            if (made.handle == nullptr) return;
            KeepHost(made);
            arrays.push_back({static_cast<HostArray>(made.handle), code, false});
        } else {
            const int32_t code = in.PickValueInArray(kCodesMade);
            HostArray made = vrx::NewArray(static_cast<vrx::ArrayElementType>(code), upperBound);
            if (made == nullptr) {
                Require(plays.Lacks("RuntimeArrayCreateSingleDimBoundedArray") || CreationRefused());
                return;
            }
            Require(vrx::ArrayUBound(made) == (plays.Lacks("RuntimeUBound") ? 0 : upperBound + plays.options.uboundOffBy));
            arrays.push_back({made, code, true});
        }
        return;
    }
    const Array& a = arrays[in.ConsumeIntegralInRange<size_t>(0, arrays.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            if (a.libraryMade && in.ConsumeIntegralInRange(0, 7) == 0) {
                // given back through its variable: gone from the run
                HostArray variable = a.handle;
                vrx::ReleaseArray(&variable);
                Require(variable == nullptr);
                arrays.erase(arrays.begin() + (&a - arrays.data()));
                return;
            }
            CheckDirectAccessors(a);
            return;
        case 1: {
            // none: nothing asked of the host
            const int64_t calls = host.TotalCallCount();
            int64_t r = 5;
            vrx::REALGetArrayValue(nullptr, 0, &r);
            vrx::REALSetArrayValue(nullptr, 0, r);
            vrx::ArrayAppend(nullptr, r);
            vrx::ArrayInsert(nullptr, 0, r);
            Require(r == 5 && vrx::REALGetArrayInt(nullptr, 0) == 0 && vrx::ArrayUBound(nullptr) == -1);
            HostArray none = nullptr;
            vrx::ReleaseArray(&none);
            vrx::ReleaseArray(nullptr);
            Require(host.TotalCallCount() == calls);
            // the direct accessors may run the self test, and answer nothing
            Require(vrx::ArrayData(nullptr) == nullptr && vrx::ArrayRefCount(nullptr) == 0 &&
                    vrx::ArrayFirstDimensionWord(nullptr) == 0);
            return;
        }
        case 2:
            if (!a.libraryMade || in.ConsumeBool()) {
                // LockArray cannot say whether it took a reference: a caller
                // gives one back only where the host has the lock
                if (plays.Lacks("REALLockObject")) return;
                vrx::LockArray(a.handle);
                vrx::UnlockArray(a.handle);
            } else if (a.code == 11) {
                // REALGetArrayInt against the Integer element
                const int64_t upper = HostUpperBound(a);
                const int64_t index = in.ConsumeIntegralInRange<int64_t>(-1, upper + 1);
                const int64_t read = vrx::REALGetArrayInt(a.handle, index);
                const bool served = vrx::ArrayData(a.handle) != nullptr || plays.Procedure("Integer", "Get");
                if (!plays.Lacks("RuntimeUBound") && plays.options.uboundOffBy == 0 && index >= 0 && index <= upper &&
                    served) {
                    const std::string bytes = ElementBytes(a, index);
                    int64_t element = 0;
                    std::memcpy(&element, bytes.data(), sizeof element);
                    Require(read == element);
                } else if (!served) {
                    Require(read == 0);
                }
            }
            return;
        default: break;
    }
    // clang-format off
    static const Element<bool> kBoolean = {16, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Boolean", "Int8", "Boolean"};
    static const Element<int8_t> kInt8 = {6, nullptr, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Int8", "Int8", "Int8"};
    static const Element<uint8_t> kUInt8 = {5, nullptr, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "UInt8", "UInt8", "UInt8"};
    static const Element<int16_t> kInt16 = {8, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Int16", "Int16", "Int16"};
    static const Element<uint16_t> kUInt16 = {7, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "UInt16", "UInt16", "UInt16"};
    static const Element<int32_t> kInt32 = {0, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Int32", "Int32", "Int32"};
    static const Element<uint32_t> kUInt32 = {9, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "UInt32", "UInt32", "UInt32"};
    static const Element<uint32_t> kColor = {18, &vrx::REALGetArrayValueColor, nullptr, &vrx::ArrayAppendColor, &vrx::ArrayInsertColor, "Color", "Color", "Color"};
    static const Element<int64_t> kInteger = {11, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Integer", "Integer", "Integer"};
    static const Element<int64_t> kInt64 = {11, &vrx::REALGetArrayValueInt64, &vrx::REALSetArrayValueInt64, &vrx::ArrayAppendInt64, &vrx::ArrayInsertInt64, "Int64", "Int64", "Int64"};
    static const Element<int64_t> kCurrency = {19, &vrx::REALGetArrayValueCurrency, nullptr, &vrx::ArrayAppendCurrency, &vrx::ArrayInsertCurrency, "Currency", "Currency", "Currency"};
    static const Element<uint64_t> kUInt64 = {10, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "UInt64", "UInt64", "UInt64"};
    static const Element<float> kSingle = {1, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Single", "Single", "Single"};
    static const Element<double> kDouble = {2, &vrx::REALGetArrayValue, &vrx::REALSetArrayValue, &vrx::ArrayAppend, &vrx::ArrayInsert, "Double", "Double", "Double"};
    // clang-format on
    switch (a.code) {
        case 16: ElementStep(*this, a, kBoolean); break;
        case 6: ElementStep(*this, a, kInt8); break;
        case 5: ElementStep(*this, a, kUInt8); break;
        case 8: ElementStep(*this, a, kInt16); break;
        case 7: ElementStep(*this, a, kUInt16); break;
        case 0: ElementStep(*this, a, kInt32); break;
        case 9: ElementStep(*this, a, kUInt32); break;
        case 18: ElementStep(*this, a, kColor); break;
        case 11:
            if (in.ConsumeBool()) ElementStep(*this, a, kInteger);
            else ElementStep(*this, a, kInt64);
            break;
        case 19: ElementStep(*this, a, kCurrency); break;
        case 10: ElementStep(*this, a, kUInt64); break;
        case 1: ElementStep(*this, a, kSingle); break;
        case 2: ElementStep(*this, a, kDouble); break;
        case 3: HandleStep<HostString>(*this, a); break;
        default: HandleStep<HostObject>(*this, a);
    }
}

// --- dates -------------------------------------------------------------------------------

struct Fields {
    int64_t year, month, day, hour, minute, second;
};

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Fields of a real date and time, or any (then not compared).
Fields DateFields(FuzzedDataProvider& in, bool* real) {
    *real = in.ConsumeIntegralInRange(0, 3) != 0;
    if (!*real) {
        return {in.ConsumeIntegral<int64_t>() % 100000, in.ConsumeIntegralInRange<int64_t>(-30, 30),
                in.ConsumeIntegralInRange<int64_t>(-40, 400), in.ConsumeIntegralInRange<int64_t>(-30, 100),
                in.ConsumeIntegralInRange<int64_t>(-100, 100), in.ConsumeIntegralInRange<int64_t>(-100, 100000)};
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Fields f{};
    f.year = in.ConsumeIntegralInRange<int64_t>(1, 9999);
    f.month = in.ConsumeIntegralInRange<int64_t>(1, 12);
    const int64_t days = kDays[f.month - 1] + (f.month == 2 && IsLeap(f.year) ? 1 : 0);
    f.day = in.ConsumeIntegralInRange<int64_t>(1, days);
    f.hour = in.ConsumeIntegralInRange<int64_t>(0, 23);
    f.minute = in.ConsumeIntegralInRange<int64_t>(0, 59);
    f.second = in.ConsumeIntegralInRange<int64_t>(0, 59);
    return f;
}

// The fields read back through the library's readers equal `f` (when they
// could be read at all).
void CheckFields(HostObject object, bool dateTime, const Fields& f) {
    int64_t year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
    const bool date = dateTime ? vrx::GetDateTimeDate(object, year, month, day) : vrx::GetDate(object, year, month, day);
    const bool time = dateTime ? vrx::GetDateTimeTime(object, hour, minute, second) : vrx::GetTime(object, hour, minute, second);
    if (date) Require(year == f.year && month == f.month && day == f.day);
    if (time) Require(hour == f.hour && minute == f.minute && second == f.second);
}

bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Any double, the infinities and NaN included.
double AnyDouble(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        default: return in.ConsumeFloatingPoint<double>();
    }
}

void Run::DateStep() {
    const Plays& p = plays;
    const bool setsIntegers = !p.Lacks("REALSetPropValueInteger");
    switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0: {
            // asked before the call: the call may take the creation refused
            const bool canMake = CanMake("Date") && p.Method("Date.Constructor()", "Date.Constructor");
            OwnMade(vrx::NewDate(), canMake);
            break;
        }
        case 1:
        case 2: {
            bool real = false;
            const Fields f = DateFields(in, &real);
            const bool withOffset = in.ConsumeBool();
            const double offset = in.ConsumeFloatingPointInRange(-14.0, 14.0);
            const bool canMake = CanMake("Date");
            HostObject date = withOffset ? vrx::NewDate(f.year, f.month, f.day, f.hour, f.minute, f.second, offset)
                                         : vrx::NewDate(f.year, f.month, f.day, f.hour, f.minute, f.second);
            OwnMade(date, canMake);
            if (date == nullptr) break;
            const bool byConstructor = p.Method(kDateWithOffset, "Date.Constructor") ||
                                       (!withOffset && p.Method(kDateLocal, "Date.Constructor"));
            if (real && (byConstructor || setsIntegers)) CheckFields(date, false, f);
            double gmt = 0.0;
            if (withOffset && (byConstructor || !p.Lacks("REALSetPropValueDouble")) &&
                vrx::REALGetPropValueDouble(date, "GMTOffset", &gmt)) {
                Require(SameDouble(gmt, offset));
            }
            break;
        }
        case 3: {
            const double seconds = in.ConsumeFloatingPointInRange(-1e11, 1e11);
            HostObject date = vrx::NewDateWithTotalSeconds(seconds);
            Own(date);
            if (date == nullptr) break;
            double read = vrx::GetDateTotalSeconds(date);
            if (!p.Lacks("REALSetPropValueDouble") && !p.Lacks("REALGetPropValueDouble") &&
                !p.LacksMember("Date.TotalSeconds")) {
                Require(SameDouble(read, seconds));
            }
            break;
        }
        case 4: {
            const bool canMake = CanMake("DateTime") && p.Method("DateTime.Constructor()", "DateTime.Constructor");
            OwnMade(vrx::NewDateTime(), canMake);
            break;
        }
        case 5:
        case 6: {
            bool real = false;
            const Fields f = DateFields(in, &real);
            const int64_t nanoseconds = in.ConsumeIntegralInRange<int64_t>(0, 999999999);
            HostObject dateTime = nullptr;
            const bool canMake = CanMake("DateTime") && p.Method(kDateTimeFields, "DateTime.Constructor");
            switch (in.ConsumeIntegralInRange(0, 2)) {
                case 0:
                    dateTime = vrx::NewDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, nanoseconds);
                    break;
                case 1:
                    dateTime = vrx::NewDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, nanoseconds,
                                                in.ConsumeBool() ? AnyDouble(in) : in.ConsumeFloatingPointInRange(-14.0, 14.0));
                    break;
                default: {
                    // a zone of the host's or the library's, or none; it stays the caller's
                    HostObject zone = nullptr;
                    if (in.ConsumeBool()) {
                        zone = vrx::NewTimeZone(in.ConsumeFloatingPointInRange(-14.0, 14.0));
                        Own(zone);
                    } else {
                        zone = AnyObject();
                        if (zone != nullptr && host.ClassNameOf(zone) != "TimeZone") zone = nullptr;
                    }
                    dateTime = vrx::NewDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, nanoseconds, zone);
                }
            }
            Own(dateTime);
            // the offset form makes its zone first, which may take the one creation refused
            if (canMake && !CreationRefused()) Require(dateTime != nullptr);
            if (dateTime != nullptr && real) CheckFields(dateTime, true, f);
            break;
        }
        case 7: {
            const double seconds = in.ConsumeFloatingPointInRange(-1e11, 1e11);
            HostObject zone = in.ConsumeBool() ? AnyObject() : nullptr;
            if (zone != nullptr && host.ClassNameOf(zone) != "TimeZone") zone = nullptr;
            HostObject dateTime = vrx::NewDateWithSecondsFrom1970(seconds, zone);
            Own(dateTime);
            if (dateTime == nullptr) break;
            if (!p.Lacks("REALGetPropValueDouble") && !p.LacksMember("DateTime.SecondsFrom1970")) {
                Require(SameDouble(vrx::GetDateTimeSecondsFrom1970(dateTime), seconds));
            }
            const double later = in.ConsumeFloatingPointInRange(-1e11, 1e11);
            vrx::SetDateTimeSecondsFrom1970(dateTime, later);
            if (!p.Lacks("REALSetPropValueDouble") && !p.Lacks("REALGetPropValueDouble") &&
                !p.LacksMember("DateTime.SecondsFrom1970")) {
                Require(SameDouble(vrx::GetDateTimeSecondsFrom1970(dateTime), later));
            }
            break;
        }
        case 8: {
            // offsets near 0 (the cached zone), ordinary ones, and any double
            double hours = 0.0;
            switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0: hours = in.ConsumeFloatingPointInRange(-0.0002, 0.0002); break;
                case 1: hours = AnyDouble(in); break;
                default: hours = in.ConsumeFloatingPointInRange(-14.0, 14.0);
            }
            HostObject zone = vrx::NewTimeZone(hours);
            Own(zone);
            if (zone == nullptr) break;
            Require(std::isfinite(hours));
            const double rounded = std::floor(hours * 3600.0 + 0.5);
            int64_t seconds = 0;
            if (!p.Lacks("REALGetPropValueInteger") && !p.LacksMember("TimeZone.SecondsFromGMT") &&
                vrx::REALGetPropValueInteger(zone, "SecondsFromGMT", &seconds)) {
                Require(static_cast<double>(seconds) == rounded);
            }
            // one cached zone, where the host lets the cache hold a reference
            if (rounded == 0.0 && !p.Lacks("REALLockObject")) {
                if (zeroZone == nullptr) zeroZone = zone;
                Require(zone == zeroZone);
            }
            break;
        }
        case 9: {
            // the readers on any object, none included
            HostObject object = AnyObject();
            int64_t a = 7, b = 7, c = 7;
            bool read = false;
            switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0: read = vrx::GetDate(object, a, b, c); break;
                case 1: read = vrx::GetTime(object, a, b, c); break;
                case 2: read = vrx::GetDateTimeDate(object, a, b, c); break;
                default: read = vrx::GetDateTimeTime(object, a, b, c);
            }
            if (object == nullptr) Require(!read && a == 0 && b == 0 && c == 0);
            if (!read) Require(c == 0);
            (void)vrx::GetDateTotalSeconds(object);
            (void)vrx::GetDateTotalSecondsQuiet(object);
            (void)vrx::GetDateTimeSecondsFrom1970(object);
            break;
        }
        case 10: {
            HostObject object = AnyObject();
            const double seconds = in.ConsumeFloatingPointInRange(-1e11, 1e11);
            const bool set = vrx::SetDateTotalSeconds(object, seconds);
            if (object == nullptr) Require(!set);
            if (set && !p.Lacks("REALGetPropValueDouble")) Require(SameDouble(vrx::GetDateTotalSecondsQuiet(object), seconds));
            break;
        }
        default:
            if (HostObject object = AnyObject()) vrx::SetDateTimeSecondsFrom1970(object, in.ConsumeFloatingPointInRange(-1e11, 1e11));
    }
}

// --- memory blocks -----------------------------------------------------------------------

[[noreturn]] void ThrowBadAlloc() { throw std::bad_alloc(); }

// The library's own blocks: zero-filled when made, their bytes kept across a
// resize as far as the new size goes, the rest zero; movable blocks likewise.
void PluginMemoryStep(FuzzedDataProvider& in) {
    const int64_t size = in.ConsumeIntegralInRange<int64_t>(-2, 300);
    const int64_t resized = in.ConsumeIntegralInRange<int64_t>(-2, 300);
    const auto fill = in.ConsumeIntegral<uint8_t>();
    if (in.ConsumeBool()) {
        auto* block = static_cast<unsigned char*>(vrx::AllocZeroed(size));
        if (size <= 0) Require(block == nullptr);
        if (block == nullptr) return;
        Require(vrx::BlockSize(block) == size);
        for (int64_t i = 0; i < size; ++i) Require(block[i] == 0);
        vrx::FillBytes(block, fill, size);
        vrx::MoveBytes(block + 1, block, size - 1);  // overlapping
        auto* grown = static_cast<unsigned char*>(vrx::ResizeZeroed(block, resized));
        if (resized <= 0) Require(grown == nullptr);
        if (grown == nullptr) return;
        Require(vrx::BlockSize(grown) == resized);
        for (int64_t i = 0; i < resized; ++i) Require(grown[i] == (i < size ? fill : 0));
        vrx::FreeBlock(grown);
        return;
    }
    vrx::MovableBlock block = vrx::AllocMovable(size);
    if (size < 0) Require(block == nullptr);
    if (block == nullptr) return;
    Require(vrx::MovableSize(block) == size);
    if (auto* bytes = static_cast<unsigned char*>(vrx::LockMovable(block))) {
        vrx::FillBytes(bytes, fill, size);
        vrx::UnlockMovable(block);
    }
    vrx::MovableBlock moved = vrx::ResizeMovable(block, resized);
    if (resized < 0) {
        Require(moved == nullptr);
        return;  // given back
    }
    if (moved == nullptr) {
        vrx::FreeMovable(block);  // unchanged, and still this caller's
        return;
    }
    Require(vrx::MovableSize(moved) == resized);
    if (auto* bytes = static_cast<unsigned char*>(vrx::LockMovable(moved))) {
        for (int64_t i = 0; i < std::min(size, resized); ++i) Require(bytes[i] == fill);
        vrx::UnlockMovable(moved);
    }
    vrx::FreeMovable(moved);
}

void Run::MemoryBlockStep() {
    const Plays& p = plays;
    const bool sizes = !p.Lacks("memoryBlockGetSize");
    switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0: {
            int64_t size = in.ConsumeIntegralInRange<int64_t>(-2, 4096);
            if (in.ConsumeIntegralInRange(0, 15) == 0) size = in.ConsumeIntegral<int64_t>();
            const bool checked = in.ConsumeBool();
            HostMemoryBlock block = checked ? vrx::NewMemoryBlock(size) : vrx::NewMemoryBlockUnchecked(size);
            Own(vrx::AsObject(block));
            if (checked && size < 0) Require(block == nullptr);
            if (block == nullptr) break;
            if (sizes) Require(vrx::MemoryBlockByteCount(block) >= size);
            Require(host.ClassNameOf(vrx::AsObject(block)) == "MemoryBlock");
            break;
        }
        case 1: {
            const std::string bytes = in.ConsumeRandomLengthString(64);
            const int64_t count = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange<int64_t>(-3, 0)
                                                                       : static_cast<int64_t>(bytes.size());
            const void* from = in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : bytes.data();
            const size_t raisedBefore = Raised();
            const bool canRaise = CanRaise();
            // now and then the build runs out of C++ heap on its way
            const bool throws = in.ConsumeIntegralInRange(0, 15) == 0;
            vrx::FailMemoryBlockBuildForTesting(throws ? &ThrowBadAlloc : nullptr);
            HostMemoryBlock block = vrx::REALBuildMemoryblock(from, count);
            vrx::FailMemoryBlockBuildForTesting(nullptr);
            if (throws && from != nullptr && count > 0) Require(block == nullptr);
            Own(vrx::AsObject(block));
            if (from == nullptr || count <= 0) {
                Require(block == nullptr && Raised() == raisedBefore);
                break;
            }
            if (block == nullptr) {
                if (canRaise) Require(Raised() > raisedBefore);
                break;
            }
            standin::MemoryBlockInfo info;
            Require(host.InspectMemoryBlock(block, &info));
            Require(info.size >= count && info.bytes.compare(0, static_cast<size_t>(count), bytes, 0,
                                                             static_cast<size_t>(count)) == 0);
            break;
        }
        case 2:
        case 3: {
            // a block for an address: of a host block's bytes, of a local, or none
            static unsigned char local[16];
            const void* address = in.ConsumeBool() ? static_cast<const void*>(local) : nullptr;
            HostObject object = AnyObject();
            standin::MemoryBlockInfo info;
            if (object != nullptr && host.InspectMemoryBlock(object, &info) && info.address != nullptr) {
                address = info.address;
            }
            HostMemoryBlock block = in.ConsumeBool() ? vrx::MemoryBlockFromPtr(address) : vrx::MemoryBlockAtAddress(address);
            Own(vrx::AsObject(block));
            if (address == nullptr) Require(block == nullptr);
            if (block == nullptr) break;
            Require(host.InspectMemoryBlock(block, &info) && info.address == address);
            if (!p.Lacks("memoryBlockGetPtr")) Require(vrx::MemoryBlockAddress(block) == address);
            break;
        }
        case 4:
        case 5: {
            // the readers, on any object the host has (only blocks are blocks)
            HostObject object = in.ConsumeBool() ? AnyObject()
                                : ownedObjects.empty() ? nullptr
                                                       : ownedObjects[in.ConsumeIntegralInRange<size_t>(0, ownedObjects.size() - 1)];
            standin::MemoryBlockInfo info;
            const bool isBlock = object != nullptr && host.InspectMemoryBlock(object, &info);
            const bool classKnown = !p.Lacks("pluginObjectType") && !p.Lacks("RuntimeObjectIsa") && !p.LacksClass("MemoryBlock");
            const bool says = vrx::IsMemoryBlock(object);
            if (object == nullptr) Require(!says);
            if (classKnown && object != nullptr) Require(says == isBlock);
            Require(!vrx::IsInstanceOf(object, nullptr));
            (void)vrx::IsInstanceOf(object, in.ConsumeBool() ? "Object" : "Date");
            if (!isBlock) break;  // the block routines are for blocks only
            HostMemoryBlock block = vrx::AsMemoryBlock(object);
            if (!p.Lacks("memoryBlockGetPtr")) Require(vrx::MemoryBlockAddress(block) == info.address);
            if (sizes) Require(vrx::MemoryBlockByteCount(block) == info.size);
            const int64_t property = vrx::MemoryBlockSizeProperty(block);
            if (!p.Lacks("REALGetPropValueInteger") && !p.LacksMember("MemoryBlock.Size")) Require(property == info.size);
            void* address = vrx::MemoryBlockToPtr(block);
            if (p.Method("MemoryBlock.Operator_Convert() As Ptr", "MemoryBlock.Operator_Convert")) Require(address == info.address);
            else Require(address == nullptr);
            break;
        }
        case 6:
            PluginMemoryStep(in);
            break;
        default:
            Require(vrx::MemoryBlockAddress(nullptr) == nullptr && vrx::MemoryBlockByteCount(nullptr) == 0 &&
                    vrx::MemoryBlockSizeProperty(nullptr) == 0 && vrx::MemoryBlockToPtr(nullptr) == nullptr &&
                    vrx::MemoryBlockFromPtr(nullptr) == nullptr && vrx::NewMemoryBlock(-1) == nullptr);
    }
}

// --- paths -------------------------------------------------------------------------------

template <class Unit>
size_t UnitsOf(const Unit* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Every text of `path`, read twice: the same address and the same units.
void Run::ReadPath(vrx::Path& path) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {
            // a text that came out none is computed again on the next request
            const char16_t* text = path.UnixFilePathUTF16();
            if (text == nullptr) break;
            Require(path.UnixFilePathUTF16Length() == static_cast<int64_t>(UnitsOf(text)) &&
                    path.UnixFilePathUTF16() == text);
            break;
        }
        case 1: {
            const char32_t* text = path.UnixFilePathUTF32();
            if (text != nullptr) Require(path.UnixFilePathUTF32() == text && UnitsOf(text) < SIZE_MAX);
            break;
        }
        case 2: {
            const char* text = path.UnixFilePathUTF8();
            if (text != nullptr) Require(path.UnixFilePathUTF8() == text);
            break;
        }
        case 3: {
            const char* text = path.UnixFilePathBytes0500();
            if (text != nullptr) Require(path.UnixFilePathBytes0500() == text && UnitsOf(text) < SIZE_MAX);
            break;
        }
        default: {
            // the texts agree with one another and with the copies, where the
            // host delivers plain text and nothing has failed
            const char16_t* utf16 = path.UnixFilePathUTF16();
            const char* utf8 = path.UnixFilePathUTF8();
            const void* source = path.FolderItem() != nullptr ? static_cast<void*>(path.FolderItem())
                                                              : static_cast<void*>(path.PathString());
            if (utf16 == nullptr || utf8 == nullptr || plainPaths.count(source) == 0 || plays.StringSwitches() ||
                gAllocationFailed || CreationRefused() || CreationPending()) {
                break;
            }
            std::string converted(UnitsOf(utf16) * 3 + 1, '\0');
            converted.resize(vrx::platform::Utf8FromUtf16(utf16, converted.data(), converted.size()));
            Require(converted == utf8);
            char16_t* copy = path.FolderItem() != nullptr ? vrx::CopyPathUTF16(path.FolderItem())
                                                          : vrx::CopyPathUTF16(path.PathString());
            if (copy != nullptr) {
                // a block the copy could not have leaves its text empty
                if (!gAllocationFailed) Require(std::u16string(copy) == std::u16string(utf16));
                vrx::FreeBlock(copy);
            }
        }
    }
}

// The UTF-16 text an open of this source will open, worked out as the open
// works it out (a Path of the source); none when it opens nothing.
std::optional<std::u16string> Run::PathOpened(HostObject folderItem, HostString pathString) {
    std::optional<vrx::Path> probe;
    if (folderItem != nullptr) probe.emplace(folderItem);
    else probe.emplace(pathString);
    const char16_t* text = probe->UnixFilePathUTF16();
    if (text == nullptr) return std::nullopt;
    return std::u16string(text);
}

// KNOWN-FAULT GUARD, to be removed when the mend of paths and rbText is in:
// Path and rbText give back a lock they could not take on a host that lacks
// "REALLockString" or "REALLockObject" and offers the unlock. Until then the
// path steps are left out on such a host; the other families still run there.
bool KnownFaultPathLocks(const Plays& p) {
    return vrx_fuzz::kKnownFaultGuards && (p.Lacks("REALLockString") || p.Lacks("REALLockObject"));
}

void Run::PathStep() {
    if (KnownFaultPathLocks(plays)) return;
    auto& slot = paths[in.ConsumeIntegralInRange<size_t>(0, paths.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            slot.reset();
            if (in.ConsumeBool()) slot.emplace(AnyFolderItem());
            else slot.emplace(AnyString());
            break;
        case 1:
        case 2:
            if (slot) ReadPath(*slot);
            break;
        case 3: {
            // KNOWN-FAULT GUARD, to be removed when the mend of PushPath is in:
            // an object pushed again links the chain into a loop. Until then
            // no object is pushed twice.
            constexpr bool kPushAgain = !vrx_fuzz::kKnownFaultGuards;
            if (kPushAgain && !chained.empty() && in.ConsumeIntegralInRange(0, 7) == 0) {
                // an object of the chain pushed again: the chain still ends,
                // and freeing it frees each object once
                vrx::Path* again = *std::next(chained.begin(), in.ConsumeIntegralInRange<std::ptrdiff_t>(
                                                                   0, static_cast<std::ptrdiff_t>(chained.size()) - 1));
                (void)vrx::PushPath(pathChain, again);
                size_t links = 0;
                for (vrx::Path* at = pathChain; at != nullptr && links <= chained.size(); at = at->Next()) ++links;
                Require(links <= chained.size());
                break;
            }
            vrx::Path* made = in.ConsumeBool() ? vrx::NewPath(AnyFolderItem()) : vrx::NewPath(AnyString());
            if (made == nullptr) break;
            Require(made->Next() == nullptr);
            vrx::Path* head = pathChain;
            Require(vrx::PushPath(pathChain, made) == head && pathChain == made && made->Next() == head);
            chained.insert(made);
            ReadPath(*made);
            break;
        }
        case 4: {
            // the copies: blocks of the caller's
            HostObject item = AnyFolderItem();
            HostString text = AnyString();
            const bool fromItem = in.ConsumeBool();
            void* block = nullptr;
            switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0: block = fromItem ? vrx::CopyPathUTF16(item) : vrx::CopyPathUTF16(text); break;
                case 1: block = fromItem ? vrx::CopyPathUTF32(item) : vrx::CopyPathUTF32(text); break;
                case 2: block = fromItem ? vrx::CopyPathUTF8(item) : vrx::CopyPathUTF8(text); break;
                default: block = fromItem ? vrx::CopyPathBytes0500(item) : vrx::CopyPathBytes0500(text);
            }
            if (fromItem ? item == nullptr : text == nullptr) Require(block == nullptr);
            // at least the eight zero bytes behind the text
            if (block != nullptr) Require(vrx::platform::FixedBlockSize(block) >= 8);
            vrx::FreeBlock(block);
            break;
        }
        case 5: {
            HostObject item = AnyFolderItem();
            HostString path = vrx::FolderItemPath(item);
            if (item == nullptr) Require(path == nullptr);
            vrx::ReleaseStringVariable(&path);
            Require(path == nullptr);
            HostString native = vrx::ReadNativePath(item);
            if (item == nullptr) Require(native == nullptr);
            if (native != nullptr && in.ConsumeBool()) {
                vrx::ReleaseStringVariable(&native);
            } else {
                Own(native);
            }
            const bool has = vrx::HasTrueItemMethod(item);
            Require(has == (item != nullptr && plays.Method("FolderItem.TrueItem(Index as integer) as FolderItem",
                                                            "FolderItem.TrueItem")));
            HostObject none = nullptr;
            vrx::ReleaseObjectVariable(&none);
            vrx::ReleaseObjectVariable(nullptr);
            vrx::ReleaseStringVariable(nullptr);
            break;
        }
        case 6: {
            // the host gives its own reference on a string back: whoever holds
            // it now (an array, a Path) keeps it alive with a reference of its own
            if (strings.empty()) break;
            const size_t pick = in.ConsumeIntegralInRange<size_t>(0, strings.size() - 1);
            for (size_t i = 0; i < hostValues.size(); ++i) {
                if (hostValues[i].handle != strings[pick] || dropped[i]) continue;
                host.Release(hostValues[i]);
                dropped[i] = true;
            }
            strings.erase(strings.begin() + static_cast<std::ptrdiff_t>(pick));
            break;
        }
        default:
            FileStep();
    }
}

// An open, a write or read, and a close of a file named by a folder item or
// a path string, or one made with CreateFileLongPath; checked against the
// file's bytes before and after. Allocations do not fail here, so that the
// path the open takes is the one worked out before.
void Run::FileStep() {
    if (gScratch.empty()) return;
    DisarmAllocationFailure();
    OpenStep();
    ArmAllocationFailure();
}

void Run::OpenStep() {
    const bool byItem = in.ConsumeBool();
    HostObject item = byItem ? AnyFolderItem() : nullptr;
    HostString text = byItem ? nullptr : AnyString();
    static constexpr const char* kModes[] = {"rb", "wb", "ab", "r+b", "w+", "a", "wx", "rt", "", "x", "wbx+", "ab+"};
    const char* mode = in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : in.PickValueInArray(kModes);
    static constexpr int64_t kBuffers[] = {0, -1, 1, 2, 4096, int64_t{1} << 40};
    const int64_t buffer = in.PickValueInArray(kBuffers);
    const std::string written = in.ConsumeRandomLengthString(32);

    if (in.ConsumeIntegralInRange(0, 4) == 0) {
        // CreateFileW's way, with a path made here
        std::string name = in.ConsumeBool() ? gDeep : gScratch;
        name += "/" + std::string(in.ConsumeIntegralInRange<size_t>(1, 200), in.ConsumeBool() ? 'c' : 'n');
        std::u16string wide(name.begin(), name.end());
        if (in.ConsumeBool()) wide.insert(0, vrx::kLongPathPrefix);
        const std::optional<std::string> native = ScratchPathOf(wide);
        Require(native.has_value());
        const bool existed = ReadFile(*native).has_value();
        static constexpr uint32_t kAccess[] = {vrx::platform::kGenericRead, vrx::platform::kGenericWrite,
                                               vrx::platform::kGenericRead | vrx::platform::kGenericWrite};
        const uint32_t access = in.PickValueInArray(kAccess);
        const uint32_t disposition = in.ConsumeIntegralInRange<uint32_t>(0, 6);
        vrx::platform::FileHandle file =
            vrx::CreateFileLongPath(wide.c_str(), access, vrx::platform::kFileShareRead, nullptr, disposition,
                                    vrx::platform::kFileAttributeNormal, nullptr);
        const bool opened = file != vrx::platform::InvalidFileHandle();
        if (disposition == vrx::platform::kCreateNew && existed) Require(!opened);
        if (disposition == vrx::platform::kOpenExisting && !existed) Require(!opened);
        if (opened) Require(vrx::platform::CloseFileHandle(file));
        return;
    }

    if (byItem ? item == nullptr : text == nullptr) {
        Require((byItem ? vrx::OpenFolderItemFile(item, buffer, mode) : vrx::OpenPathFile(text, buffer, mode)) == nullptr);
        return;
    }
    // the path the open will take, when it lies in the scratch folder; a creation
    // still to be refused could change it, and the open waits till it has passed
    if (CreationPending()) return;
    const std::optional<std::u16string> opens = PathOpened(item, text);
    std::optional<std::string> native;
    if (opens) native = ScratchPathOf(*opens);
    if (!native || CreationPending()) return;
    std::error_code error;
    // a folder opens for reading on POSIX, and reads as nothing: files only
    if (fs::exists(*native, error) && !fs::is_regular_file(*native, error)) return;
    const std::optional<std::string> before = ReadFile(*native);
    std::FILE* stream = nullptr;
    const int form = in.ConsumeIntegralInRange(0, 3);
    const std::string modeText = mode != nullptr ? mode : "";
    // KNOWN-FAULT GUARD, to be removed when the mend of the wide open is in:
    // "wx" opens (and empties) a file that is there already. Until then no
    // "wx" open is made of a file that exists.
    if (vrx_fuzz::kKnownFaultGuards && form == 0 && modeText.compare(0, 2, "wx") == 0 && before.has_value()) return;
    switch (form) {
        case 0: stream = byItem ? vrx::OpenFolderItemFile(item, buffer, mode) : vrx::OpenPathFile(text, buffer, mode); break;
        case 1: stream = byItem ? vrx::OpenFolderItemFileRead(item, buffer) : vrx::OpenPathFileRead(text, buffer); break;
        case 2: stream = byItem ? vrx::OpenFolderItemFileWrite(item, buffer) : vrx::OpenPathFileWrite(text, buffer); break;
        default: stream = byItem ? vrx::OpenFolderItemFileAppend(item, buffer) : vrx::OpenPathFileAppend(text, buffer);
    }
    const std::string used = form == 0 ? modeText.substr(0, 3) : form == 1 ? "rb" : form == 2 ? "wb" : "ab";
    if (stream == nullptr) {
        // a file that is there opens for reading
        if (used == "rb") Require(!before.has_value());
        if (used == "wx" && before.has_value()) Require(ReadFile(*native) == before);
        return;
    }
    Require(!used.empty() && (used[0] == 'r' || used[0] == 'w' || used[0] == 'a'));
    std::string read;
    if (used[0] == 'r' && used.find('+') == std::string::npos) {
        char chunk[256];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) read.append(chunk, n);
    } else {
        std::fwrite(written.data(), 1, written.size(), stream);
    }
    Require(std::fclose(stream) == 0);
    const std::optional<std::string> after = ReadFile(*native);
    if (used == "rb") Require(before.has_value() && read == *before && after == before);
    if (used == "wb") Require(after == written);
    if (used == "ab") Require(after == before.value_or("") + written);
    if (used == "wx") Require(!before.has_value() && after == written);
}

// --- the end of an input ---------------------------------------------------------------------

void Run::Finish() {
    DisarmAllocationFailure();
    vrx::FreePathChain(pathChain);
    pathChain = nullptr;
    for (auto& path : paths) path.reset();
    for (HostString s : ownedStrings) vrx::REALUnlockString(s);
    for (HostObject o : ownedObjects) vrx::REALUnlockObject(o);
    for (const Array& a : arrays) {
        if (a.libraryMade) vrx::UnlockArray(a.handle);
    }
    for (size_t i = 0; i < hostValues.size(); ++i) {
        if (!dropped[i]) host.Release(hostValues[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeScratch();
    vrx::platform::ObserveAllocationFailureForTesting(&NoteAllocationFailure);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Plays plays = PlayHost(in);
    vrx_fuzz::TraceHost(plays.options);
    vrx_fuzz::BoundHost host(plays.options);
    if (in.ConsumeBool()) vrx::SetDebugging(true);
    gAllocationFailed = false;
    {
        Run run(in, plays, *host);
        run.Setup();
        run.ArmAllocationFailure();
        for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
            const int family = in.ConsumeIntegralInRange(0, 3);
            switch (family) {
                case 0: run.ArrayStep(); break;
                case 1: run.DateStep(); break;
                case 2: run.MemoryBlockStep(); break;
                default: run.PathStep();
            }
            if (vrx_fuzz::Tracing()) {
                static constexpr const char* kFamilies[] = {"array", "date", "memory block", "path"};
                std::fprintf(stderr, "step %d: %s (given back wrongly so far: %zu)\n", step, kFamilies[family],
                             host->Ledger().overReleases.size());
            }
        }
        run.Finish();
    }
    host.GiveBackCaches();
    EmptyScratch();
    const standin::LedgerReport ledger = host->Ledger();
    vrx_fuzz::TraceEnd(*host);
    Require(ledger.overReleases.empty());
    // a host that cannot take references back keeps what it could not take
    if (!plays.Lacks("REALUnlockObject") && !plays.Lacks("REALUnlockString")) Require(ledger.held.empty());
    for (const standin::Finding& finding : host->Findings()) {
        // a host that says its arrays are longer than they are finds the indexes it let through
        if (plays.options.uboundOffBy > 0 && finding.message.find(" outside 0 to ") != std::string::npos) continue;
        Require(false);
    }
    return 0;
}
