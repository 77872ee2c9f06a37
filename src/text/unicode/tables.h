// tables.h - the byte-shuffle tables the SSSE3 and AVX2 forms share.
//
// Each is made by the compiler and laid down as data: nothing runs to fill
// it when the library is loaded.
#pragma once

#include <cstdint>

namespace vrx {
namespace unicode_forms {

// For each set of kept lanes among eight, the shuffle that packs them
// together, and how many there are.
struct PackTable {
    uint8_t shuffle[256][16];
    uint8_t kept[256];
};
constexpr PackTable MakePackTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int k = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask & (1 << lane)) == 0) continue;
            table.shuffle[mask][2 * k] = static_cast<uint8_t>(2 * lane);
            table.shuffle[mask][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
            ++k;
        }
        for (int j = 2 * k; j < 16; ++j) table.shuffle[mask][j] = 0x80;  // zero
        table.kept[mask] = static_cast<uint8_t>(k);
    }
    return table;
}
alignas(16) inline constexpr PackTable kPackTable = MakePackTable();

// The same for four lanes of 32 bits.
struct PackTable32 {
    uint8_t shuffle[16][16];
    uint8_t kept[16];
};
constexpr PackTable32 MakePackTable32() {
    PackTable32 table{};
    for (int mask = 0; mask < 16; ++mask) {
        int k = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if ((mask & (1 << lane)) == 0) continue;
            for (int b = 0; b < 4; ++b) table.shuffle[mask][4 * k + b] = static_cast<uint8_t>(4 * lane + b);
            ++k;
        }
        for (int j = 4 * k; j < 16; ++j) table.shuffle[mask][j] = 0x80;  // zero
        table.kept[mask] = static_cast<uint8_t>(k);
    }
    return table;
}
alignas(16) inline constexpr PackTable32 kPackTable32 = MakePackTable32();

// For each set of kept lanes among eight (bits of the index), where each
// of the eight places of a packed vector takes its lane from: the kept
// lanes in order, then the first lane that is not kept (which the caller
// has cleared), so that the places past the kept ones take zeros; and how
// many are kept. The AVX2 form's permutes read it.
struct CompactTable32 {
    uint8_t lane[256][8];
    uint8_t kept[256];
};
constexpr CompactTable32 MakeCompactTable32() {
    CompactTable32 t{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        int cleared = 0;
        for (int lane = 7; lane >= 0; --lane) {
            if (((mask >> lane) & 1) == 0) cleared = lane;
        }
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) t.lane[mask][n++] = static_cast<uint8_t>(lane);
        }
        t.kept[mask] = static_cast<uint8_t>(n);
        for (int place = n; place < 8; ++place) t.lane[mask][place] = static_cast<uint8_t>(cleared);
    }
    return t;
}
alignas(64) inline constexpr CompactTable32 kCompactTable32 = MakeCompactTable32();

// The bytes of a block that a carried low surrogate stands on.
alignas(16) inline constexpr uint8_t kCarriedLowSurrogate[4][16] = {
    {}, {0xFF}, {0, 0xFF}, {0xFF, 0xFF}};

// For each set of values among four that need two units, the shuffle that
// lays out one unit (the low half) or two (the whole lane) per value.
struct SpreadTable {
    uint8_t shuffle[16][16];
    uint8_t units[16];
};
constexpr SpreadTable MakeSpreadTable() {
    SpreadTable table{};
    for (int mask = 0; mask < 16; ++mask) {
        int k = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const int bytes = (mask & (1 << lane)) != 0 ? 4 : 2;
            for (int b = 0; b < bytes; ++b) table.shuffle[mask][k++] = static_cast<uint8_t>(4 * lane + b);
        }
        for (int j = k; j < 16; ++j) table.shuffle[mask][j] = 0x80;  // zero
        table.units[mask] = static_cast<uint8_t>(k / 2);
    }
    return table;
}
alignas(16) inline constexpr SpreadTable kSpreadTable = MakeSpreadTable();

}  // namespace unicode_forms
}  // namespace vrx
