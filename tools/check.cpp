// check.cpp - plugin-host check: what a host would reject or mis-read in what
// the plugin registers, at every host version whose threshold a rule names
// (or at the one --host-version gives).
//
// Each version gets a host of its own and a fresh copy of the plugin, so that
// nothing the plugin kept from one start reaches the next. The rules are the
// stand-in host's (standin_check.h); this file runs them and prints.
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "standin_check.h"

namespace plugin_host {

int RunCheck(const Options& o) {
    InstallCrashHandlers();
    const std::vector<double> versions = o.versionGiven ? std::vector<double>{o.host.version} : standin::CheckVersions();
    standin::CheckOptions checkOptions;
    checkOptions.companionClasses = o.companionClasses;

    std::vector<standin::CheckFinding> findings;
    for (double version : versions) {
        standin::HostOptions options = o.host;
        options.version = version;
        standin::Host host(options);
        // a crash ends the process: its report names the version it happened at
        SetCrashContext("at host version " + standin::VersionText(version));
        std::unique_ptr<standin::LoadedPlugin> plugin = LoadAndStart(o, host);
        SetCrashContext("");
        if (plugin == nullptr) return kExitLoad;
        for (standin::CheckFinding& f : standin::CheckRegistrations(host, checkOptions)) findings.push_back(std::move(f));
    }
    const int code = findings.empty() ? kExitOk : kExitFindings;

    if (o.json) {
        Json list = Json::array();
        for (const standin::CheckFinding& f : findings)
            list.push_back({{"version", f.version},
                            {"registration", f.registration},
                            {"member", f.member},
                            {"rule", f.rule},
                            {"message", f.message}});
        PrintJson({{"command", "check"}, {"plugin", o.plugin}, {"versions", versions}, {"findings", list}, {"exitCode", code}});
        return code;
    }

    std::string checked;
    for (double version : versions) checked += (checked.empty() ? "" : " ") + standin::VersionText(version);
    std::printf("plugin    %s\n", o.plugin.c_str());
    std::printf("versions  %s\n", checked.c_str());
    if (!findings.empty()) {
        std::printf("\n");
        Table t;
        for (const standin::CheckFinding& f : findings)
            t.Add({standin::VersionText(f.version), f.registration.empty() ? "-" : f.registration,
                   f.member.empty() ? "-" : f.member, f.rule + ": " + f.message});
        t.Print("");
        std::printf("\n%zu finding%s\n", findings.size(), findings.size() == 1 ? "" : "s");
    } else {
        std::printf("\nno findings at %zu host version%s\n", versions.size(), versions.size() == 1 ? "" : "s");
    }
    std::fflush(stdout);
    return code;
}

}  // namespace plugin_host
