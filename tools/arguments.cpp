// arguments.cpp - plugin-host call: JSON arguments made into host values by
// the declared type of their parameter.
//
// The rules, by declared type (names without regard to case):
//   String, Text      a JSON string (UTF-8; "" is no string), null (no string),
//                     or {"String": TEXT or {"hex": BYTES}, "encoding": NAME}
//   Boolean           true or false
//   Integer ... UInt64, Int8 ... UInt32, Byte, Color
//                     a whole number within the type's range (Color 0 to
//                     4294967295, also "&hRRGGBB" or "&hAARRGGBB")
//   Currency          a number with at most four decimals, as the host's 64-bit
//                     count of ten-thousandths
//   Single            a finite number within float range; Double any number
//   Ptr               null, a whole number (an address), or a typed MemoryBlock
//                     (its bytes' address)
//   T()               null (nil) or a JSON array, each element by T
//   Object, Variant   null, or any typed object
//   any class         null, or a typed object of that class or a subclass:
//                     {"DateTime": "2024-02-29T12:30:00+01:00"}, {"Date": "2024-02-29 12:30:00"},
//                     {"TimeZone": 3600}, {"FolderItem": "path"},
//                     {"MemoryBlock": {"hex": "..."}} or {"MemoryBlock": {"base64": "..."}},
//                     {"new": "CALayerVRX"} or {"new": "ExampleFileVRX", "args": [...]}
// Anything else is a usage error that names the parameter and what it takes.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "call.h"

namespace plugin_host {
namespace {

using standin::Host;
using standin::Value;

// A JSON value as written, shortened for messages.
std::string Brief(const Json& j) {
    std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return s.size() > 60 ? s.substr(0, 57) + "..." : s;
}

// "a Double", "an Integer".
std::string A(const std::string& type) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(type.empty() ? 'x' : type[0])));
    return (std::strchr("aeiou", c) != nullptr ? "an " : "a ") + type;
}

// --- numbers ----------------------------------------------------------------------

using Wide = __int128;

struct IntegerType {
    const char* name;
    Wide min, max;
};

constexpr Wide kU64Max = (static_cast<Wide>(1) << 64) - 1;
constexpr Wide kI64Max = (static_cast<Wide>(1) << 63) - 1;

const IntegerType kIntegerTypes[] = {
    {"integer", -kI64Max - 1, kI64Max}, {"int64", -kI64Max - 1, kI64Max}, {"uinteger", 0, kU64Max},
    {"uint64", 0, kU64Max},             {"int32", -2147483648LL, 2147483647LL}, {"uint32", 0, 4294967295LL},
    {"int16", -32768, 32767},           {"uint16", 0, 65535},               {"int8", -128, 127},
    {"uint8", 0, 255},                  {"byte", 0, 255},                   {"color", 0, 4294967295LL},
};

const IntegerType* FindIntegerType(const std::string& lowerType) {
    for (const IntegerType& t : kIntegerTypes)
        if (lowerType == t.name) return &t;
    return nullptr;
}

std::string WideText(Wide v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    std::string digits;
    for (Wide x = negative ? -v : v; x > 0; x /= 10) digits.insert(digits.begin(), static_cast<char>('0' + x % 10));
    return negative ? "-" + digits : digits;
}

// A JSON number as a whole number; false when it has a fraction or is beyond
// 2^64 in size (`*huge` then), which no integer type holds.
bool WholeNumber(const Json& j, Wide* out, bool* huge) {
    *huge = false;
    if (j.is_number_unsigned()) { *out = j.get<uint64_t>(); return true; }
    if (j.is_number_integer()) { *out = j.get<int64_t>(); return true; }
    const double d = j.get<double>();
    if (std::floor(d) != d) return false;
    if (std::fabs(d) >= 18446744073709551616.0) { *huge = true; return false; }
    *out = static_cast<Wide>(d);
    return true;
}

