// call.cpp - plugin-host call: one member of a plugin called with real arguments.
//
// MEMBER is looked up as a host program would name it:
//   Class.Member      in the registered class and then its super classes: an
//                     instance method, a property, a shared method or a
//                     shared property (names without regard to case)
//   Module.Member     a module method or property
//   HostClass.Method  an extension method (Control.CALayerVRX): through the
//                     class extension record when the host received one,
//                     else through the module method whose first parameter
//                     extends that class; the target is a fresh instance of it
//   ...Property=VALUE assigns the property, then reads it back
// Instance members run on a fresh instance, made as `New C(args)` makes one:
// the class-level constructors, then the "Constructor" that fits --construct
// (none given: the parameterless one, when the class declares constructors).
// --set NAME=VALUE assigns an instance property before the member runs, and
// --set Owner.NAME=VALUE a module or shared property before anything runs
// (ExampleDebugVRX.Debugging=true, so that the member writes its debug lines).
// Among same-named overloads the first, in table order, whose parameters take
// the arguments is called. Everything the tool made is given back before the
// ledger is read.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "call.h"

namespace plugin_host {
namespace {

using standin::CallResult;
using standin::ClassModel;
using standin::Host;
using standin::MethodModel;
using standin::ModuleModel;
using standin::PropertyModel;
using standin::Value;

bool Same(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// What MEMBER names, once found.
struct Target {
    enum class Kind { Method, Property, SharedMethod, SharedProperty, ModuleMethod, ModuleProperty, Extension, ExtensionModule };
    Kind kind = Kind::Method;
    std::string owner;                        // the class, module or host class as registered
    const ClassModel* cls = nullptr;          // class, or the extension record
    const ModuleModel* module = nullptr;      // module, or the module of the extension method
    std::vector<const MethodModel*> methods;  // same-named overloads, in table order
    const PropertyModel* property = nullptr;
    const char* KindName() const {
        static const char* const kNames[] = {"method",        "property",        "shared method",  "shared property",
                                             "module method", "module property", "extension method",
                                             "extension method (module form)"};
        return kNames[static_cast<int>(kind)];
    }
    bool Instance() const { return kind == Kind::Method || kind == Kind::Property; }
    bool IsProperty() const {
        return kind == Kind::Property || kind == Kind::SharedProperty || kind == Kind::ModuleProperty;
    }
};

size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a.substr(i - 1, 1)) == Lower(b.substr(j - 1, 1)) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "; did you mean X, Y?" from the names close to `name`, else "; it has: ..." all of them.
std::string Closest(const std::string& name, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string close, all;
    for (const std::string& n : names) {
        all += (all.empty() ? "" : ", ") + n;
        const bool contains = Lower(n).find(Lower(name)) != std::string::npos && !name.empty();
        if (Distance(n, name) <= 2 || contains) close += (close.empty() ? "" : ", ") + n;
    }
    if (!close.empty()) return "; did you mean " + close + "?";
    return all.empty() ? "; it has no members" : "; it has: " + all;
}

std::string MethodName(const MethodModel& m) { return m.declaration.name; }

class Caller {
public:
    Caller(const Options& o, Host& host)
        : startLines_(host.DebugLog()), o_(o), host_(host), maker_(host, &made_, &steps_) {}

