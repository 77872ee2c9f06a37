// check.cpp - the registration check: the host's rules held against the records it read.
//
// The record reader (records.cpp) already refuses what it cannot read and
// notes, beside each finding, the registration, member and rule it belongs
// to; this file takes those over and adds the rules that need the whole
// picture: the host's version, every class the plugin registers, the other
// members of a record. It reads the host's models only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "host_state.h"
#include "standin_check.h"

namespace standin {
namespace {

// The built-in types of the host language that the stand-in knows, in lower
// case. The C type each is called with is CTypeOfDeclared's.
const char* const kBuiltInTypes[] = {
    "boolean", "integer", "int8",   "int16",  "int32",  "int64",   "uint8",   "uint16",
    "uint32",  "uint64",  "uinteger", "byte", "single", "double",  "currency", "color",
    "string",  "text",    "ptr",    "variant", "object", "cstring", "wstring",
};

constexpr uint32_t kOlderFormMask = 0x708;
constexpr uint32_t kOlderFormValue = 0x308;
constexpr uint32_t kOlderFormLegacy = 0x40000;
constexpr uint32_t kScopeBits = 0xF0;
constexpr uint32_t kExtensionFlag = 0x200;
constexpr double kOlderFormRead = 2020.02;  // from this version on a host reads the 0x308 form

std::string Hex(uint32_t flags) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", flags);
    return buf;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "T()" and "T(,)" are arrays of T.
std::string ElementType(const std::string& type) {
    const size_t open = type.find('(');
    return open == std::string::npos ? type : type.substr(0, open);
}

std::string SignatureKey(const Declaration& d) {
    std::string key = Lower(d.name) + "(";
    for (size_t i = 0; i < d.parameters.size(); ++i) key += (i == 0 ? "" : ",") + Lower(d.parameters[i].type);
    return key + ")";
}

int32_t LevelOf(double version) {
    if (version >= 2013.04) return 13;
    if (version >= 2013.03) return 12;
    if (version >= 2013.0) return 11;
    if (version >= 2012.0) return 10;
    return 9;
}

class Checker {
public:
    Checker(const Host& host, Host::State& state, const CheckOptions& options)
        : host_(host), s_(state), options_(options), version_(state.options.version) {
        for (const ClassModel& c : s_.classes)
            if (!c.extension) pluginClasses_.insert(Lower(c.name));
        for (const std::string& name : options_.companionClasses) companions_.insert(Lower(name));
    }

    std::vector<CheckFinding> Run() {
        TakeHostFindings(-1);
        if (host_.LevelAnnounced() && host_.AnnouncedLevel() != LevelOf(version_))
            Add("version", "REALPluginMain", "",
                "announced level " + std::to_string(host_.AnnouncedLevel()) + " through \"RegisterPluginVersion\"; " +
                    WhichHost() + " takes " + std::to_string(LevelOf(version_)));
        for (size_t i = 0; i < s_.registrations.size(); ++i) {
            TakeHostFindings(static_cast<int>(i));
            CheckRegistration(s_.registrations[i]);
        }
        CheckServices();
        return std::move(out_);
    }

private:
    void Add(const std::string& rule, const std::string& registration, const std::string& member,
             const std::string& message) {
        out_.push_back({version_, rule, registration, member, message});
    }

    std::string WhichHost() const { return "a host of " + VersionText(version_); }

    static std::string Label(const Registration& r) {
        if (r.kind == Registration::Kind::Method) return "global method";
        const std::string kind = RegistrationKindName(r.kind);
        if (r.kind == Registration::Kind::Control || r.kind == Registration::Kind::Interface) return kind;
        return kind + " " + (r.name.empty() ? "(unreadable)" : r.name);
    }