// A number as the host's Currency, a count of ten-thousandths. The number's
// shortest text (what the JSON library writes back) is read as a decimal, so
// that 0.1 is 1000 exactly and 0.00001 is refused.
bool CurrencyUnits(const Json& j, int64_t* out, std::string* detail) {
    const std::string text = j.dump();
    size_t at = 0;
    const bool negative = text[at] == '-';
    if (negative) ++at;
    std::string digits;
    long exponent = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) digits += text[at];
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, --exponent)
            digits += text[at];
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) exponent += std::strtol(text.c_str() + at + 1, nullptr, 10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back(), ++exponent;  // 1.50 is 15 x 10^-1
    while (digits.size() > 1 && digits.front() == '0') digits.erase(digits.begin());
    exponent += 4;  // ten-thousandths
    if (digits == "0") { *out = 0; return true; }
    if (exponent < 0) { *detail = "has more than four decimals"; return false; }
    if (static_cast<long>(digits.size()) + exponent > 19) { *detail = "is beyond Currency's range"; return false; }
    Wide v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    for (long i = 0; i < exponent; ++i) v *= 10;
    if (negative) v = -v;
    if (v > kI64Max || v < -kI64Max - 1) { *detail = "is beyond Currency's range"; return false; }
    *out = static_cast<int64_t>(v);
    return true;
}

// "&hRRGGBB" or "&hAARRGGBB" as a Color.
bool ColorText(const std::string& text, int64_t* out) {
    if (text.size() != 8 && text.size() != 10) return false;
    if (text[0] != '&' || (text[1] != 'h' && text[1] != 'H')) return false;
    int64_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 16 + std::stoi(std::string(1, text[i]), nullptr, 16);
    }
    *out = v;
    return true;
}

// --- bytes ------------------------------------------------------------------------

bool FromHex(const std::string& text, std::string* out) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) || !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        out->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool FromBase64(const std::string& text, std::string* out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    uint32_t bits = 0;
    int count = 0;  // bits read but not yet written
    size_t characters = 0, padding = 0;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (c == '=') { ++padding; continue; }
        const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
        if (at == nullptr || padding > 0) return false;
        ++characters;
        bits = (bits << 6 | static_cast<uint32_t>(at - kAlphabet)) & 0xFFFF;
        if ((count += 6) >= 8) {
            count -= 8;
            out->push_back(static_cast<char>(bits >> count & 0xFF));
        }
    }
    // a group of four ends in two or three characters and their padding, if any;
    // one character alone holds no byte
    if (characters % 4 == 1 || padding > 2 || (padding > 0 && (characters + padding) % 4 != 0)) return false;
    return (bits & ((1u << count) - 1)) == 0;
}

// Bytes given as {"hex": ...} or {"base64": ...}.
bool ByteForm(const Json& j, std::string* out, std::string* detail) {
    if (j.is_object() && j.size() == 1 && j.begin().value().is_string()) {
        const std::string& text = j.begin().value().get_ref<const std::string&>();
        if (j.begin().key() == "hex") {
            if (FromHex(text, out)) return true;
            *detail = "\"" + text + "\" is no hex (two digits a byte)";
            return false;
        }
        if (j.begin().key() == "base64") {
            if (FromBase64(text, out)) return true;
            *detail = "\"" + text + "\" is no base64";
            return false;
        }
    }
    *detail = "bytes are {\"hex\": \"...\"} or {\"base64\": \"...\"}, not " + Brief(j);
    return false;
}

// --- encodings --------------------------------------------------------------------

std::string Squeezed(const std::string& name) {
    std::string out;
    for (char c : Lower(name))
        if (c != '-' && c != '_' && c != ' ') out += c;
    return out;
}

// An encoding by the name the host prints for it, an obvious alias, or its code.
bool FindEncoding(const Json& j, uint32_t* out) {
    static const uint32_t kCodes[] = {
        standin::kEncodingUTF8,     standin::kEncodingUTF16,       standin::kEncodingUTF16BE,
        standin::kEncodingUTF16LE,  standin::kEncodingUTF32,       standin::kEncodingUTF32BE,
        standin::kEncodingUTF32LE,  standin::kEncodingASCII,       standin::kEncodingWindows1252,
        standin::kEncodingISOLatin1, standin::kEncodingMacRoman,   standin::kEncodingUnspecified,
    };
    static const struct { const char* alias; uint32_t code; } kAliases[] = {
        {"usascii", standin::kEncodingASCII},     {"cp1252", standin::kEncodingWindows1252},
        {"latin1", standin::kEncodingISOLatin1},  {"iso88591", standin::kEncodingISOLatin1},
        {"mac", standin::kEncodingMacRoman},      {"none", standin::kEncodingUnspecified},
    };
    if (j.is_number_unsigned()) {
        const uint64_t code = j.get<uint64_t>();
        if (code > 0xFFFFFFFFu || !standin::IsKnownEncoding(static_cast<uint32_t>(code))) return false;
        *out = static_cast<uint32_t>(code);
        return true;
    }
    if (!j.is_string()) return false;
    const std::string name = Squeezed(j.get<std::string>());
    for (uint32_t code : kCodes)
        if (Squeezed(standin::EncodingName(code)) == name) return *out = code, true;
    for (const auto& a : kAliases)
        if (name == a.alias) return *out = a.code, true;
    return false;
}