    int Run() {
        std::string written = o_.operands[0], valueText;
        const size_t equals = written.find('=');
        const bool assign = equals != std::string::npos;
        if (assign) {
            valueText = written.substr(equals + 1);
            written = written.substr(0, equals);
        }
        const size_t dot = written.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == written.size())
            return Fail("MEMBER is Class.Member, Module.Member or HostClass.Method, not '" + written + "'");
        member_ = written;
        std::vector<Json> args;
        for (size_t i = 1; i < o_.operands.size(); ++i) {
            Json j;
            std::string why;
            if (!ParseArgument(o_.operands[i], &j, &why)) return Fail("argument " + std::to_string(i) + ": " + why);
            args.push_back(j);
        }
        Json assigned;
        if (assign) {
            std::string why;
            if (!ParseArgument(valueText, &assigned, &why)) return Fail("the value after '=': " + why);
        }
        std::string why;
        if (!Find(written.substr(0, dot), written.substr(dot + 1), &why)) return Fail(why);
        if (target_.IsProperty() && !args.empty())
            return Fail(target_.owner + "." + PropertyName() + " is a property: it takes no arguments" +
                        (assign ? "" : " (assign it as " + written + "=VALUE)"));
        if (assign && !target_.IsProperty()) return Fail(written + " is a " + std::string(target_.KindName()) + ", not a property to assign");
        if (assign && !target_.property->Writable()) return Fail(target_.owner + "." + PropertyName() + " is read-only");
        const bool instanceSets = std::any_of(o_.sets.begin(), o_.sets.end(), [](const std::string& set) {
            return set.substr(0, set.find('=')).find('.') == std::string::npos;
        });
        if (!target_.Instance() && (o_.construct || instanceSets))
            return Fail(std::string(o_.construct ? "--construct" : "--set") + " needs an instance member; " + written +
                        " is a " + target_.KindName());

        if (!ApplySets(true, &why) || (!raised_ && !MakeInstance(&why))) return Fail(why);
        if (!raised_) {
            if (target_.IsProperty())
                RunProperty(assign ? &assigned : nullptr, &why);
            else if (!RunMethod(args, &why))
                return Fail(why);
        }
        return Finish();
    }

private:
    std::string PropertyName() const { return target_.property != nullptr ? target_.property->name : ""; }

    bool Find(const std::string& owner, const std::string& name, std::string* why) {
        if (host_.FindClass(owner) != nullptr) return FindInClass(owner, name, why);
        for (const ModuleModel& m : host_.Modules())
            if (Same(m.name, owner)) return FindInModule(m, name, why);
        return FindExtension(owner, name, why);
    }

    bool FindInClass(const std::string& owner, const std::string& name, std::string* why) {
        const std::vector<const ClassModel*> chain = host_.ClassChain(owner);
        target_.owner = chain.back()->name;
        std::vector<std::string> names;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const ClassModel& c = **it;
            auto methods = [&](const std::vector<MethodModel>& list, Target::Kind kind) {
                for (const MethodModel& m : list) {
                    names.push_back(MethodName(m));
                    if (!Same(MethodName(m), name) || (target_.cls != nullptr && target_.kind != kind)) continue;
                    target_.kind = kind;
                    target_.cls = &c;
                    target_.methods.push_back(&m);
                }
            };
            auto properties = [&](const std::vector<PropertyModel>& list, Target::Kind kind) {
                for (const PropertyModel& p : list) {
                    names.push_back(p.name);
                    if (!Same(p.name, name) || target_.cls != nullptr) continue;
                    target_.kind = kind;
                    target_.cls = &c;
                    target_.property = &p;
                }
            };
            methods(c.methods, Target::Kind::Method);
            properties(c.properties, Target::Kind::Property);
            methods(c.sharedMethods, Target::Kind::SharedMethod);
            properties(c.sharedProperties, Target::Kind::SharedProperty);
        }
        if (target_.cls != nullptr) return true;
        *why = "no member " + name + " in " + target_.owner + Closest(name, names);
        return false;
    }

    bool FindInModule(const ModuleModel& m, const std::string& name, std::string* why) {
        target_.owner = m.name;
        target_.module = &m;
        std::vector<std::string> names;
        for (const MethodModel& x : m.methods) {
            names.push_back(MethodName(x));
            if (Same(MethodName(x), name)) target_.methods.push_back(&x);
        }
        for (const PropertyModel& p : m.properties) {
            names.push_back(p.name);
            if (target_.methods.empty() && target_.property == nullptr && Same(p.name, name)) target_.property = &p;
        }
        target_.kind = target_.property != nullptr ? Target::Kind::ModuleProperty : Target::Kind::ModuleMethod;
        if (!target_.methods.empty() || target_.property != nullptr) return true;
        *why = "no member " + name + " in " + m.name + Closest(name, names);
        return false;
    }

