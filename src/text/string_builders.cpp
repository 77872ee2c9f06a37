// string_builders.cpp - REALBuildUnicodeString, its UTF-16 and UTF-32 forms,
// and the front ends for the usual shapes of text.
#include "text/string_builders.h"

#include <atomic>
#include <cstring>

#include "core/host_services.h"
#include "core/memory.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "errors/failure_translation.h"
#include "text/unicode.h"

namespace vrx {
namespace {

constexpr const char* kNotAscii = "Error: text is not ascii";
// Below this many code points the UTF-32 path of old hosts converts on the stack.
constexpr int64_t kStackScratchCodePoints = 200;

bool FirstHighByte(const void* bytes, int64_t count, int64_t* at) noexcept {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (int64_t i = 0; i < count; ++i) {
        if (p[i] >= 0x80) {
            if (at != nullptr) *at = i;
            return true;
        }
    }
    return false;
}

void ReportNotAscii(const void* bytes, int64_t count) noexcept {
    // Every byte is shown, a zero byte as "\0", so that a zero does not hide
    // the bytes after it; the line holds 4095 characters at most anyway.
    char shown[4096];
    size_t used = 0;
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (int64_t i = 0; i < count && used + 2 < sizeof shown; ++i) {
        if (in[i] == 0) {
            shown[used++] = '\\';
            shown[used++] = '0';
        } else {
            shown[used++] = static_cast<char>(in[i]);
        }
    }
    shown[used] = 0;
    DebugWriteFormatted("%s%s %s", kDebugPrefix, kNotAscii, shown);
}

#ifdef VRX_TEST_HOOKS
std::atomic<void (*)()> gBuildStepsFailure{nullptr};

// The failure a test armed, once, at the end of the guarded building steps.
void FailBuildStepsIfArmed() {
    if (void (*fail)() = gBuildStepsFailure.exchange(nullptr, std::memory_order_relaxed)) fail();
}
#else
inline void FailBuildStepsIfArmed() noexcept {}
#endif

// The entry checks of the two Unicode forms: a source, at least one byte, and
// no more than the host takes, so that no count can go negative or be cut
// short on its way to the scratch area or the host.
bool BuildableUnits(const void* units, int64_t byteCount) noexcept {
    return units != nullptr && byteCount > 0 && byteCount <= kMaxBuildCount;
}

// Builds through the host's one-call service, or builds and relabels on
// hosts before 2012.
HostString BuildWithEncoding(const void* bytes, int64_t count, HostEncoding encoding) noexcept {
    const auto hostCount = static_cast<int32_t>(count);
    if (GetHostVersion() >= 2012.0) return REALBuildStringWithEncoding(bytes, hostCount, encoding);
    HostString string = REALBuildString(bytes, hostCount);
    if (string != nullptr) REALSetStringEncoding(string, encoding);
    return string;
}

// The UTF-8 form of a string built in `encoding` by the host (from 2012).
HostString BuildAndConvertToUTF8(const void* units, int64_t byteCount, HostEncoding encoding) noexcept {
    HostString built = REALBuildStringWithEncoding(units, static_cast<int32_t>(byteCount), encoding);
    HostString utf8 = REALConvertString(built, kEncodingUTF8);
    if (built != nullptr) REALUnlockString(built);
    return utf8;
}

// The building steps of REALBuildUnicodeString: the code adjusted or the
// text handed to its Unicode form, then the build.
HostString BuildByCode(const void* bytes, int64_t count, HostEncoding encoding) noexcept {
    HostEncoding code = encoding;
    switch (code) {
        case kEncodingMacRoman:
        case kEncodingISOLatin1:
        case kEncodingWindows1252:
        case kEncodingUnspecified:
            if (!FirstHighByte(bytes, count, nullptr)) code = kEncodingASCII;
            break;
        case kEncodingUTF16:
            return REALBuildUnicodeStringUTF16(bytes, count);
        case kEncodingUTF32:
            return REALBuildUnicodeStringUTF32(bytes, count);
        case kEncodingASCII:
        case kEncodingUTF8:
            break;
        default:
            if (DebugLogEnabled()) DebugValues("Unknown encoding in REALBuildUnicodeString", code);
            break;
    }
    return BuildWithEncoding(bytes, count, code);
}

}  // namespace

HostString REALBuildUnicodeString(const void* bytes, int64_t count, HostEncoding encoding) noexcept {
    if (bytes == nullptr || count <= 0) return nullptr;
    if (count > kMaxBuildCount) {
        if (DebugLogEnabled()) DebugMessage("Count too big for REALBuildUnicodeString.");
        return nullptr;
    }
    // Every routine the building steps call is noexcept, so nothing thrown can
    // reach this guard today. It stays as belt and braces: a step that comes to
    // throw must still reach the host program as a host exception, with the
    // string it may have built given back and none as the result.
    return GuardFailures(
        [&]() -> HostString {
            HostString built = nullptr;
            HostRefHolder release(nullptr, &built);
            built = BuildByCode(bytes, count, encoding);
            FailBuildStepsIfArmed();
            HostString result = built;
            built = nullptr;
            return result;
        },
        HostString{nullptr});
}

HostString REALBuildUnicodeStringUTF16(const void* units, int64_t byteCount) noexcept {
    if (!BuildableUnits(units, byteCount)) return nullptr;
    if (GetHostVersion() >= 2012.0) return BuildAndConvertToUTF8(units, byteCount, kEncodingUTF16);
    HostString built = REALBuildString(units, static_cast<int32_t>(byteCount));
    if (built == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Out of memory in REALBuildUnicodeStringUTF16.");
        return nullptr;
    }
    REALSetStringEncoding(built, kEncodingUTF16);
    HostString utf8 = REALConvertString(built, kEncodingUTF8);
    REALUnlockString(built);
    return utf8;
}

HostString REALBuildUnicodeStringUTF32(const void* units, int64_t byteCount) noexcept {
    if (!BuildableUnits(units, byteCount)) return nullptr;
    if (GetHostVersion() >= 2013.0) return BuildAndConvertToUTF8(units, byteCount, kEncodingUTF32);

    // older hosts cannot convert UTF-32: hand them UTF-16
    const int64_t codePoints = byteCount / 4;
    char16_t stackScratch[2 * kStackScratchCodePoints - 1];
    char16_t* heapScratch = nullptr;
    FreeBlockSlot<char16_t> release(heapScratch);
    char16_t* scratch = stackScratch;
    if (codePoints >= kStackScratchCodePoints) {
        // every code point may take two units, plus the terminating zero
        heapScratch = static_cast<char16_t*>(AllocZeroed((2 * codePoints + 1) * 2));
        if (heapScratch == nullptr) {
            if (DebugLogEnabled()) DebugMessage("Out of memory in REALBuildUnicodeStringUTF32.");
            return nullptr;
        }
        scratch = heapScratch;
    } else {
        std::memset(stackScratch, 0, sizeof stackScratch);
    }
    // The converter reads whole 32-bit units; text that does not start on a
    // unit boundary (a counted text starts one byte past its length byte) is
    // read from an aligned copy.
    const auto* source = static_cast<const char32_t*>(units);
    char32_t stackCopy[kStackScratchCodePoints];
    char32_t* heapCopy = nullptr;
    FreeBlockSlot<char32_t> releaseCopy(heapCopy);
    if (reinterpret_cast<uintptr_t>(units) % alignof(char32_t) != 0) {
        char32_t* copy = stackCopy;
        if (codePoints > kStackScratchCodePoints) {
            heapCopy = static_cast<char32_t*>(AllocZeroed(codePoints * 4));
            if (heapCopy == nullptr) {
                if (DebugLogEnabled()) DebugMessage("Out of memory in REALBuildUnicodeStringUTF32.");
                return nullptr;
            }
            copy = heapCopy;
        }
        std::memcpy(copy, units, static_cast<size_t>(codePoints) * 4);
        source = copy;
    }
    const uint64_t written = UTF32ToUTF16(source, static_cast<uint64_t>(codePoints), scratch);
    return REALBuildUnicodeStringUTF16(scratch, static_cast<int64_t>(written) * 2);
}

#ifdef VRX_TEST_HOOKS
void FailBuildStepsForTesting(void (*fail)()) noexcept {
    gBuildStepsFailure.store(fail, std::memory_order_relaxed);
}
#endif

HostString BuildFromText(const char* text, HostEncoding encoding) noexcept {
    if (text == nullptr) return nullptr;
    const auto length = static_cast<int64_t>(std::strlen(text));
    CheckAsciiText(text, length, encoding);
    return REALBuildUnicodeString(text, length, encoding);
}

HostString BuildFromBoundedText(const char* text, HostEncoding encoding, int64_t limit) noexcept {
    if (text == nullptr) return nullptr;
    return REALBuildUnicodeString(text, BoundedTextLength(text, limit), encoding);
}

HostString BuildFromCountedText(const unsigned char* text, HostEncoding encoding) noexcept {
    if (text == nullptr) return nullptr;
    const int64_t count = text[0];
    CheckAsciiText(text + 1, count, encoding);
    return REALBuildUnicodeString(text + 1, count, encoding);
}

HostString BuildFromFourCharCode(uint32_t code) noexcept {
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    const HostEncoding encoding = FirstHighByte(bytes, 4, nullptr) ? kEncodingMacRoman : kEncodingASCII;
    return REALBuildUnicodeString(bytes, 4, encoding);
}

HostString BuildFromUTF16Text(const char16_t* text) noexcept {
    if (text == nullptr) return nullptr;
    return REALBuildUnicodeString(text, static_cast<int64_t>(CountUTF16Units(text)) * 2, kEncodingUTF16);
}

void CheckAsciiText(const void* bytes, int64_t count, HostEncoding encoding) noexcept {
    if (encoding != kEncodingASCII || !DebugLogEnabled() || bytes == nullptr) return;
    if (FirstHighByte(bytes, count, nullptr)) ReportNotAscii(bytes, count);
}

int64_t BoundedTextLength(const char* text, int64_t limit) noexcept {
    int64_t length = 0;
    while ((limit == 0 || length < limit) && text[length] != '\0') ++length;
    return length;
}

}  // namespace vrx