std::string EncodingNames() {
    return "UTF-8, UTF-16, UTF-16BE, UTF-16LE, UTF-32, UTF-32BE, UTF-32LE, ASCII, Windows-1252, ISO-8859-1, "
           "MacRoman, unspecified";
}

// --- dates ------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // days from 1970-01-01 in the proleptic Gregorian calendar
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t DaysInMonth(int64_t y, int64_t m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

struct Stamp {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double fraction = 0.0;
    bool hasOffset = false;
    int64_t offsetSeconds = 0;
};

// "YYYY-MM-DD?HH:MM:SS[.fff][Z|+hh:mm|-hh:mm]" with `separators` allowed
// between date and time; false for anything else or a field out of range.
bool ParseStamp(const std::string& text, const char* separators, Stamp* out) {
    size_t at = 0;
    auto number = [&](size_t digits, int64_t* v) {
        if (at + digits > text.size()) return false;
        *v = 0;
        for (size_t i = 0; i < digits; ++i, ++at) {
            if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
            *v = *v * 10 + (text[at] - '0');
        }
        return true;
    };
    auto literal = [&](char c) { return at < text.size() && text[at] == c && (++at, true); };
    Stamp s;
    if (!number(4, &s.year) || !literal('-') || !number(2, &s.month) || !literal('-') || !number(2, &s.day)) return false;
    if (at >= text.size() || std::strchr(separators, text[at]) == nullptr) return false;
    ++at;
    if (!number(2, &s.hour) || !literal(':') || !number(2, &s.minute) || !literal(':') || !number(2, &s.second))
        return false;
    if (literal('.')) {
        double scale = 0.1;
        const size_t start = at;
        for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, scale /= 10)
            s.fraction += (text[at] - '0') * scale;
        if (at == start) return false;
    }
    if (at < text.size() && text[at] == ' ') ++at;  // "2024-02-29 12:30:00 +01:00"
    if (literal('Z')) {
        s.hasOffset = true;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '-' ? -1 : 1;
        int64_t h = 0, m = 0;
        if (!number(2, &h) || !literal(':') || !number(2, &m) || h > 23 || m > 59) return false;
        s.hasOffset = true;
        s.offsetSeconds = sign * (h * 3600 + m * 60);
    }
    if (at != text.size()) return false;
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > DaysInMonth(s.year, s.month) || s.hour > 23 ||
        s.minute > 59 || s.second > 59)
        return false;
    *out = s;
    return true;
}

// The default written in a declaration ("= 0", "= Nil", "= True", "= \"x\"") as JSON; null when unreadable.
Json DefaultJson(const std::string& text) {
    const std::string lower = Lower(text);
    if (lower == "nil") return nullptr;
    if (lower == "true") return true;
    if (lower == "false") return false;
    return Json::parse(text, nullptr, false);
}

}  // namespace

void Made::Release(Host& host) {
    for (auto it = values.rbegin(); it != values.rend(); ++it) host.Release(*it);
    values.clear();
}

std::string ParameterList(const std::vector<standin::Parameter>& params, size_t skip) {
    std::string out = "(";
    for (size_t i = skip; i < params.size(); ++i)
        out += (i > skip ? ", " : "") + params[i].name + " As " + params[i].type +
               (params[i].hasDefault ? " = " + params[i].defaultValue : "");
    return out + ")";
}