    // A method on a host class: the extension records first (hosts below
    // 2013 and from 3000 receive them), else the module methods that extend it.
    bool FindExtension(const std::string& owner, const std::string& name, std::string* why) {
        target_.owner = owner;
        std::vector<std::string> names;
        for (const ClassModel* x : host_.FindExtensions(owner))
            for (const MethodModel& m : x->methods) {
                names.push_back(MethodName(m));
                if (!Same(MethodName(m), name)) continue;
                target_.kind = Target::Kind::Extension;
                target_.cls = x;
                target_.methods.push_back(&m);
            }
        if (target_.methods.empty())
            for (const ModuleModel& module : host_.Modules())
                for (const MethodModel& m : module.methods) {
                    const auto& params = m.declaration.parameters;
                    if (params.empty() || !params[0].extends || !Same(params[0].type, owner)) continue;
                    names.push_back(MethodName(m));
                    if (!Same(MethodName(m), name) || (target_.module != nullptr && target_.module != &module)) continue;
                    target_.kind = Target::Kind::ExtensionModule;
                    target_.module = &module;
                    target_.methods.push_back(&m);
                }
        if (!target_.methods.empty()) return true;
        if (names.empty()) {
            std::vector<std::string> known;
            for (const ClassModel& c : host_.Classes())
                if (!c.extension) known.push_back(c.name);
            for (const ModuleModel& m : host_.Modules()) known.push_back(m.name);
            *why = "no class, module or extended host class " + owner + Closest(owner, known);
        } else {
            *why = "no extension method " + name + " of " + owner + Closest(name, names);
        }
        return false;
    }

    // The fresh instance an instance member runs on, or the host-class target
    // of an extension method; then the --set assignments.
    bool MakeInstance(std::string* why) {
        if (target_.kind == Target::Kind::Extension || target_.kind == Target::Kind::ExtensionModule) {
            instance_ = host_.NewInstance(target_.owner);
            if (instance_.handle == nullptr) {
                *why = "this host has no class " + target_.owner + " to call " + member_ + " on";
                return false;
            }
            made_.Keep(instance_);
            return true;
        }
        if (!target_.Instance()) return true;
        std::vector<Json> args;
        if (o_.construct && !ParseArgumentList(*o_.construct, &args, why)) {
            *why = "--construct: " + *why;
            return false;
        }
        if (!maker_.New(target_.owner, o_.construct ? &args : nullptr, &instance_, &raised_, why)) return false;
        if (!raised_ && !ApplySets(false, why)) return false;
        raised_ = raised_ || maker_.Raised();
        return true;
    }

