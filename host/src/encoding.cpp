// encoding.cpp - the host's own text conversions between its encoding codes.
//
// Every conversion decodes to code points and encodes again; nothing clever.
// Rules on bad input, for every direction:
//   - malformed UTF-8 decodes to U+FFFD: one per invalid lead byte, and one
//     per truncated, overlong, surrogate or above-U+10FFFF sequence (lead and
//     the continuation bytes seen are consumed together);
//   - a lone or unpaired UTF-16 surrogate and a UTF-32 unit that is a
//     surrogate or above U+10FFFF decode to U+FFFD;
//   - a trailing partial UTF-16/UTF-32 unit decodes to U+FFFD;
//   - a byte of 0x80 and above in ASCII decodes to U+FFFD;
//   - a code point the target single-byte set cannot hold encodes as '?'.
// Windows-1252's five unassigned bytes (0x81 0x8D 0x8F 0x90 0x9D) map to the
// same-numbered C1 controls, as Windows itself maps them.
#include <cstdio>

#include "host_state.h"

namespace standin {
namespace {

// Converts text between encodings by way of a list of code points, and answers questions about
// encoding codes. ConvertText maps both codes to a Form, runs the source's decoder over the whole
// input, then encodes the code points one by one for the target. The decoders put this replacement
// where they cannot read the input, so the encoders receive no surrogates and nothing above
// 0x10FFFF, and they rely on that. The two tables serve both directions for the upper half of
// their sets.
constexpr char32_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// 0x80..0xFF of Mac Roman (0xDB is the euro sign, as in current Mac OS).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Unspecified and Unknown differ: bytes of an Unspecified side pass through ConvertText unchanged,
// while Unknown makes it fail.
enum class Form { UTF8, UTF16LE, UTF16BE, UTF32LE, UTF32BE, ASCII, Windows1252, Latin1, MacRoman, Unspecified, Unknown };

// A new encoding needs a case here and in EncodingName, and its own branches in the conversion. A
// form without a branch falls into the single-byte defaults, and there into the Mac Roman table.
Form FormOf(uint32_t code) {
    switch (code) {
        case kEncodingUTF8: return Form::UTF8;
        case kEncodingUTF16:  // machine order; every target of this host is little-endian
        case kEncodingUTF16LE: return Form::UTF16LE;
        case kEncodingUTF16BE: return Form::UTF16BE;
        case kEncodingUTF32:
        case kEncodingUTF32LE: return Form::UTF32LE;
        case kEncodingUTF32BE: return Form::UTF32BE;
        case kEncodingASCII: return Form::ASCII;
        case kEncodingWindows1252: return Form::Windows1252;
        case kEncodingISOLatin1: return Form::Latin1;
        case kEncodingMacRoman: return Form::MacRoman;
        case kEncodingUnspecified: return Form::Unspecified;
        default: return Form::Unknown;
    }
}

std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t need = 0;
        char32_t cp = 0, min = 0;
        // min is the smallest code point that needs this length; the test after the loop uses it
        // to reject overlong forms such as E0 80 80. C0, C1, F5 and above, and stray continuation
        // bytes reach the last branch.
        if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
        else { out.push_back(kReplacement); ++i; continue; }
        // j counts the bytes taken, lead included, and ends at need + 1 for a complete sequence.
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        size_t j = 1;
        for (; j <= need && i + j < s.size(); ++j) {
            const unsigned char k = static_cast<unsigned char>(s[i + j]);
            if ((k & 0xC0) != 0x80) break;
            cp = (cp << 6) | (k & 0x3F);
        }
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            // In E2 82 41 the loop stops with j at 2: one replacement covers E2 82, and 41 is then
            // decoded as "A".
            i += (j > 1) ? j : 1;  // skip the lead and the continuation bytes seen
            continue;
        }
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

// The range gives the length, and each continuation byte carries six bits: 0x20AC becomes E2 82
// AC.
void EncodeUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The caller must keep at + width within s. The bytes 3D D8 give 0xD83D in little-endian order and
// 0x3DD8 in big-endian order.
uint32_t Unit(const std::string& s, size_t at, size_t width, bool big) {
    uint32_t v = 0;
    for (size_t k = 0; k < width; ++k) {
        const uint32_t b = static_cast<unsigned char>(s[at + k]);
        v |= big ? b << (8 * (width - 1 - k)) : b << (8 * k);
    }
    return v;
}

// The inverse of Unit, with the same shifts for the same width and byte order.
void PutUnit(uint32_t v, size_t width, bool big, std::string* out) {
    for (size_t k = 0; k < width; ++k) {
        const size_t shift = big ? 8 * (width - 1 - k) : 8 * k;
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The byte order comes from `big` alone. A byte order mark does not change it and, read in its own
// order, stays in the text as U+FEFF.
std::u32string DecodeUtf16(const std::string& s, bool big) {
    std::u32string out;
    const size_t units = s.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = Unit(s, 2 * i, 2, big);
        // The bound on i + 1 keeps a high surrogate in the last unit from reading past the end. A
        // following unit that is not a low surrogate is not consumed: D83D 0041 gives U+FFFD and
        // then "A".
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = Unit(s, 2 * (i + 1), 2, big);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For D83D DE00, 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is
                // U+1F600.
                out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        out.push_back((u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (s.size() % 2 != 0) out.push_back(kReplacement);
    return out;
}

std::u32string DecodeUtf32(const std::string& s, bool big) {
    std::u32string out;
    // Adding to i instead of subtracting from size() matters: size() is unsigned, and size() - 4
    // would wrap for input under four bytes.
    for (size_t i = 0; i + 4 <= s.size(); i += 4) {
        const uint32_t u = Unit(s, i, 4, big);
        out.push_back((u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) ? kReplacement : u);
    }
    if (s.size() % 4 != 0) out.push_back(kReplacement);
    return out;
}

// The default branch stands for Mac Roman, so `form` must be one of the four single-byte forms.
std::u32string DecodeSingle(const std::string& s, Form form) {
    std::u32string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) { out.push_back(c); continue; }
        switch (form) {
            case Form::ASCII: out.push_back(kReplacement); break;
            case Form::Latin1: out.push_back(c); break;
            // From 0xA0 on, Windows-1252 agrees with Latin-1, so the byte is the code point and
            // the table needs just 32 entries.
            case Form::Windows1252: out.push_back(c < 0xA0 ? kWindows1252High[c - 0x80] : c); break;
            default: out.push_back(kMacRomanHigh[c - 0x80]); break;
        }
    }
    return out;
}

char EncodeSingle(char32_t cp, Form form) {
    if (cp < 0x80) return static_cast<char>(cp);
    switch (form) {
        case Form::ASCII: return '?';
        case Form::Latin1: return cp <= 0xFF ? static_cast<char>(cp) : '?';
        case Form::Windows1252:
            if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(cp);
            // The decoding table is searched in reverse, and the index of the match plus 0x80 is
            // the byte: U+20AC at index 0 becomes 0x80. U+0080 is not in the table and becomes
            // '?'.
            for (int k = 0; k < 32; ++k)
                if (kWindows1252High[k] == cp) return static_cast<char>(0x80 + k);
            return '?';
        default:
            for (int k = 0; k < 128; ++k)
                if (kMacRomanHigh[k] == cp) return static_cast<char>(0x80 + k);
            return '?';
    }
}

}  // namespace

// Unspecified counts as known, in step with ConvertText, which accepts it.
bool IsKnownEncoding(uint32_t code) noexcept { return FormOf(code) != Form::Unknown; }

// Counts the bytes of one code unit, not of a character, so UTF-8 gives 1. Unknown codes give 1 as
// well, so the result does not tell whether a code is known.
size_t EncodingUnitWidth(uint32_t code) noexcept {
    switch (FormOf(code)) {
        case Form::UTF16LE: case Form::UTF16BE: return 2;
        case Form::UTF32LE: case Form::UTF32BE: return 4;
        default: return 1;
    }
}

// Switches on the code and not on its Form, because UTF-16 and UTF-16LE share a Form and would get
// the same name.
std::string EncodingName(uint32_t code) {
    switch (code) {
        case kEncodingUTF8: return "UTF-8";
        case kEncodingUTF16: return "UTF-16";
        case kEncodingUTF16BE: return "UTF-16BE";
        case kEncodingUTF16LE: return "UTF-16LE";
        case kEncodingUTF32: return "UTF-32";
        case kEncodingUTF32BE: return "UTF-32BE";
        case kEncodingUTF32LE: return "UTF-32LE";
        case kEncodingASCII: return "ASCII";
        case kEncodingWindows1252: return "Windows-1252";
        case kEncodingISOLatin1: return "ISO-8859-1";
        case kEncodingMacRoman: return "MacRoman";
        case kEncodingUnspecified: return "unspecified";
        default: {
            // The longest text is "0xFFFFFFFF", ten characters and a terminator, so it fits.
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(code));
            return buf;
        }
    }
}

// Returns false when either code is unknown, and then leaves *out alone. Equal codes still go
// through both steps: ASCII to ASCII turns the byte 0xE9 into U+FFFD and then into '?'.
bool ConvertText(const std::string& bytes, uint32_t from, uint32_t to, std::string* out) {
    const Form source = FormOf(from), target = FormOf(to);
    if (source == Form::Unknown || target == Form::Unknown) return false;
    if (source == Form::Unspecified || target == Form::Unspecified) {
        *out = bytes;  // no characters to convert: the bytes are relabelled
        return true;
    }
    std::u32string cps;
    switch (source) {
        case Form::UTF8: cps = DecodeUtf8(bytes); break;
        case Form::UTF16LE: cps = DecodeUtf16(bytes, false); break;
        case Form::UTF16BE: cps = DecodeUtf16(bytes, true); break;
        case Form::UTF32LE: cps = DecodeUtf32(bytes, false); break;
        case Form::UTF32BE: cps = DecodeUtf32(bytes, true); break;
        default: cps = DecodeSingle(bytes, source); break;
    }
    // Built apart from *out, which is written after the last read of `bytes`, so a caller may pass
    // the same string for both.
    std::string result;
    for (char32_t cp : cps) {
        switch (target) {
            case Form::UTF8: EncodeUtf8(cp, &result); break;
            case Form::UTF16LE:
            case Form::UTF16BE: {
                const bool big = target == Form::UTF16BE;
                if (cp >= 0x10000) {
                    // The reverse of the pairing in DecodeUtf16: 0x1F600 less 0x10000 is 0xF600,
                    // whose upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
                    PutUnit(0xD800 + ((cp - 0x10000) >> 10), 2, big, &result);
                    PutUnit(0xDC00 + ((cp - 0x10000) & 0x3FF), 2, big, &result);
                } else {
                    PutUnit(cp, 2, big, &result);
                }
                break;
            }
            case Form::UTF32LE: PutUnit(cp, 4, false, &result); break;
            case Form::UTF32BE: PutUnit(cp, 4, true, &result); break;
            default: result.push_back(EncodeSingle(cp, target)); break;
        }
    }
    *out = std::move(result);
    return true;
}

}  // namespace standin