bool ParseArgument(const std::string& text, Json* out, std::string* why) {
    try {
        *out = Json::parse(text);
        return true;
    } catch (const Json::parse_error& e) {
        *why = "'" + text + "' is no JSON value (" + e.what() + ")";
        return false;
    }
}

bool ParseArgumentList(const std::string& text, std::vector<Json>* out, std::string* why) {
    Json j;
    if (!ParseArgument(text, &j, why)) return false;
    out->clear();
    if (j.is_array())
        for (const Json& a : j) out->push_back(a);
    else
        out->push_back(j);
    return true;
}

bool Maker::Fits(void* object, const std::string& type) const {
    const std::string t = Lower(type);
    if (t == "object" || t == "variant") return true;
    const std::string cls = host_.ClassNameOf(object);
    for (const standin::ClassModel* c : host_.ClassChain(cls))
        if (Lower(c->name) == t) return true;
    return Lower(cls) == t;
}

bool Maker::Convert(const Json& j, const std::string& type, const std::string& name, Value* out, std::string* why) {
    const std::string t = Lower(type);
    auto fail = [&](const std::string& detail) {
        *why = name + ": " + detail;
        return false;
    };
    const size_t open = t.find('(');
    if (open != std::string::npos) {
        if (t.compare(open, std::string::npos, "()") != 0) return fail("the host has no arrays of type " + type);
        return ConvertArray(j, type.substr(0, open), name, out, why);
    }
    if (t == "string" || t == "text") {
        if (j.is_null()) return *out = Value::String(""), true;  // the empty string is no string
        if (j.is_string()) {
            const std::string& text = j.get_ref<const std::string&>();
            if (text.empty()) return *out = Value::String(""), true;
            *out = host_.NewString(text, standin::kEncodingUTF8);
            made_->Keep(*out);
            return true;
        }
        if (j.is_object()) return ConvertTyped(j, type, name, out, why);
        return fail(A(type) + " is a JSON string, null or {\"String\": ..., \"encoding\": ...}, not " + Brief(j));
    }
    if (t == "boolean") {
        if (!j.is_boolean()) return fail("a Boolean is true or false, not " + Brief(j));
        return *out = Value::Bool(j.get<bool>()), true;
    }
    if (const IntegerType* it = FindIntegerType(t)) {
        const std::string range = it->name == std::string("color") ? "0 to 4294967295, or \"&hRRGGBB\"" :
                                                                      WideText(it->min) + " to " + WideText(it->max);
        int64_t color = 0;
        if (t == "color" && j.is_string() && ColorText(j.get<std::string>(), &color)) return *out = Value::Integer(color), true;
        if (!j.is_number()) return fail(A(type) + " is a whole number (" + range + "), not " + Brief(j));
        Wide v = 0;
        bool huge = false;
        if (!WholeNumber(j, &v, &huge) || v < it->min || v > it->max)
            return fail(Brief(j) + " does not fit " + type + " (" + range + ")");
        // UInt64 and UInteger travel as their bit pattern
        return *out = Value::Integer(static_cast<int64_t>(static_cast<uint64_t>(v))), true;
    }
    if (t == "currency") {
        int64_t units = 0;
        std::string detail;
        if (!j.is_number()) return fail("a Currency is a number with at most four decimals, not " + Brief(j));
        if (!CurrencyUnits(j, &units, &detail)) return fail(Brief(j) + " does not fit Currency: it " + detail);
        return *out = Value::Integer(units), true;
    }
    if (t == "single" || t == "double") {
        if (!j.is_number()) return fail(A(type) + " is a number, not " + Brief(j));
        const double d = j.get<double>();
        if (t == "single" && !(std::fabs(d) <= FLT_MAX))
            return fail(Brief(j) + " does not fit Single (finite, at most 3.4028235e38 in size)");
        return *out = Value::Double(d), true;
    }
    if (t == "ptr") {
        if (j.is_null()) return *out = Value::Nil(), true;
        if (j.is_number_unsigned()) return *out = Value::Integer(static_cast<int64_t>(j.get<uint64_t>())), true;
        if (j.is_object() && j.contains("MemoryBlock")) {
            Value block;
            if (!ConvertTyped(j, "MemoryBlock", name, &block, why)) return false;
            standin::MemoryBlockInfo info;
            host_.InspectMemoryBlock(block.handle, &info);
            return *out = Value::Integer(reinterpret_cast<int64_t>(info.address)), true;
        }
        return fail("a Ptr is null, an address (a whole number) or {\"MemoryBlock\": ...}, not " + Brief(j));
    }
    // objects: Object, Variant, host classes, the plugin's classes
    if (j.is_null()) return *out = Value::Nil(), true;
    if (j.is_object()) return ConvertTyped(j, type, name, out, why);
    return fail(A(type) + " is null or a typed object such as {\"new\": \"" + type + "\"}, not " + Brief(j));
}

