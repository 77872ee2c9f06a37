// output.cpp - plugin-host: the text tables and JSON values every verb prints.
#include <algorithm>
#include <cstdio>

#include "plugin_host.h"

namespace plugin_host {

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

std::string Pad(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

std::string Flags(uint32_t flags) { return "flags " + std::to_string(flags); }

std::string Raised(const standin::RaisedException& e) {
    return e.className + " \"" + e.message + "\" (ErrorNumber " + std::to_string(e.errorNumber) + ")";
}

void Table::Print(const char* indent) const {
    std::vector<size_t> widths;
    for (const Row& r : rows) {
        if (r.heading) continue;
        for (size_t i = 0; i < r.cells.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], r.cells[i].size());
        }
    }
    const bool headed = !rows.empty() && rows.front().heading;
    for (const Row& r : rows) {
        std::string line = indent;
        if (r.heading) {
            line += r.cells[0];
        } else {
            if (headed) line += "  ";
            for (size_t i = 0; i < r.cells.size(); ++i)
                line += i + 1 < r.cells.size() ? Pad(r.cells[i], widths[i] + 2) : r.cells[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

void PrintJson(const Json& report) {
    std::printf("%s\n", report.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

}  // namespace plugin_host
