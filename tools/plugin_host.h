// plugin_host.h - the pieces the verbs of plugin-host share: options, exit
// codes, loading the plugin, crash reporting and the text and JSON output.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_host.h"

namespace plugin_host {

constexpr int kExitOk = 0;
constexpr int kExitFindings = 1;  ///< a finding, a raised exception or a ledger that is not clean
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;

using Json = nlohmann::ordered_json;

/// The command line, read.
struct Options {
    std::string command;                 ///< describe, exercise, call or check
    std::string plugin;                  ///< the plugin library file
    std::vector<std::string> operands;   ///< what follows PLUGIN (call: MEMBER and its arguments)
    standin::HostOptions host;           ///< the host to play
    bool versionGiven = false;           ///< --host-version was given
    std::optional<std::string> construct;  ///< call: --construct 'ARGS'
    std::set<std::string> companionClasses;  ///< check: --companion-class NAME
    std::vector<std::string> sets;       ///< call: --set NAME=VALUE, in order
    bool json = false;                   ///< --json
};

/// Writes "plugin-host: MESSAGE" and the help hint to standard error; gives kExitUsage.
int Usage(const std::string& message);

/// Installs the handlers that report a crash of plugin code (the step it
/// happened in) and end the process with kExitFindings.
void InstallCrashHandlers();
/// The loaded copy of the plugin, deleted also after a crash.
void SetCopyPath(const std::string& path);
/// Words that a crash report adds after the step ("at host version 2013.04"); "" for none.
void SetCrashContext(const std::string& context);

/// Loads `o.plugin` into `host` and runs its REALPluginMain. On failure writes
/// the reason to standard error and gives none (the caller exits kExitLoad).
std::unique_ptr<standin::LoadedPlugin> LoadAndStart(const Options& o, standin::Host& host);

/// The verbs; each gives the process's exit code.
int RunDescribe(const Options& o);  ///< describe and exercise
int RunCall(const Options& o);
int RunCheck(const Options& o);

// --- output ---------------------------------------------------------------------

/// A value as JSON: null, a Boolean, a number, a text; an object as {"object": true}.
Json JsonValue(const standin::Value& v);
/// `s` padded with blanks to `width`.
std::string Pad(const std::string& s, size_t width);
/// "flags N".
std::string Flags(uint32_t flags);
/// An exception as the host program receives it: class, "Message" and "ErrorNumber".
std::string Raised(const standin::RaisedException& e);

/// A lower-case copy of `s` (ASCII letters only: names compare so, as the host language compares them).
std::string Lower(std::string s);

/// The reference ledger as lines under "reference ledger".
void PrintLedger(const standin::LedgerReport& ledger);
/// The findings as lines under "findings (N)"; nothing when there are none.
void PrintFindings(const std::vector<standin::Finding>& findings);
/// The ledger as JSON: {"clean", "held", "overReleases"}.
Json LedgerJson(const standin::LedgerReport& ledger);
/// The findings as JSON: [{"where", "message", "text"}].
Json FindingsJson(const std::vector<standin::Finding>& findings);
/// An exception as JSON: {"class", "message", "errorNumber"}.
Json RaisedJson(const standin::RaisedException& e);

/// A table of rows printed with aligned columns. A heading row stands on its
/// own line, one step further out, and does not widen the columns.
struct Table {
    struct Row {
        bool heading = false;
        std::vector<std::string> cells;
    };
    std::vector<Row> rows;
    void Add(std::vector<std::string> cells) { rows.push_back({false, std::move(cells)}); }
    void Heading(const std::string& text) { rows.push_back({true, {text}}); }
    void Print(const char* indent) const;
};

/// Prints a JSON report on standard output; texts from the plugin need not be
/// UTF-8 (a Windows-1252 debug line, say): what is not is written with U+FFFD.
void PrintJson(const Json& report);

}  // namespace plugin_host