bool Maker::ConvertArray(const Json& j, const std::string& element, const std::string& name, Value* out,
                         std::string* why) {
    static const struct { const char* name; int32_t code; } kCodes[] = {
        {"boolean", standin::kArrayBoolean}, {"int8", standin::kArrayInt8},     {"uint8", standin::kArrayUInt8},
        {"byte", standin::kArrayUInt8},      {"int16", standin::kArrayInt16},   {"uint16", standin::kArrayUInt16},
        {"int32", standin::kArrayInt32},     {"uint32", standin::kArrayUInt32}, {"int64", standin::kArrayInt64},
        {"integer", standin::kArrayInt64},   {"uint64", standin::kArrayUInt64}, {"uinteger", standin::kArrayUInt64},
        {"single", standin::kArraySingle},   {"double", standin::kArrayDouble}, {"string", standin::kArrayString},
        {"text", standin::kArrayText},       {"color", standin::kArrayColor},   {"currency", standin::kArrayCurrency},
    };
    if (j.is_null()) return *out = Value::Nil(), true;
    if (!j.is_array()) {
        *why = name + ": " + A(element) + "() is a JSON array or null, not " + Brief(j);
        return false;
    }
    const std::string e = Lower(element);
    if (e == "ptr") {
        *why = name + ": the host has no arrays of Ptr";
        return false;
    }
    int32_t code = standin::kArrayObject;  // any class, Object and Variant
    for (const auto& c : kCodes)
        if (e == c.name) code = c.code;
    const Value array = host_.NewArray(code, static_cast<int64_t>(j.size()) - 1);
    if (array.handle == nullptr) {
        *why = name + ": the host made no array";
        return false;
    }
    made_->Keep(array);
    for (size_t i = 0; i < j.size(); ++i) {
        Value v;
        if (!Convert(j[i], element, name + ", element " + std::to_string(i), &v, why)) return false;
        if (!host_.SetArrayElement(array.handle, static_cast<int64_t>(i), v)) {
            *why = name + ", element " + std::to_string(i) + ": the host did not store it";
            return false;
        }
    }
    *out = array;
    return true;
}