    // The reader's findings of registration `index` (-1: those of no registration).
    void TakeHostFindings(int index) {
        for (size_t i = 0; i < s_.findings.size() && i < s_.findingOrigins.size(); ++i) {
            const Host::State::FindingOrigin& origin = s_.findingOrigins[i];
            if (origin.registration != index) continue;
            const Finding& f = s_.findings[i];
            std::string rule = origin.rule;
            if (rule.empty()) {
                switch (f.kind) {
                    case Finding::Kind::UnreadableRecord: rule = "record"; break;
                    case Finding::Kind::BadDeclaration: rule = "parse"; break;
                    case Finding::Kind::BadCall: rule = "call"; break;
                    case Finding::Kind::Crash: rule = "crash"; break;
                }
            }
            if (index >= 0)
                Add(rule, Label(s_.registrations[static_cast<size_t>(index)]), origin.member, f.message);
            else
                Add(rule, "REALPluginMain", f.where, f.message);
        }
    }

    // -- types --

    enum class TypeKnown { Yes, Later, No };

    // The host class of this name (without regard to case), whether or not this host has it yet.
    static const HostClassDef* HostClassNamed(const std::string& name) {
        for (const HostClassDef& c : HostClasses())
            if (Lower(c.name) == Lower(name)) return &c;
        return nullptr;
    }
    bool HostHas(const std::string& name) const {
        const HostClassDef* c = HostClassNamed(name);
        return c != nullptr && s_.FindHostClass(c->name) != nullptr;
    }

    TypeKnown Known(const std::string& type, double* since) const {
        const std::string element = ElementType(type);
        if (IsBuiltInType(element) || pluginClasses_.count(Lower(element)) != 0 ||
            companions_.count(Lower(element)) != 0 || HostHas(element))
            return TypeKnown::Yes;
        const HostClassDef* c = HostClassNamed(element);
        if (c != nullptr && version_ < c->minVersion) {
            *since = c->minVersion;
            return TypeKnown::Later;
        }
        return TypeKnown::No;
    }

    // `what`: "type", "result type", "parameter \"x\": type".
    void CheckType(const std::string& registration, const std::string& member, const std::string& what,
                   const std::string& type) {
        if (type.empty()) return;
        double since = 0.0;
        switch (Known(type, &since)) {
            case TypeKnown::Yes: return;
            case TypeKnown::Later:
                Add("later-version", registration, member,
                    what + " " + Quoted(type) + " names a class the host has only from " + VersionText(since));
                return;
            case TypeKnown::No:
                Add("unknown-type", registration, member,
                    what + " " + Quoted(type) + " is no built-in type and no class of the host or of the plugin");
                return;
        }
    }

    // -- flags --

    void CheckOlderForms(const std::string& registration, const std::string& member, uint32_t flags) {
        if ((flags & kOlderFormMask) == kOlderFormValue && version_ < kOlderFormRead)
            Add("flags", registration, member,
                "flags " + Hex(flags) + " hold the older form 0x308 (within 0x708), which a host before 2020.02 does not read");
        if ((flags & kOlderFormLegacy) != 0)
            Add("flags", registration, member, "flags " + Hex(flags) + " hold the older form 0x40000, which no host reads");
    }

    void CheckScope(const std::string& registration, const std::string& member, uint32_t flags) {
        if ((flags & kScopeBits) == 0)
            Add("flags", registration, member,
                "flags " + Hex(flags) + " have none of the scope bits 0xF0 a module member needs");
    }

    void CheckVersionField(const Registration& r) {
        // a version outside 9 to 13 is the reader's finding already
        if (r.version < 9 || r.version > 13 || r.version == LevelOf(version_)) return;
        Add("version", Label(r), "",
            "version field " + std::to_string(r.version) + " is not the interface level " +
                std::to_string(LevelOf(version_)) + " that " + WhichHost() + " reads");
    }

    // -- members --

    void CheckProperties(const std::string& registration, const char* label, const std::vector<PropertyModel>& list,
                         bool instanceData, bool module, std::map<std::string, std::string>* names) {
        for (const PropertyModel& p : list) {
            const std::string member = std::string(label) + " " + Quoted(p.name);
            if (!names->emplace(Lower(p.name), member).second)
                Add("duplicate", registration, member, "a second property named " + Quoted(p.name) + " (first: " +
                                                           (*names)[Lower(p.name)] + ")");
            CheckOlderForms(registration, member, p.flags);
            if (module) CheckScope(registration, member, p.flags);
            CheckType(registration, member, "type", p.type);
            if (!p.standardGetter && !p.standardSetter) continue;
            if (module) {
                Add("accessor", registration, member, "standard accessor on a module property: there is no instance data");
                continue;
            }
            if (!instanceData) continue;  // shared properties: the reader's finding
            if (Lower(p.type) == "double") {
                const char* which = p.standardGetter && p.standardSetter ? "getter and setter"
                                    : p.standardGetter                   ? "getter"
                                                                         : "setter";
                Add("accessor", registration, member,
                    std::string("standard accessor on a Double property: it needs a custom ") + which);
            }
            if (p.offset % 4 != 0)
                Add("accessor", registration, member,
                    "standard accessor at offset " + std::to_string(p.offset) + ", which is not a multiple of 4");
        }
    }

