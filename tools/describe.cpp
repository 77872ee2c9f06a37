// describe.cpp - plugin-host describe and exercise.
//
// `describe` prints what a host of the chosen version sees: the announced
// level, each registration in order, every class, module and extension as
// declarations with their flags, and the service names the plugin asked for.
// `exercise` also creates an instance of every class, reads, assigns and reads
// again every property, calls every member with neutral arguments, runs the
// "Constructor" check with "Handle" 0 and 5, switches "Debugging" on and off,
// and ends with the reference ledger.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "standin_exercise.h"

namespace plugin_host {
namespace {

// Carries out both describe and exercise: the shared entry point at the end starts the plugin in
// one host and, for exercise only, walks what was registered. Once the exit code is settled, the
// same host models are rendered either as one JSON object or as text tables. The text side takes
// registrations in order and follows each one's index into the host's list for its kind, while the
// JSON side writes those lists out whole. The small helpers at the top turn one property or method
// into table cells and leave out groups that have no members.
std::string PropertyDeclaration(const standin::PropertyModel& p) { return p.name + " As " + p.type; }

// read-only, standard accessor and hidden marks, in that order
std::string PropertyMarks(const standin::PropertyModel& p) {
    // Collecting the marks first lets the joining loop place commas without knowing which marks
    // apply. A hidden property that cannot be written and has only a standard getter at offset 8
    // gives "read-only, standard getter at offset 8, hidden".
    std::vector<std::string> marks;
    if (!p.Writable()) marks.push_back("read-only");
    // The test for both accessors has to come first, or a property with a standard getter and
    // setter would be shown as having the getter alone.
    if (p.standardGetter && p.standardSetter)
        marks.push_back("standard accessor at offset " + std::to_string(p.offset));
    else if (p.standardGetter)
        marks.push_back("standard getter at offset " + std::to_string(p.offset));
    else if (p.standardSetter)
        marks.push_back("standard setter at offset " + std::to_string(p.offset));
    if (p.Hidden()) marks.push_back("hidden");
    std::string out;
    // A property without marks yields an empty cell, and Table::Print strips the blanks this would
    // leave at the line end.
    for (const std::string& m : marks) out += (out.empty() ? "" : ", ") + m;
    return out;
}

// Only size() is read from the list, so one template serves properties, methods, constants and
// events alike: three methods give "methods (3)".
template <typename T>
std::string Counted(const char* what, const std::vector<T>& list) {
    return std::string(what) + " (" + std::to_string(list.size()) + ")";
}

// A class, extension or module as declarations grouped by kind of member.
void AddProperties(Table* t, const char* what, const std::vector<standin::PropertyModel>& list) {
    // Returning before the heading keeps empty groups out of the output, so a class without
    // methods shows no "methods (0)" line.
    if (list.empty()) return;
    t->Heading(Counted(what, list));
    for (const auto& p : list) t->Add({PropertyDeclaration(p), Flags(p.flags), PropertyMarks(p)});
}

void AddMethods(Table* t, const char* what, const std::vector<standin::MethodModel>& list) {
    if (list.empty()) return;
    t->Heading(Counted(what, list));
    // The declaration text comes ready-made from the model; the third cell is filled only when the
    // method also has a setter function.
    for (const auto& m : list)
        t->Add({m.declarationText, Flags(m.flags), m.setterFunction != nullptr ? "with an assigning form" : ""});
}


// Only reads the host. For exercise it runs after the calls were made, so it shows the host's
// records as they stand by then, not as they stood right after start.
void PrintDescribeText(const Options& o, const standin::Host& host) {
    std::printf("plugin        %s\n", o.plugin.c_str());
    // Ten significant digits without trailing zeros print 2024.01 as typed, where a plain %f would
    // give 2024.010000.
    std::printf("host version  %.10g%s\n", o.host.version, o.host.hasVersionService ? "" : " (no \"REALGetRBVersion\": the plugin sees none)");
    // The line appears only when something was withheld from the host. A missing service A and a
    // missing class B print as "A, class B"; each piece adds its separator only if text already
    // precedes it.
    if (!o.host.missingServices.empty() || !o.host.missingClasses.empty() || o.host.noExceptionClasses) {
        std::string without;
        for (const std::string& s : o.host.missingServices) without += (without.empty() ? "" : ", ") + s;
        for (const std::string& s : o.host.missingClasses) without += (without.empty() ? "class " : ", class ") + s;
        if (o.host.noExceptionClasses) without += std::string(without.empty() ? "" : ", ") + "every exception class";
        std::printf("without       %s\n", without.c_str());
    }
    // Whether a level was announced is asked separately from its value, so an announced 0 is not
    // confused with no announcement.
    if (host.LevelAnnounced())
        std::printf("level         %d (announced through \"RegisterPluginVersion\")\n", host.AnnouncedLevel());
    else
        std::printf("level         none announced\n");

    std::printf("\nregistrations (%zu)\n", host.Registrations().size());
    Table regs;
    size_t n = 0;
    // Rows are numbered from 1 in the order the host holds the registrations. One that could not
    // be read still gets its row, so the numbering has no gaps.
    for (const standin::Registration& r : host.Registrations())
        regs.Add({std::to_string(++n), standin::RegistrationKindName(r.kind), r.name.empty() ? "(unreadable)" : r.name,
                  "version " + std::to_string(r.version), Flags(r.flags), r.readable ? "" : "CANNOT BE READ"});
    regs.Print("  ");

    // A second pass over the same registrations prints the details, so the blocks below follow the
    // order of the summary table.
    for (const standin::Registration& r : host.Registrations()) {
        // Skipped only when the record is both unreadable and nameless. An unreadable one that has
        // a name goes on and gets its block, and so does a readable one without a name.
        if (!r.readable && r.name.empty()) continue;
        // A new table for each registration keeps column widths local, so one long declaration
        // does not stretch the other blocks.
        Table t;
        if (r.kind == standin::Registration::Kind::Module) {
            // r.index is a position within the list for that kind, not within Registrations(), so
            // the kind has to be settled before the index is used.
            const standin::ModuleModel& m = host.Modules()[r.index];
            std::printf("\nmodule %s  (version %d, flags %u)\n", m.name.c_str(), m.version, m.flags);
            AddMethods(&t, "methods", m.methods);
            AddProperties(&t, "properties", m.properties);
        } else if (r.kind == standin::Registration::Kind::Class || r.kind == standin::Registration::Kind::ClassExtension) {
            // Classes and extensions share one list; c.extension, not the registration's kind,
            // picks the header wording.
            const standin::ClassModel& c = host.Classes()[r.index];
            // The temporary strings built inside the printf arguments live until the call ends,
            // which keeps their c_str() pointers valid. With dataSize 16 and both functions
            // present, the header ends in "dataSize 16, constructor and destructor)".
            if (c.extension)
                std::printf("\nextension of %s  (version %d, flags %u)\n", c.name.c_str(), c.version, c.flags);
            else
                std::printf("\nclass %s%s  (version %d, flags %u, dataSize %llu%s)\n", c.name.c_str(),
                            c.superName.empty() ? "" : (" inherits " + c.superName).c_str(), c.version, c.flags,
                            static_cast<unsigned long long>(c.dataSize),
                            c.constructor != nullptr || c.destructor != nullptr
                                ? (std::string(", ") + (c.constructor != nullptr ? "constructor" : "") +
                                   (c.constructor != nullptr && c.destructor != nullptr ? " and " : "") +
                                   (c.destructor != nullptr ? "destructor" : ""))
                                      .c_str()
                                : "");
            AddProperties(&t, "properties", c.properties);
            AddMethods(&t, "methods", c.methods);
            AddProperties(&t, "shared properties", c.sharedProperties);
            AddMethods(&t, "shared methods", c.sharedMethods);
            // Constants have no helper of their own, so the check for an empty list that
            // AddProperties and AddMethods make is repeated here.
            if (!c.constants.empty()) {
                t.Heading(Counted("constants", c.constants));
                for (const auto& k : c.constants) t.Add({k.declarationText});
            }
        } else if (r.kind == standin::Registration::Kind::Method) {
            const standin::MethodModel& m = host.GlobalMethods()[r.index];
            std::printf("\nglobal method\n");
            // No heading is added, so Table::Print leaves out the extra indent that rows get
            // beneath a heading.
            t.Add({m.declarationText, Flags(m.flags)});
        } else if (r.kind == standin::Registration::Kind::Control) {
            const standin::ControlModel& c = host.Controls()[r.index];
            std::printf("\ncontrol  (version %d, flags %u, dataSize %llu)\n", c.version, c.flags,
                        static_cast<unsigned long long>(c.dataSize));
            // Unlike the other groups, the heading is added even for an empty list, so a control
            // without events shows "events (0)".
            t.Heading(Counted("events", c.events));
            for (const auto& e : c.events) t.Add({e.declarationText});
        }
        // A kind that matched no branch leaves the table empty, and printing it then writes
        // nothing.
        t.Print("  ");
    }

    std::printf("\nservices asked for (%zu)\n", host.RequestedNames().size());
    for (const std::string& name : host.RequestedNames()) std::printf("  %s\n", name.c_str());
}

// The describe part of the JSON report, into `out`.
void DescribeJson(const Options& o, const standin::Host& host, Json& out) {
    // One converter serves instance, shared and module properties, so their JSON entries have the
    // same keys. "standardAccessor" is true when either the getter or the setter is standard;
    // offsets appear only in the text form.
    auto props = [](const std::vector<standin::PropertyModel>& list) {
        Json items = Json::array();
        for (const auto& p : list)
            items.push_back({{"name", p.name},
                             {"type", p.type},
                             {"flags", p.flags},
                             {"writable", p.Writable()},
                             {"hidden", p.Hidden()},
                             {"standardAccessor", p.standardGetter || p.standardSetter}});
        return items;
    };
    auto methods = [](const std::vector<standin::MethodModel>& list) {
        Json items = Json::array();
        for (const auto& m : list) items.push_back({{"declaration", m.declarationText}, {"flags", m.flags}});
        return items;
    };
    // The name is passed on as the host has it, so an empty one stays an empty string here, where
    // the text table shows "(unreadable)".
    Json registrations = Json::array();
    for (const standin::Registration& r : host.Registrations())
        registrations.push_back({{"kind", standin::RegistrationKindName(r.kind)},
                                 {"service", standin::RegistrationServiceName(r.kind)},
                                 {"name", r.name},
                                 {"version", r.version},
                                 {"flags", r.flags},
                                 {"readable", r.readable}});
    Json classes = Json::array();
    // Extensions are among these entries, told apart by the "extension" flag. The order is that of
    // the host's class list; the "registrations" array is what carries the overall order.
    for (const standin::ClassModel& c : host.Classes()) {
        Json constants = Json::array();
        for (const auto& k : c.constants) constants.push_back(k.declarationText);
        classes.push_back({{"name", c.name},
                           {"extension", c.extension},
                           {"super", c.superName},
                           {"version", c.version},
                           {"flags", c.flags},
                           {"dataSize", c.dataSize},
                           {"properties", props(c.properties)},
                           {"methods", methods(c.methods)},
                           {"sharedProperties", props(c.sharedProperties)},
                           {"sharedMethods", methods(c.sharedMethods)},
                           {"constants", constants}});
    }
    Json modules = Json::array();
    for (const standin::ModuleModel& m : host.Modules())
        modules.push_back({{"name", m.name},
                           {"version", m.version},
                           {"flags", m.flags},
                           {"methods", methods(m.methods)},
                           {"properties", props(m.properties)}});
    // Keys are added to the object the caller passes in, so the "command" entry that RunDescribe
    // has already put there is kept.
    out["plugin"] = o.plugin;
    out["host"] = {{"version", o.host.version},  // null when not a finite number
                   {"versionService", o.host.hasVersionService},
                   {"without", o.host.missingServices},
                   {"withoutClasses", o.host.missingClasses},
                   {"exceptionClasses", !o.host.noExceptionClasses}};
    // Null stands for no announcement, which keeps an announced 0 distinct. Both branches are
    // wrapped in Json because the conditional operator needs a common type.
    out["announcedLevel"] = host.LevelAnnounced() ? Json(host.AnnouncedLevel()) : Json(nullptr);
    out["registrations"] = registrations;
    out["classes"] = classes;
    out["modules"] = modules;
    out["globalMethods"] = methods(host.GlobalMethods());
    out["requested"] = host.RequestedNames();
}

}  // namespace

// Serves two commands, with o.command deciding whether the exercise steps run. The crash handlers
// go in before the plugin is loaded, so a crash in its REALPluginMain is already reported.
int RunDescribe(const Options& o) {
    InstallCrashHandlers();
    // Declared before the plugin so that it is destroyed after it: locals go in reverse order, and
    // the host still exists while the plugin is being released.
    standin::Host host(o.host);
    std::unique_ptr<standin::LoadedPlugin> plugin = LoadAndStart(o, host);
    if (plugin == nullptr) return kExitLoad;
    // Copied before any member is exercised, because the report lists what happened during
    // REALPluginMain apart from what the calls cause later.
    const std::vector<standin::DebugLine> startLines = host.DebugLog();
    const std::vector<standin::RaisedException> startRaised = host.Exceptions();

    std::vector<standin::ExerciseCall> calls;
    if (o.command == "exercise") calls = standin::ExerciseRegisteredSurface(host);
    // Taken after the exercise so that references kept or given back by the calls are counted.
    const standin::LedgerReport ledger = host.Ledger();
    const std::vector<standin::Finding>& findings = host.Findings();
    const bool exercised = o.command == "exercise";
    // Findings give the findings code for both commands. The ledger counts only for exercise,
    // since describe neither prints it nor lets it change the result. An exception raised by a
    // member does not by itself alter the code here.
    const int code = !findings.empty() || (exercised && !ledger.Clean()) ? kExitFindings : kExitOk;

    // This branch returns before any of the text output, so standard output carries a single JSON
    // object.
    if (o.json) {
        Json out = {{"command", o.command}};
        DescribeJson(o, host, out);
        Json start = Json::array();
        for (const auto& l : startLines) start.push_back(l.text);
        out["startDebugLines"] = start;
        out["findings"] = FindingsJson(findings);
        if (exercised) {
            Json items = Json::array();
            for (const standin::ExerciseCall& c : calls) {
                Json raised = Json::array();
                for (const auto& e : c.result.exceptions) raised.push_back(RaisedJson(e));
                // "result" holds the value converted to JSON while "shown" holds its text form.
                // "called" and "error" tell a member that could not be called from one that ran
                // without a result.
                items.push_back({{"group", c.group},
                                 {"member", c.what},
                                 {"called", c.result.called},
                                 {"error", c.result.error},
                                 {"result", JsonValue(c.result.result)},
                                 {"shown", c.shown},
                                 {"exceptions", raised},
                                 {"debugLines", c.result.debugLines}});
            }
            out["calls"] = items;
            out["ledger"] = LedgerJson(ledger);
        }
        out["exitCode"] = code;
        PrintJson(out);
        return code;
    }

    PrintDescribeText(o, host);
    if (!startLines.empty() || !startRaised.empty()) {
        std::printf("\nduring REALPluginMain\n");
        for (const auto& l : startLines) std::printf("  debug   %s\n", l.text.c_str());
        for (const auto& e : startRaised)
            std::printf("  raised  %s \"%s\" (%lld)\n", e.className.c_str(), e.message.c_str(), static_cast<long long>(e.errorNumber));
    }
    if (exercised) {
        std::printf("\ncalls (%zu)\n", calls.size());
        // The widest member name over all groups sets the column, so outcomes line up across group
        // headings too.
        size_t width = 0;
        for (const standin::ExerciseCall& c : calls) width = std::max(width, c.what.size());
        // Matches the call line's layout of four blanks, the padded name and two blanks. With a
        // width of 10, further exceptions start in the same column as the outcome, after 16
        // blanks.
        const std::string under = "    " + Pad("", width) + "  ";
        std::string group;
        for (const standin::ExerciseCall& c : calls) {
            // A heading is printed whenever the group differs from the previous call's, so this
            // relies on calls of one group standing next to each other; a group that came back
            // later would be headed again.
            if (c.group != group) {
                group = c.group;
                std::printf("\n  %s\n", group.c_str());
            }
            // a member that raised shows what it raised in place of its neutral result
            std::string outcome;
            // A failed call is tested first because exceptions and results only mean something
            // once the member ran.
            if (!c.result.called)
                outcome = "NOT CALLED: " + c.result.error;
            else if (!c.result.exceptions.empty())
                outcome = "raised " + Raised(c.result.exceptions[0]);
            else
                outcome = c.result.hasResult ? "-> " + c.shown : "done";
            std::printf("    %s  %s\n", Pad(c.what, width).c_str(), outcome.c_str());
            // Starts at 1 because the first exception of a member that ran is already on the
            // outcome line.
            for (size_t i = 1; i < c.result.exceptions.size(); ++i)
                std::printf("%sraised %s\n", under.c_str(), Raised(c.result.exceptions[i]).c_str());
            for (const auto& l : c.result.debugLines) std::printf("%s  debug  %s\n", under.c_str(), l.c_str());
        }
        PrintLedger(ledger);
    }
    PrintFindings(findings);
    // Flushed while the plugin is still loaded. The POSIX crash handler ends with _exit, which
    // drops buffered output, so a crash during the plugin's release would otherwise lose the
    // report.
    std::fflush(stdout);
    return code;
}

}  // namespace plugin_host