bool Maker::ConvertTyped(const Json& j, const std::string& type, const std::string& name, Value* out,
                         std::string* why) {
    auto fail = [&](const std::string& detail) {
        *why = name + ": " + detail;
        return false;
    };
    static const char* const kKinds[] = {"String", "DateTime", "Date", "TimeZone", "FolderItem", "MemoryBlock", "new"};
    std::string kind;
    for (const char* k : kKinds)
        if (j.contains(k)) {
            if (!kind.empty()) return fail("one kind in a typed object, not both " + kind + " and " + k);
            kind = k;
        }
    if (kind.empty())
        return fail(Brief(j) + " is no typed object: its kind is one of String, DateTime, Date, TimeZone, "
                               "FolderItem, MemoryBlock, new");
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != kind && !(it.key() == "encoding" && kind == "String") && !(it.key() == "args" && kind == "new"))
            return fail("\"" + it.key() + "\" does not belong in a typed " + kind);
    const Json& v = j.at(kind);
    const std::string t = Lower(type);
    const bool wantString = t == "string" || t == "text";
    if ((kind == "String") != wantString)
        return fail(kind == "String" ? "a String does not fit " + type : A(kind) + " does not fit " + type);

    Value made;
    if (kind == "String") {
        uint32_t encoding = standin::kEncodingUTF8;
        if (j.contains("encoding") && !FindEncoding(j.at("encoding"), &encoding))
            return fail(Brief(j.at("encoding")) + " is no encoding the host knows (" + EncodingNames() + ")");
        std::string bytes, detail;
        if (v.is_string()) {
            const std::string& text = v.get_ref<const std::string&>();
            if (text.empty()) return *out = Value::String(""), true;
            std::string back;
            if (!standin::ConvertText(text, standin::kEncodingUTF8, encoding, &bytes) ||
                !standin::ConvertText(bytes, encoding, standin::kEncodingUTF8, &back) || back != text)
                return fail("\"" + text + "\" cannot be written in " + standin::EncodingName(encoding) +
                            "; give its bytes as {\"hex\": ...}");
        } else if (!ByteForm(v, &bytes, &detail)) {
            return fail("the String " + detail);
        }
        made = host_.NewString(bytes, encoding);
    } else if (kind == "DateTime" || kind == "Date") {
        Stamp s;
        const bool dateTime = kind == "DateTime";
        if (!v.is_string() || !ParseStamp(v.get<std::string>(), dateTime ? "T" : " T", &s) || (dateTime && !s.hasOffset))
            return fail(Brief(v) + " is no " + kind + (dateTime ? ": \"2024-02-29T12:30:00+01:00\" (seconds and an offset, Z for GMT)"
                                                                : ": \"2024-02-29 12:30:00\", an offset such as +01:00 optional"));
        if (dateTime) {
            const Value zone = host_.NewTimeZone(s.offsetSeconds);
            made_->Keep(zone);
            const double seconds = static_cast<double>(DaysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 +
                                                       s.minute * 60 + s.second - s.offsetSeconds) + s.fraction;
            made = host_.NewDateTime(seconds, zone.handle);
        } else {
            made = host_.NewDate(s.year, s.month, s.day, s.hour, s.minute, s.second, s.offsetSeconds / 3600.0);
        }
    } else if (kind == "TimeZone") {
        Wide seconds = 0;
        bool huge = false;
        if (!v.is_number() || !WholeNumber(v, &seconds, &huge) || seconds < -kI64Max - 1 || seconds > kI64Max)
            return fail(Brief(v) + " is no TimeZone: a whole number of seconds from GMT");
        made = host_.NewTimeZone(static_cast<int64_t>(seconds));
    } else if (kind == "FolderItem") {
        if (!v.is_string()) return fail(Brief(v) + " is no FolderItem: a path as a JSON string");
        made = host_.NewFolderItem(v.get<std::string>());
    } else if (kind == "MemoryBlock") {
        std::string bytes, detail;
        if (!ByteForm(v, &bytes, &detail)) return fail("the MemoryBlock's " + detail);
        made = host_.NewMemoryBlock(bytes);
    } else {
        if (!v.is_string()) return fail("\"new\" names a class, not " + Brief(v));
        std::vector<Json> args;
        if (j.contains("args")) {
            if (!j.at("args").is_array()) return fail("\"args\" is a JSON array of the constructor's arguments");
            for (const Json& a : j.at("args")) args.push_back(a);
        }
        bool raised = false;
        std::string detail;
        if (!New(v.get<std::string>(), j.contains("args") ? &args : nullptr, &made, &raised, &detail))
            return fail(detail);
        if (raised) raised_ = true;
    }
    if (made.handle == nullptr) return fail("the host made no " + kind);
    made_->Keep(made);
    if (kind != "String" && !Fits(made.handle, type))
        return fail(A(host_.ClassNameOf(made.handle)) + " does not fit " + type);
    *out = made;
    return true;
}

