// file_version.cpp - a plugin DLL's version resource read as Windows reads it,
// held against what the build asked for.
//
//   vrx_file_version FILE EXPECTED
//
// EXPECTED holds UTF-8 lines KEY=VALUE (vrx_add_plugin writes them). The key
// FixedFileVersion gives a.b.c.d, held against the fixed part of the
// resource: its signature, file and product version numbers and the file
// type (a DLL). Every other key names a string of the resource's first
// translation (\VarFileInfo\Translation), read with VerQueryValueW and held
// against VALUE exactly. Prints one line per check; exits 0 when every check
// holds, 1 when one does not, 2 when a file cannot be read.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Loads the expected lines and the DLL's version resource, then checks the lines one by one; a
// failed check is counted and the loop goes on, so one run reports them all. The resource is
// copied once into info, and the fixed part and the strings are then looked up inside that buffer,
// so it must stay alive and unresized until the last check. Text is compared and printed as UTF-8
// and widened only to build lookup paths.
std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted, so the
    // string gets exactly the converted bytes. Empty text has returned by now because the API
    // rejects a length of 0.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

// Console output under any code page: the UTF-8 bytes as they are.
void Say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

bool ReadLines(const wchar_t* path, std::vector<std::string>& lines) {
    // Binary mode leaves line ends untouched; the split below removes "\r" itself, so LF and CRLF
    // files give the same lines.
    std::FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) return false;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes text.size()
        // and the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return true;
}

std::string FourNumbers(DWORD high, DWORD low) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                  static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                  static_cast<unsigned long>(LOWORD(low)));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        Say("usage: vrx_file_version FILE EXPECTED");
        return 2;
    }
    const std::string file = Utf8(argv[1]);
    std::vector<std::string> expected;
    if (!ReadLines(argv[2], expected)) {
        Say("cannot read " + Utf8(argv[2]));
        return 2;
    }

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        Say(file + ": no version resource (GetFileVersionInfoSizeW, error " + std::to_string(GetLastError()) + ")");
        return 1;
    }
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        Say(file + ": GetFileVersionInfoW failed, error " + std::to_string(GetLastError()));
        return 1;
    }

    void* value = nullptr;
    UINT length = 0;
    const VS_FIXEDFILEINFO* fixed = nullptr;
    // VerQueryValueW hands back a pointer into info, not a copy. fixed keeps its own pointer
    // because value is reused by the later queries.
    if (VerQueryValueW(info.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    std::wstring strings;
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= sizeof(Translation)) {
        const Translation* first = static_cast<const Translation*>(value);
        wchar_t block[64];
        // String tables are named by language and code page, four hex digits each: 0x0409 and
        // 0x04b0 give "\StringFileInfo\040904b0\". The trailing backslash lets a key be appended
        // directly.
        std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", first->language, first->codePage);
        strings = block;
    }

    int failures = 0;
    auto check = [&failures](const std::string& what, const std::string& found, const std::string& want) {
        if (found == want) {
            Say("ok    " + what + " = \"" + found + "\"");
        } else {
            Say("FAIL  " + what + " = \"" + found + "\", expected \"" + want + "\"");
            ++failures;
        }
    };

    for (const std::string& line : expected) {
        // Only the first '=' splits, so "Comments=a=b" expects "a=b". Nothing is trimmed, and
        // "KEY=" expects an empty string.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            Say("FAIL  expected line without '=': " + line);
            ++failures;
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string want = line.substr(equals + 1);
        if (key == "FixedFileVersion") {
            if (fixed == nullptr || fixed->dwSignature != 0xFEEF04BD) {
                Say("FAIL  no fixed version part (VS_FIXEDFILEINFO)");
                ++failures;
                continue;
            }
            // One expected line yields three checks, with the file and product versions both held
            // against the same value.
            check("fixed file version", FourNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS), want);
            check("fixed product version", FourNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS), want);
            check("file type", fixed->dwFileType == VFT_DLL ? "DLL" : std::to_string(fixed->dwFileType), "DLL");
            continue;
        }
        if (strings.empty()) {
            Say("FAIL  " + key + ": no translation (\\VarFileInfo\\Translation)");
            ++failures;
            continue;
        }
        const std::wstring path = strings + Wide(key);
        // Stays in place when the lookup fails, so the FAIL line shows that the string is absent
        // rather than empty.
        std::string found = "(missing)";
        if (VerQueryValueW(info.data(), path.c_str(), &value, &length) && value != nullptr) {
            const wchar_t* text = static_cast<const wchar_t*>(value);
            // For strings, length counts characters and can include the terminator: "1.0" may
            // report 4, and wcsnlen cuts it to 3. The bound also keeps the scan inside the value
            // when no terminator is there.
            found = Utf8(std::wstring(text, wcsnlen(text, length)));
        }
        check(key, found, want);
    }
    return failures == 0 ? 0 : 1;
}
