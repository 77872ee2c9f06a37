// show.cpp - plugin-host call: a result shown by its declared type.
//
// A String by its text (as UTF-8) and the encoding the host string carries;
// an array by its elements; an object by its class and what can be read of
// it: the host's classes by the properties the host keeps for them, the
// plugin's classes by each readable property, own and inherited, read
// through the plugin (calls of their own, reported as such). Nested objects
// are shown by their class only.
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "call.h"

namespace plugin_host {
namespace {

using standin::Host;
using standin::Value;

// Gives two lower-case digits per byte, high half first and without separators, so the byte 0x4F
// becomes "4f". The unsigned loop variable keeps bytes from 0x80 up from turning into negative
// indexes.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
    return out;
}

// Text in quotes, with line ends and other control characters escaped as JSON escapes them.
std::string Quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// The properties the host keeps for its own classes, by class.
const std::vector<const char*>* HostClassProperties(const std::string& cls) {
    static const struct { const char* cls; std::vector<const char*> names; } kProperties[] = {
        {"Date", {"Year", "Month", "Day", "Hour", "Minute", "Second", "GMTOffset", "TotalSeconds"}},
        {"DateTime", {"Year", "Month", "Day", "Hour", "Minute", "Second", "Nanosecond", "SecondsFrom1970"}},
        {"TimeZone", {"SecondsFromGMT"}},
        {"FolderItem", {"NativePath"}},
        {"Control", {"Name", "Handle"}},
        {"DesktopControl", {"Name", "Handle"}},
        {"Picture", {"Width", "Height"}},
    };
    // The match is exact, including case, and looks at the class name alone, not at its ancestors.
    for (const auto& p : kProperties)
        if (cls == p.cls) return &p.names;
    // Null sends Object on to the class chain, where properties are read through the plugin.
    return nullptr;
}

// Builds the text lines and the JSON of a value side by side. Show picks a helper, which fills the
// Shown it is handed; Array and Object call Show again, one level deeper, for what they contain.
// The host and the step list are borrowed and must outlive the Shower.
class Shower {
public:
    Shower(Host& host, std::vector<Step>* steps) : host_(host), steps_(steps) {}

