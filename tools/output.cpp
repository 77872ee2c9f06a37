// output.cpp - plugin-host: the text tables and JSON values every verb prints.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "plugin_host.h"

namespace plugin_host {

// Turns host values, exceptions, findings and ledger entries into the text and JSON forms the
// commands share. Tables are printed in two passes, first measuring the columns and then padding
// the cells, while JSON reports leave through one function that writes a single line and flushes
// it. An object value is reduced to a marker, so its contents are not in the JSON.
Json JsonValue(const standin::Value& v) {
    using K = standin::Value::Kind;
    switch (v.kind) {
        case K::Nil: return nullptr;
        case K::Boolean: return v.boolean;
        case K::Integer: return v.integer;
        case K::Double: return v.real;  // a number that is not finite is written as null
        case K::String: return v.text;
        case K::Object: return Json{{"object", true}};
    }
    return nullptr;
}

// Text that is already wide enough is returned whole, not cut. Width counts bytes, so a two-byte
// UTF-8 letter takes up two places.
std::string Pad(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

std::string Flags(uint32_t flags) { return "flags " + std::to_string(flags); }

std::string Raised(const standin::RaisedException& e) {
    return e.className + " \"" + e.message + "\" (ErrorNumber " + std::to_string(e.errorNumber) + ")";
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void PrintLedger(const standin::LedgerReport& ledger) {
    std::printf("\nreference ledger\n");
    if (ledger.Clean()) {
        std::printf("  clean: the plugin holds nothing and gave nothing back twice\n");
    } else {
        for (const auto& h : ledger.held) std::printf("  LEAK          %s (%lld held)\n", h.what.c_str(), static_cast<long long>(h.count));
        for (const auto& x : ledger.overReleases)
            std::printf("  OVER-RELEASE  %s through %s%s%s\n", x.what.c_str(), x.service.c_str(),
                        x.step.empty() ? "" : " during ", x.step.c_str());
    }
}

void PrintFindings(const std::vector<standin::Finding>& findings) {
    if (!findings.empty()) {
        std::printf("\nfindings (%zu)\n", findings.size());
        for (const auto& f : findings) std::printf("  %s\n", f.ToString().c_str());
    }
}

Json LedgerJson(const standin::LedgerReport& ledger) {
    Json held = Json::array(), over = Json::array();
    for (const auto& h : ledger.held) held.push_back({{"what", h.what}, {"count", h.count}});
    for (const auto& x : ledger.overReleases)
        over.push_back({{"what", x.what}, {"service", x.service}, {"everHeld", x.everHeld}, {"step", x.step}});
    return {{"clean", ledger.Clean()}, {"held", held}, {"overReleases", over}};
}

Json FindingsJson(const std::vector<standin::Finding>& findings) {
    Json found = Json::array();
    for (const auto& f : findings) found.push_back({{"where", f.where}, {"message", f.message}, {"text", f.ToString()}});
    return found;
}

Json RaisedJson(const standin::RaisedException& e) {
    return {{"class", e.className}, {"message", e.message}, {"errorNumber", e.errorNumber}};
}

void Table::Print(const char* indent) const {
    std::vector<size_t> widths;
    for (const Row& r : rows) {
        // Headings are left out of the measuring, or a long one would widen the first column.
        if (r.heading) continue;
        for (size_t i = 0; i < r.cells.size(); ++i) {
            // Rows may differ in cell count; i rises by one at a time, so adding one entry is
            // enough.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], r.cells[i].size());
        }
    }
    // Only the first row decides this: a table that opens with a heading has its ordinary rows
    // indented by two more blanks.
    const bool headed = !rows.empty() && rows.front().heading;
    for (const Row& r : rows) {
        std::string line = indent;
        if (r.heading) {
            line += r.cells[0];
        } else {
            if (headed) line += "  ";
            // Each cell but the last is padded to its column width plus two. With widths 5 and 3,
            // the second cell starts 7 characters after the first.
            for (size_t i = 0; i < r.cells.size(); ++i)
                line += i + 1 < r.cells.size() ? Pad(r.cells[i], widths[i] + 2) : r.cells[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

void PrintJson(const Json& report) {
    // An indent of -1 keeps the report on one line. The replace handler swaps invalid UTF-8 for
    // U+FFFD, where the default handler would throw and lose the report.
    std::printf("%s\n", report.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

}  // namespace plugin_host
