// units.cpp - the unit rules: a code point appended as UTF-16, one unit read
// from text of any alignment, the lengths, byte order and marks of 16- and
// 32-bit text, and the line for an illegal UTF-8 sequence.
#include <cstring>
#include <limits>

#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "text/unicode/forms.h"

namespace vrx {

namespace unicode_forms {

void ReportIllegalSequence(uint32_t offset) noexcept {
    if (DebugLogEnabled()) DebugValues("Illegal UTF-8 sequence!", offset);
}

}  // namespace unicode_forms

using namespace unicode_forms;

void AppendUTF16(uint32_t codePoint, char16_t*& cursor) noexcept {
    if (cursor == nullptr) return;
    PutUTF16(codePoint, cursor);
}

uint64_t CountUTF16Units(const char16_t* text) noexcept {
    if (text == nullptr) return 0;
    const char16_t* at = text;
    while (LoadUnit(at) != 0) ++at;
    return static_cast<uint64_t>(at - text);
}

uint64_t CountUTF32Units(const char32_t* text) noexcept {
    if (text == nullptr) return 0;
    const char32_t* at = text;
    while (LoadUnit(at) != 0) ++at;
    return static_cast<uint64_t>(at - text);
}

// Units are read and written through memcpy: a host record's text need not
// be aligned to its unit.
uint32_t UnitAt(const void* text, int64_t index, int unitWidth) noexcept {
    const auto* at = static_cast<const unsigned char*>(text) + index * unitWidth;
    if (unitWidth == 1) return *at;
    if (unitWidth == 2) {
        uint16_t unit;
        std::memcpy(&unit, at, sizeof(unit));
        return unit;
    }
    uint32_t unit;
    std::memcpy(&unit, at, sizeof(unit));
    return unit;
}

namespace {

void StoreSwapped(const void* text, int64_t count, int unitWidth, void* block) {
    const auto* in = static_cast<const unsigned char*>(text);
    auto* out = static_cast<unsigned char*>(block);
    if (unitWidth == 2) {
        for (int64_t i = 0; i < count; ++i) {
            uint16_t unit;
            std::memcpy(&unit, in + 2 * i, sizeof(unit));
            unit = static_cast<uint16_t>((unit >> 8) | (unit << 8));
            std::memcpy(out + 2 * i, &unit, sizeof(unit));
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            uint32_t unit;
            std::memcpy(&unit, in + 4 * i, sizeof(unit));
            unit = (unit >> 24) | ((unit >> 8) & 0xFF00u) | ((unit << 8) & 0xFF0000u) | (unit << 24);
            std::memcpy(out + 4 * i, &unit, sizeof(unit));
        }
    }
}

}  // namespace

void NormalizeByteOrder(const void*& text, int64_t& count, int unitWidth, void*& ownBlock) noexcept {
    if (unitWidth != 2 && unitWidth != 4) return;
    if (text == nullptr || count <= 0) return;
    const uint32_t reversedMark = unitWidth == 2 ? 0xFFFEu : 0xFFFE0000u;
    if (UnitAt(text, 0, unitWidth) == reversedMark) {
        if (DebugLogEnabled()) DebugMessage("String is Little Endian. Swap.");
        void* block = nullptr;
        // a count this large cannot be held anyway: treat it as no memory
        if (count <= (std::numeric_limits<int64_t>::max() - 4) / unitWidth) {
            block = AllocZeroed(count * unitWidth + 4);
        }
        if (block == nullptr) {
            if (DebugLogEnabled()) DebugMessage("Out of memory");
            FreeBlock(ownBlock);
            ownBlock = nullptr;
            text = unitWidth == 2 ? static_cast<const void*>(kSharedEmptyUTF16)
                                  : static_cast<const void*>(kSharedEmptyUTF32);
            count = 0;
            return;
        }
        StoreSwapped(text, count, unitWidth, block);
        // the text may live in the old block: release it only after the copy
        FreeBlock(ownBlock);
        ownBlock = block;
        text = block;
    }
    if (count > 0 && UnitAt(text, 0, unitWidth) == kByteOrderMark) {
        text = static_cast<const unsigned char*>(text) + unitWidth;
        --count;
    }
    if (count > 0 && UnitAt(text, 0, unitWidth) == kReversedMark) {
        text = static_cast<const unsigned char*>(text) + unitWidth;
        --count;
    }
}

}  // namespace vrx