    // `v` of declared `type`; `depth` 0 is the result itself.
    Shown Show(const Value& v, const std::string& type, int depth) {
        Shown s;
        s.type = type;
        s.json = {{"type", type}};
        const std::string t = Lower(type);
        // The declared type decides before the value's kind does. "Integer()" is cut at the
        // parenthesis, so each element is shown as "Integer". The position found in the lower-case
        // copy also fits `type`, as both have the same length.
        const size_t open = t.find('(');
        if (open != std::string::npos) return Array(v, type, type.substr(0, open), depth, s);
        // Tested ahead of the kind, so that a declared string without a handle reads "(no string)"
        // and not "nil".
        if (t == "string" || t == "text") return String(v, s);
        switch (v.kind) {
            case Value::Kind::Nil:
                s.json["value"] = nullptr;
                s.lines.push_back(type + " nil");
                return s;
            case Value::Kind::Boolean:
            case Value::Kind::Integer:
            case Value::Kind::Double: return Scalar(v, t, s);
            case Value::Kind::String: return String(v, s);
            case Value::Kind::Object: return Object(v, type, depth, s);
        }
        return s;
    }

private:
    Shown Scalar(const Value& v, const std::string& t, Shown& s) {
        char buf[64];
        // The integer's bits are read as unsigned: a stored -1 is shown as 18446744073709551615.
        if (v.kind == Value::Kind::Integer && (t == "uint64" || t == "uinteger")) {
            s.json["value"] = static_cast<uint64_t>(v.integer);
            std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(v.integer));
        } else if (v.kind == Value::Kind::Integer && t == "currency") {
            // a count of ten-thousandths
            s.json["value"] = static_cast<double>(v.integer) / 10000.0;
            // The exact count goes along because the value above is a double and may be rounded.
            s.json["units"] = v.integer;
            // Negating in unsigned arithmetic also works for the lowest integer, which has no
            // positive counterpart. The sign is printed apart because the quotient can be zero: -5
            // gives "-0.0005", and -12345 gives "-1.2345".
            const uint64_t magnitude = v.integer < 0 ? 0 - static_cast<uint64_t>(v.integer) : static_cast<uint64_t>(v.integer);
            std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%04" PRIu64, v.integer < 0 ? "-" : "", magnitude / 10000,
                          magnitude % 10000);
        } else if (v.kind == Value::Kind::Integer && t == "color") {
            s.json["value"] = v.integer;
            // Only the low 32 bits are printed, always as eight digits: 255 gives "&h000000FF".
            // The JSON keeps the whole integer.
            std::snprintf(buf, sizeof buf, "&h%08" PRIX64, static_cast<uint64_t>(v.integer) & 0xFFFFFFFFu);
        } else if (v.kind == Value::Kind::Integer && t == "ptr") {
            s.json["value"] = static_cast<uint64_t>(v.integer);
            std::snprintf(buf, sizeof buf, "0x%" PRIx64, static_cast<uint64_t>(v.integer));
        } else {
            s.json["value"] = JsonValue(v);
            std::snprintf(buf, sizeof buf, "%s", v.ToString().c_str());
        }
        s.lines.push_back(s.type + " " + buf);
        return s;
    }

    Shown String(const Value& v, Shown& s) {
        std::string bytes;
        uint32_t encoding = 0;
        if (v.handle == nullptr || !host_.StringContents(v.handle, &bytes, &encoding)) {
            s.json["value"] = v.text;
            s.json["encoding"] = nullptr;
            s.lines.push_back(s.type + " \"\" (no string)");
            return s;
        }
        s.json["value"] = v.text;
        s.json["encoding"] = standin::EncodingName(encoding);
        // These are the bytes the host holds, before any conversion for display. The byte count in
        // the line is theirs too, so it can differ from the length of the quoted text.
        s.json["hex"] = Hex(bytes);
        s.lines.push_back(s.type + " " + Quoted(v.text) + " (" + standin::EncodingName(encoding) + ", " +
                          std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte)" : " bytes)"));
        return s;
    }

    Shown Array(const Value& v, const std::string& type, const std::string& element, int depth, Shown& s) {
        standin::ArrayInfo info;
        // A null handle is shown as nil; a handle that is not an array is shown with the class the
        // host knows for it.
        if (v.handle == nullptr || !host_.InspectArray(v.handle, &info)) {
            s.json["value"] = nullptr;
            s.lines.push_back(type + (v.handle == nullptr ? " nil" : " (not an array: " + host_.ClassNameOf(v.handle) + ")"));
            return s;
        }
        s.json["upperBound"] = info.upperBound;
        s.json["elements"] = Json::array();
        s.lines.push_back(type + ", upper bound " + std::to_string(info.upperBound));
        // The upper bound is inclusive: 2 means elements 0, 1 and 2, and -1 means no pass at all.
        // If the host fails to give an element, the list ends there, shorter than the bound says.
        for (int64_t i = 0; i <= info.upperBound; ++i) {
            Value e;
            if (!host_.ArrayElement(v.handle, i, &e)) break;
            Shown shown = Show(e, element, depth + 1);
            s.json["elements"].push_back(shown.json);
            s.lines.push_back("  " + std::to_string(i) + "  " + shown.lines.front());
            // Each level shifts its further lines by two blanks, so the indents of nested arrays
            // add up.
            for (size_t k = 1; k < shown.lines.size(); ++k) s.lines.push_back("  " + shown.lines[k]);
        }
        return s;
    }

    Shown Object(const Value& v, const std::string& type, int depth, Shown& s) {
        standin::ArrayInfo info;
        // An array can arrive under a type without parentheses. Its elements are then shown as
        // "Variant", which matches no special type name, so their own kind decides.
        if (host_.InspectArray(v.handle, &info)) return Array(v, type + " (an array)", "Variant", depth, s);
        const std::string cls = host_.ClassNameOf(v.handle);
        s.json["class"] = cls.empty() ? Json(nullptr) : Json(cls);
        s.json["properties"] = Json::object();
        s.lines.push_back(cls.empty() ? type + " (an object unknown to the host)" : cls + " object");
        // Below the result itself the class is enough. This keeps objects that refer to each other
        // from recursing, and no plugin getters run for nested objects.
        if (cls.empty() || depth > 0) return s;
        standin::MemoryBlockInfo block;
        if (host_.InspectMemoryBlock(v.handle, &block)) {
            s.json["properties"]["Size"] = block.size;
            s.json["properties"]["bytes"] = Hex(block.bytes);
            s.lines.push_back("  Size   " + std::to_string(block.size));
            s.lines.push_back("  bytes  " + Hex(block.bytes));
            return s;
        }
        // These values come straight from the host, so no step is recorded for them.
        if (const std::vector<const char*>* names = HostClassProperties(cls)) {
            for (const char* name : *names) Property(name, host_.HostProperty(v.handle, name), s);
            // The time zone is an object of its own, so its offset is read through a second
            // lookup.
            if (cls == "DateTime") {
                const Value zone = host_.HostProperty(v.handle, "Timezone");
                const Value offset = zone.handle != nullptr ? host_.HostProperty(zone.handle, "SecondsFromGMT") : Value::Nil();
                s.json["properties"]["Timezone"] = {{"SecondsFromGMT", JsonValue(offset)}};
                s.lines.push_back("  " + Pad("Timezone", 16) + "  " + (zone.handle != nullptr ? "SecondsFromGMT " + offset.ToString() : "nil (GMT)"));
            }
            return s;
        }
        // the plugin's classes: every readable property, the class's own first
        const std::vector<const standin::ClassModel*> chain = host_.ClassChain(cls);
        // Walked backwards, because the chain ends with the class itself.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            for (const standin::PropertyModel& p : (*it)->properties) {
                // Runs the plugin's getter. The step is labelled with the object's class even when
                // the property is inherited.
                Step step{"shown", cls + "." + p.name + " get", host_.GetProperty(v, p.name)};
                Shown shown = Show(step.result.result, p.type, depth + 1);
                // The getter's object is released only after Show has read it. The step stored
                // below no longer holds that reference.
                if (step.result.result.kind == Value::Kind::Object) host_.Release(step.result.result);
                s.json["properties"][p.name] = shown.json;
                // Only the first line is taken: an array property shows its upper bound here, and
                // its elements only in the JSON.
                s.lines.push_back("  " + Pad(p.name, 24) + "  " + shown.lines.front());
                steps_->push_back(std::move(step));
            }
        }
        return s;
    }

    void Property(const std::string& name, const Value& v, Shown& s) {
        s.json["properties"][name] = JsonValue(v);
        s.lines.push_back("  " + Pad(name, 16) + "  " + v.ToString());
    }

    Host& host_;
    std::vector<Step>* steps_;
};

}  // namespace

// Appends a step to `steps` for each plugin getter it runs, so the list must not be null. `v`
// itself is not released here.
Shown ShowResult(Host& host, const Value& v, const std::string& type, std::vector<Step>* steps) {
    return Shower(host, steps).Show(v, type, 0);
}

}  // namespace plugin_host