    // The --set assignments: those of a module or shared property (a dot in
    // NAME) before anything else runs, those of the instance once it is made.
    bool ApplySets(bool dotted, std::string* why) {
        for (const std::string& set : o_.sets) {
            const size_t equals = set.find('=');
            const std::string name = set.substr(0, equals);
            const size_t dot = name.find('.');
            if ((dot != std::string::npos) != dotted) continue;
            if (raised_) break;
            Json value;
            if (equals == std::string::npos || !ParseArgument(set.substr(equals + 1), &value, why)) {
                *why = "--set " + set + ": " + (equals == std::string::npos ? "NAME=VALUE expected" : *why);
                return false;
            }
            const PropertyModel* p = nullptr;
            const ClassModel* cls = nullptr;
            const ModuleModel* module = nullptr;
            std::string owner = target_.owner;
            if (dotted) {
                owner = name.substr(0, dot);
                cls = host_.FindClass(owner);
                for (const ModuleModel& m : host_.Modules())
                    if (cls == nullptr && module == nullptr && Same(m.name, owner)) module = &m;
                const std::vector<PropertyModel>* list = cls != nullptr      ? &cls->sharedProperties
                                                         : module != nullptr ? &module->properties
                                                                             : nullptr;
                for (size_t i = 0; list != nullptr && i < list->size(); ++i)
                    if (p == nullptr && Same((*list)[i].name, name.substr(dot + 1))) p = &(*list)[i];
                if (cls != nullptr) owner = cls->name;
                if (module != nullptr) owner = module->name;
            } else {
                p = host_.FindInstanceProperty(target_.owner, name);
            }
            if (p == nullptr || !p->Writable()) {
                *why = "--set: " + owner + (p == nullptr ? " has no " + std::string(dotted ? "shared or module " : "") +
                                                               "property " + name.substr(dotted ? dot + 1 : 0)
                                                         : "." + p->name + " is read-only");
                return false;
            }
            Value v;
            if (!maker_.Convert(value, p->type, "--set " + p->name + " (As " + p->type + ")", &v, why)) return false;
            const std::string what = owner + "." + p->name + " set " + value.dump();
            Record("set", what, cls != nullptr    ? host_.SetSharedProperty(*cls, p->name, v)
                                : module != nullptr ? host_.SetModuleProperty(*module, p->name, v)
                                                    : host_.SetProperty(instance_, p->name, v));
        }
        return true;
    }

    void Record(const char* role, const std::string& what, CallResult r) {
        if (r.result.kind == Value::Kind::Object) made_.Keep(r.result);  // the host's now; given back at the end
        if (std::string(role) != "shown" && !r.exceptions.empty()) raised_ = true;
        steps_.push_back({role, what, std::move(r)});
    }

    void RunProperty(const Json* assigned, std::string* why) {
        const PropertyModel& p = *target_.property;
        declaration_ = p.name + " As " + p.type;
        resultType_ = p.type;
        const std::string name = target_.owner + "." + p.name;
        if (assigned != nullptr) {
            Value v;
            if (!maker_.Convert(*assigned, p.type, "the value of " + name + " (As " + p.type + ")", &v, why)) {
                usage_ = *why;
                return;
            }
            if (maker_.Raised()) {
                raised_ = true;
                return;
            }
            Record("member", name + " set " + assigned->dump(), Set(v));
            if (raised_) return;
        }
        Record(assigned != nullptr ? "read back" : "member", name + " get", Get());
        result_ = steps_.back().result;
        hasResult_ = true;
    }

    CallResult Get() {
        switch (target_.kind) {
            case Target::Kind::Property: return host_.GetProperty(instance_, target_.property->name);
            case Target::Kind::SharedProperty: return host_.GetSharedProperty(*target_.cls, target_.property->name);
            default: return host_.GetModuleProperty(*target_.module, target_.property->name);
        }
    }

    CallResult Set(const Value& v) {
        switch (target_.kind) {
            case Target::Kind::Property: return host_.SetProperty(instance_, target_.property->name, v);
            case Target::Kind::SharedProperty: return host_.SetSharedProperty(*target_.cls, target_.property->name, v);
            default: return host_.SetModuleProperty(*target_.module, target_.property->name, v);
        }
    }