    // `moduleMethods`: the methods of a module or global methods, which may extend a class.
    void CheckMethods(const std::string& registration, const char* label, const std::vector<MethodModel>& list,
                      bool moduleMethods, bool module, std::map<std::string, std::string>* signatures) {
        for (const MethodModel& m : list) {
            const std::string member = std::string(label) + " " + Quoted(m.declarationText);
            CheckOlderForms(registration, member, m.flags);
            if (module) CheckScope(registration, member, m.flags);
            const Declaration& d = m.declaration;
            if (d.name.empty()) continue;  // it did not parse: the reader's finding
            const std::string key = SignatureKey(d);
            if (!signatures->emplace(key, member).second)
                Add("duplicate", registration, member,
                    "a second method with the name and parameter types of " + (*signatures)[key]);
            size_t extendsAt = d.parameters.size();
            for (size_t i = 0; i < d.parameters.size(); ++i)
                if (d.parameters[i].extends) extendsAt = std::min(extendsAt, i);
            if (moduleMethods) {
                if (extendsAt == d.parameters.size() && (m.flags & kExtensionFlag) != 0)
                    Add("extends", registration, member,
                        "flags " + Hex(m.flags) + " mark an extension method (0x200), but it has no Extends parameter");
                else if (extendsAt != d.parameters.size() && extendsAt != 0)
                    Add("extends", registration, member,
                        "the Extends parameter " + Quoted(d.parameters[extendsAt].name) + " is not the first parameter");
            } else if (extendsAt != d.parameters.size()) {
                Add("extends", registration, member,
                    "an Extends parameter in a method of a class: it is written as an ordinary method of the class");
            }
            for (size_t i = 0; i < d.parameters.size(); ++i) {
                const Parameter& p = d.parameters[i];
                const std::string what = "parameter " + Quoted(p.name) + ": type";
                if (!(moduleMethods && i == extendsAt)) {
                    CheckType(registration, member, what, p.type);
                    continue;
                }
                double since = 0.0;
                switch (Known(p.type, &since)) {
                    case TypeKnown::Yes: break;
                    case TypeKnown::Later:
                        Add("later-version", registration, member,
                            "extends " + Quoted(p.type) + ", a class the host has only from " + VersionText(since));
                        break;
                    case TypeKnown::No:
                        Add("extends", registration, member,
                            "extends " + Quoted(p.type) + ", which is no class or type the host has");
                        break;
                }
            }
            CheckType(registration, member, "result type", d.resultType);
        }
    }

    void CheckTopName(const std::string& registration, const std::string& name) {
        if (!topNames_.emplace(Lower(name), registration).second)
            Add("duplicate", registration, "", "a second class or module named " + Quoted(name) + " (first: " +
                                                    topNames_[Lower(name)] + ")");
    }

    void CheckClass(const Registration& r, const ClassModel& c) {
        const std::string label = Label(r);
        CheckOlderForms(label, "", c.flags);
        if (!c.extension) {
            CheckTopName(label, c.name);
            if (HostHas(c.name)) Add("duplicate", label, "", "the host has a class of this name");
            if (c.dataSize % 16 != 0)
                Add("accessor", label, "",
                    "dataSize " + std::to_string(c.dataSize) +
                        " is not a multiple of 16: the host reserves exactly that much instance data");
        }
        std::map<std::string, std::string> properties, methods, constants;
        CheckProperties(label, "property", c.properties, true, false, &properties);
        CheckProperties(label, "shared property", c.sharedProperties, false, false, &properties);
        CheckMethods(label, "method", c.methods, false, false, &methods);
        CheckMethods(label, "shared method", c.sharedMethods, false, false, &methods);
        for (const ConstantModel& k : c.constants) {
            const std::string member = "constant " + Quoted(k.declarationText);
            if (k.name.empty()) continue;  // it did not parse: the reader's finding
            if (!constants.emplace(Lower(k.name), member).second)
                Add("duplicate", label, member, "a second constant named " + Quoted(k.name));
            CheckType(label, member, "type", k.type);
        }
    }