bool Maker::ConvertAll(const std::vector<Json>& args, const std::vector<standin::Parameter>& params, size_t skip,
                       std::vector<Value>* out, std::string* why) {
    const size_t declared = params.size() > skip ? params.size() - skip : 0;
    size_t required = 0;
    for (size_t i = skip; i < params.size(); ++i)
        if (!params[i].hasDefault) required = i - skip + 1;
    if (args.size() > declared || args.size() < required) {
        *why = "takes " + (required == declared ? std::to_string(declared) : std::to_string(required) + " to " + std::to_string(declared)) +
               (declared == 1 ? " argument" : " arguments") + ", given " + std::to_string(args.size());
        return false;
    }
    const size_t mark = made_->values.size();
    std::vector<Value> values;
    for (size_t i = skip; i < params.size(); ++i) {
        const standin::Parameter& p = params[i];
        const std::string name = "argument " + std::to_string(i - skip + 1) + " (" + p.name + " As " + p.type + ")";
        Value v;
        bool ok;
        if (i - skip < args.size()) {
            ok = Convert(args[i - skip], p.type, name, &v, why);
        } else {
            // a default the host fills in; one the tool cannot read takes the type's neutral value
            ok = Convert(DefaultJson(p.defaultValue), p.type, name, &v, why);
            if (!ok) v = Host::NeutralValue(p.type), ok = true;
        }
        if (!ok) {
            for (size_t k = made_->values.size(); k > mark; --k) host_.Release(made_->values[k - 1]);
            made_->values.resize(mark);
            return false;
        }
        values.push_back(v);
    }
    *out = std::move(values);
    return true;
}

bool Maker::New(const std::string& className, const std::vector<Json>* args, Value* out, bool* raised,
                std::string* why) {
    *raised = false;
    const std::vector<const standin::ClassModel*> chain = host_.ClassChain(className);
    // the constructors of the nearest class on the chain that declares any
    std::vector<const standin::MethodModel*> constructors;
    for (auto it = chain.rbegin(); it != chain.rend() && constructors.empty(); ++it)
        for (const standin::MethodModel& m : (*it)->methods)
            if (Lower(m.declaration.name) == "constructor") constructors.push_back(&m);
    if (chain.empty() && args != nullptr) {
        *why = A(className) + " of the host's is made by its typed form (such as {\"" + className +
               "\": ...}), not with arguments";
        return false;
    }
    auto list = [&] {
        std::string out;
        for (const standin::MethodModel* m : constructors) out += (out.empty() ? "" : ", ") + m->declarationText;
        return out;
    };
    const standin::MethodModel* chosen = nullptr;
    std::vector<Value> values;
    if (args != nullptr) {
        std::string reasons;
        for (const standin::MethodModel* m : constructors) {
            std::string reason;
            if (ConvertAll(*args, m->declaration.parameters, 0, &values, &reason)) {
                chosen = m;
                break;
            }
            reasons += (reasons.empty() ? "" : "; ") + m->declarationText + ": " + reason;
        }
        if (chosen == nullptr) {
            *why = constructors.empty() ? className + " declares no Constructor to take arguments"
                                        : "no Constructor of " + className + " fits " + Json(*args).dump() + " (" + reasons + ")";
            return false;
        }
    } else {
        std::string ignored;
        for (const standin::MethodModel* m : constructors) {
            if (ConvertAll({}, m->declaration.parameters, 0, &values, &ignored)) {
                chosen = m;
                break;
            }
        }
        if (chosen == nullptr && !constructors.empty()) {
            *why = className + " has only constructors with parameters (" + list() + "): give their arguments with "
                               "--construct '[...]' (or \"args\" in {\"new\": ...})";
            return false;
        }
    }
    const size_t lines = host_.DebugLog().size(), exceptions = host_.Exceptions().size();
    const Value instance = host_.NewInstance(className);
    Step created{"new", "new " + className, {}};
    created.result.called = instance.handle != nullptr;
    for (size_t i = lines; i < host_.DebugLog().size(); ++i) created.result.debugLines.push_back(host_.DebugLog()[i].text);
    for (size_t i = exceptions; i < host_.Exceptions().size(); ++i) created.result.exceptions.push_back(host_.Exceptions()[i]);
    if (instance.handle == nullptr) {
        *why = "this host has no class " + className;
        return false;
    }
    made_->Keep(instance);
    // the class-level constructors are the plugin's: a step of their own when they said or raised anything
    if (!chain.empty() && (!created.result.debugLines.empty() || !created.result.exceptions.empty()))
        steps_->push_back(created);
    *raised = !created.result.exceptions.empty();
    if (chosen != nullptr && !*raised) {
        Step step{"constructor", chain.back()->name + "." + chosen->declarationText, host_.CallMethod(instance, *chosen, values)};
        *raised = !step.result.exceptions.empty();
        steps_->push_back(step);
    }
    *out = instance;
    return true;
}

}  // namespace plugin_host