    bool RunMethod(const std::vector<Json>& args, std::string* why) {
        const size_t skip = target_.kind == Target::Kind::ExtensionModule ? 1 : 0;
        const MethodModel* chosen = nullptr;
        std::vector<Value> values;
        std::string reasons;
        for (const MethodModel* m : target_.methods) {
            std::string reason;
            if (m->declaration.name.empty()) {
                reason = "its declaration does not parse";
            } else if (maker_.ConvertAll(args, m->declaration.parameters, skip, &values, &reason)) {
                chosen = m;
                break;
            }
            reasons += "\n  " + m->declarationText + ": " + reason;
        }
        if (chosen == nullptr) {
            if (target_.methods.size() == 1) {
                const std::string reason = reasons.substr(reasons.find(": ") + 2);
                *why = member_ + (reason.rfind("takes ", 0) == 0 ? " " : ": ") + reason + "; it is " +
                       target_.methods[0]->declarationText;
            } else {
                *why = "no " + member_ + " fits these arguments:" + reasons;
            }
            return false;
        }
        if (maker_.Raised()) {
            raised_ = true;
            return true;
        }
        declaration_ = chosen->declarationText;
        resultType_ = chosen->declaration.resultType;
        std::string what = target_.owner + "." + chosen->declaration.name + "(";
        for (size_t i = 0; i < args.size(); ++i) what += (i > 0 ? ", " : "") + args[i].dump();
        what += ")";
        CallResult r;
        switch (target_.kind) {
            case Target::Kind::Method: r = host_.CallMethod(instance_, *chosen, values); break;
            case Target::Kind::SharedMethod: r = host_.CallSharedMethod(*target_.cls, *chosen, values); break;
            case Target::Kind::ModuleMethod: r = host_.CallModuleMethod(*target_.module, *chosen, values); break;
            case Target::Kind::Extension: r = host_.CallExtensionMethod(instance_, *target_.cls, *chosen, values); break;
            default:
                values.insert(values.begin(), instance_);
                r = host_.CallModuleMethod(*target_.module, *chosen, values);
                break;
        }
        if (!r.called) {
            *why = "the stand-in host cannot call " + member_ + ": " + r.error;
            return false;
        }
        Record("member", what, r);
        result_ = steps_.back().result;
        hasResult_ = r.hasResult;
        return true;
    }

    // Shows the result, gives back everything made and reports.
    int Finish() {
        if (!usage_.empty()) return Fail(usage_);
        Shown shown;
        if (hasResult_) shown = ShowResult(host_, result_.result, resultType_, &steps_);
        const size_t lines = host_.DebugLog().size(), exceptions = host_.Exceptions().size();
        made_.Release(host_);
        Step release{"release", "everything the tool made given back", {}};
        release.result.called = true;
        for (size_t i = lines; i < host_.DebugLog().size(); ++i) release.result.debugLines.push_back(host_.DebugLog()[i].text);
        for (size_t i = exceptions; i < host_.Exceptions().size(); ++i) release.result.exceptions.push_back(host_.Exceptions()[i]);
        if (!release.result.debugLines.empty() || !release.result.exceptions.empty()) steps_.push_back(release);
        const standin::LedgerReport ledger = host_.Ledger();
        const std::vector<standin::Finding>& findings = host_.Findings();
        const int code = raised_ || !ledger.Clean() || !findings.empty() ? kExitFindings : kExitOk;
        if (o_.json)
            PrintJsonReport(shown, ledger, findings, code);
        else
            PrintText(shown, ledger, findings);
        return code;
    }

    int Fail(const std::string& message) {
        made_.Release(host_);
        if (o_.json) PrintJson({{"command", "call"}, {"member", o_.operands[0]}, {"error", message}, {"exitCode", kExitUsage}});
        return Usage("call: " + message);
    }

    static Json StepJson(const Step& s) {
        Json raised = Json::array();
        for (const auto& e : s.result.exceptions) raised.push_back(RaisedJson(e));
        return {{"role", s.role}, {"what", s.what}, {"called", s.result.called}, {"error", s.result.error},
                {"exceptions", raised}, {"debugLines", s.result.debugLines}};
    }