    void CheckModule(const Registration& r, const ModuleModel& m) {
        const std::string label = Label(r);
        CheckTopName(label, m.name);
        if (m.flags == 0) Add("flags", label, "", "module flags are 0");
        CheckOlderForms(label, "", m.flags);
        std::map<std::string, std::string> properties, methods;
        CheckMethods(label, "method", m.methods, true, true, &methods);
        CheckProperties(label, "property", m.properties, false, true, &properties);
    }

    void CheckRegistration(const Registration& r) {
        using K = Registration::Kind;
        switch (r.kind) {
            case K::Class:
            case K::ClassExtension:
                CheckVersionField(r);
                if (r.index < s_.classes.size() && s_.classes[r.index].record == r.record)
                    CheckClass(r, s_.classes[r.index]);
                break;
            case K::Module:
                CheckVersionField(r);
                if (r.index < s_.modules.size() && s_.modules[r.index].record == r.record)
                    CheckModule(r, s_.modules[r.index]);
                break;
            case K::Method:
                if (!r.name.empty() && r.index < s_.globals.size()) {
                    std::map<std::string, std::string> signatures;
                    CheckMethods(Label(r), "method", {s_.globals[r.index]}, true, false, &signatures);
                }
                break;
            case K::Control:
                CheckVersionField(r);
                if (r.index < s_.controls.size() && s_.controls[r.index].record == r.record) {
                    const ControlModel& c = s_.controls[r.index];
                    if (c.dataSize % 16 != 0)
                        Add("accessor", Label(r), "",
                            "dataSize " + std::to_string(c.dataSize) +
                                " is not a multiple of 16: the host reserves exactly that much instance data");
                    for (const EventModel& e : c.events) {
                        Declaration d;
                        std::string error;
                        if (!ParseDeclaration(e.declarationText, &d, &error))
                            Add("parse", Label(r), "event " + Quoted(e.declarationText), error);
                    }
                }
                break;
            case K::Interface: CheckVersionField(r); break;
            case K::DBEngine:
            case K::DBCursor: break;
        }
    }

    void CheckServices() {
        std::set<std::string> seen;
        for (const std::string& name : host_.RequestedNames()) {
            if (!seen.insert(name).second) continue;
            const double since = ServiceFirstVersion(name);
            if (version_ < since)
                Add("service", "REALPluginMain", "service " + Quoted(name),
                    "asked for a service that hosts have only from " + VersionText(since));
        }
    }

    const Host& host_;
    Host::State& s_;
    const CheckOptions& options_;
    const double version_;
    std::set<std::string> pluginClasses_;  // lower case
    std::set<std::string> companions_;     // lower case
    std::map<std::string, std::string> topNames_;  // class and module names, lower case: the first's label
    std::vector<CheckFinding> out_;
};

}  // namespace

const std::vector<double>& CheckVersions() {
    static const std::vector<double> kVersions = {2006.0,  2007.02, 2010.029, 2012.0,  2013.0,  2013.03, 2013.04,
                                                  2014.0,  2018.02, 2020.02,  2021.0,  2021.03, 3000.0};
    return kVersions;
}

std::string VersionText(double version) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", version);
    std::string text = buf;
    if (std::isfinite(version) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

bool IsBuiltInType(const std::string& type) {
    const std::string t = Lower(type);
    return std::any_of(std::begin(kBuiltInTypes), std::end(kBuiltInTypes), [&](const char* b) { return t == b; });
}

std::vector<CheckFinding> CheckRegistrations(const Host& host, const CheckOptions& options) {
    // the check reads the host's models and changes nothing
    Host::State& state = const_cast<Host&>(host).Internal();
    return Checker(host, state, options).Run();
}

}  // namespace standin