    void PrintJsonReport(const Shown& shown, const standin::LedgerReport& ledger,
                         const std::vector<standin::Finding>& findings, int code) {
        Json steps = Json::array(), raised = Json::array(), lines = Json::array();
        for (const Step& s : steps_) {
            steps.push_back(StepJson(s));
            for (const auto& e : s.result.exceptions) {
                Json j = RaisedJson(e);
                j["role"] = s.role;
                j["what"] = s.what;
                raised.push_back(j);
            }
            for (const auto& l : s.result.debugLines) lines.push_back({{"text", l}, {"role", s.role}, {"what", s.what}});
        }
        Json start = Json::array();
        for (const auto& l : startLines_) start.push_back(l.text);
        Json args = Json::array();
        for (size_t i = 1; i < o_.operands.size(); ++i) args.push_back(Json::parse(o_.operands[i]));
        PrintJson({{"command", "call"},
                   {"plugin", o_.plugin},
                   {"host", {{"version", o_.host.version}}},
                   {"member", {{"name", member_}, {"kind", target_.KindName()}, {"owner", target_.owner},
                               {"declaration", declaration_}}},
                   {"arguments", args},
                   {"startDebugLines", start},
                   {"steps", steps},
                   {"result", hasResult_ ? shown.json : Json(nullptr)},
                   {"exceptions", raised},
                   {"debugLines", lines},
                   {"ledger", LedgerJson(ledger)},
                   {"findings", FindingsJson(findings)},
                   {"exitCode", code}});
    }

    void PrintText(const Shown& shown, const standin::LedgerReport& ledger, const std::vector<standin::Finding>& findings) {
        std::printf("member  %s: %s %s of %s%s\n", member_.c_str(), target_.KindName(), declaration_.c_str(),
                    target_.owner.c_str(),
                    target_.kind == Target::Kind::ExtensionModule ? (" in module " + target_.module->name).c_str() : "");
        if (!startLines_.empty()) {
            std::printf("\nduring REALPluginMain\n");
            for (const auto& l : startLines_) std::printf("  debug   %s\n", l.text.c_str());
        }
        std::printf("\ncalls\n");
        size_t width = 0;
        for (const Step& s : steps_) width = std::max(width, s.what.size());
        for (const Step& s : steps_) {
            std::string outcome = !s.result.called ? "NOT CALLED: " + s.result.error
                                  : !s.result.exceptions.empty() ? "raised " + Raised(s.result.exceptions[0])
                                                                 : "done";
            const std::string mark = s.role == "shown" ? "  (read to show the result)" : "";
            std::printf("  %s  %s%s\n", Pad(s.what, width).c_str(), outcome.c_str(), mark.c_str());
            const std::string under = "  " + Pad("", width) + "  ";
            for (size_t i = 1; i < s.result.exceptions.size(); ++i)
                std::printf("%sraised %s\n", under.c_str(), Raised(s.result.exceptions[i]).c_str());
            for (const auto& l : s.result.debugLines) std::printf("%s  debug  %s\n", under.c_str(), l.c_str());
        }
        if (hasResult_) {
            std::printf("\nresult  %s\n", shown.lines.front().c_str());
            for (size_t i = 1; i < shown.lines.size(); ++i) std::printf("  %s\n", shown.lines[i].c_str());
        } else if (!raised_) {
            std::printf("\nresult  none (%s declares no result)\n", member_.c_str());
        }
        PrintLedger(ledger);
        PrintFindings(findings);
        std::fflush(stdout);
    }

    const std::vector<standin::DebugLine> startLines_;  // what REALPluginMain wrote
    const Options& o_;
    Host& host_;
    Made made_;
    std::vector<Step> steps_;
    Maker maker_;
    Target target_;
    std::string member_, declaration_, resultType_, usage_;
    Value instance_;
    bool raised_ = false;
    CallResult result_;
    bool hasResult_ = false;
};

}  // namespace

int RunCall(const Options& o) {
    if (o.operands.empty()) return Usage("call needs a MEMBER: Class.Member, Module.Member or HostClass.Method");
    InstallCrashHandlers();
    Host host(o.host);
    std::unique_ptr<standin::LoadedPlugin> plugin = LoadAndStart(o, host);
    if (plugin == nullptr) return kExitLoad;
    return Caller(o, host).Run();
}

}  // namespace plugin_host
