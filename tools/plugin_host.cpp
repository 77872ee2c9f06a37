// plugin_host.cpp - plugin-host: load a plugin library file in the stand-in
// host, show and exercise it, call one of its members, check what it
// registers. The tool reaches the plugin only as a library file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "plugin_host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plugin_host {
namespace {

// Reads the command line, checks that options and command fit together, and hands the filled
// Options to the function for that command. Usage errors are found before any plugin is loaded and
// end with their own exit code. An outer wrapper turns exceptions that escape into a message and
// an exit code. On Windows the arguments are first rebuilt as UTF-8, so the parsing is the same on
// each platform.
const char kHelp[] =
    "usage: plugin-host describe [options] PLUGIN\n"
    "       plugin-host exercise [options] PLUGIN\n"
    "       plugin-host call [options] PLUGIN MEMBER [ARGUMENT...]\n"
    "       plugin-host check [options] PLUGIN\n"
    "       plugin-host --help\n"
    "\n"
    "Loads the plugin library file PLUGIN (a fresh copy of it) into the stand-in host\n"
    "and runs its REALPluginMain.\n"
    "\n"
    "  describe   print the announced level, each registration in order, every class,\n"
    "             module and extension as declarations with flags, and the service\n"
    "             names the plugin asked for\n"
    "  exercise   describe, then walk every registered class, extension and module in\n"
    "             registration order: create an instance, read every property (its own\n"
    "             and those it inherits), assign its neutral value (false, 0, 0.0, empty\n"
    "             string, nil) and read it again, call every method and shared method\n"
    "             with neutral arguments (a fresh instance for an extended control), run\n"
    "             the \"Constructor\" check with \"Handle\" 0 and with \"Handle\" 5, and\n"
    "             switch the module property \"Debugging\" on and off; print each result\n"
    "             or raised exception (class, message, number) and debug line, ending\n"
    "             with the reference ledger\n"
    "  call       call one member with real arguments (see below)\n"
    "  check      report what a host would reject or mis-read in what the plugin\n"
    "             registers (see below)\n"
    "\n"
    "options:\n"
    "  --host-version V        the version the host reports (default 2024.01)\n"
    "  --without NAME          the host lacks the service NAME (repeatable)\n"
    "  --without-class NAME    the host lacks its class NAME (repeatable)\n"
    "  --no-exception-classes  the host has none of its five exception classes\n"
    "  --no-version-service    the host lacks \"REALGetRBVersion\"\n"
    "  --json                  print the same as one JSON object\n"
    "  -h, --help              print this help\n"
    "\n"
    "call:\n"
    "  MEMBER is Class.Member (own or inherited, instance or shared), Module.Member,\n"
    "  or HostClass.Method for an extension method; Class.Property=VALUE assigns,\n"
    "  then reads back. Each ARGUMENT is one JSON value, converted by the type its\n"
    "  parameter declares: numbers, strings, true/false, null (nil), arrays, and\n"
    "  typed objects {\"DateTime\": \"2024-02-29T12:30:00+01:00\"}, {\"Date\": ...},\n"
    "  {\"TimeZone\": 3600}, {\"FolderItem\": \"path\"}, {\"MemoryBlock\": {\"hex\": ...}},\n"
    "  {\"String\": ..., \"encoding\": \"UTF-16LE\"}, {\"new\": \"Class\"}. Instance members\n"
    "  run on a fresh instance (New Class, or New Class(ARGS) with --construct). Prints\n"
    "  the result, exceptions, debug lines and the reference ledger.\n"
    "    plugin-host call VRXExample.so ExampleTextVRX.Reverse '\"abc\"'\n"
    "  --construct 'ARGS'      the constructor's arguments, a JSON array\n"
    "  --set NAME=VALUE        assign a property of the instance before the call;\n"
    "                          Owner.NAME=VALUE a module or shared property before\n"
    "                          anything runs (repeatable)\n"
    "\n"
    "check:\n"
    "  Loads the plugin at every host version at which a rule changes (2006.0 up to\n"
    "  3000.0), or at --host-version V only, and prints one line per thing the host\n"
    "  would reject or mis-read: version, registration, member, rule, what is wrong.\n"
    "    plugin-host check --companion-class CGRectVRX MyPlugin.so\n"
    "  --companion-class NAME  a class of another plugin that declarations may name\n"
    "                          as a type (repeatable)\n"
    "\n"
    "exit codes:\n"
    "  0  ok\n"
    "  1  findings: a record the host cannot read, a declaration it cannot parse, a\n"
    "     misused service, a leaked or over-released reference, a crash of a member;\n"
    "     call: the member raised; check: anything the host would reject or mis-read\n"
    "  2  usage error\n"
    "  3  the plugin could not be loaded (no such file, not a library, no REALPluginMain)\n";

// Options take a value when they are listed here.
bool TakesValue(const std::string& option) {
    // Has to stay in step with the option chain in Run. An option handled there but missing here
    // would get an empty value, and its real value would be parsed as the next argument.
    return option == "--host-version" || option == "--without" || option == "--without-class" ||
           option == "--construct" || option == "--set" || option == "--companion-class";
}

// Help is looked for in a pass of its own, so it wins over mistakes elsewhere on the line. The
// second pass sorts words into options and operands, and the checks that need the whole line come
// last.
int Run(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        // Help is not looked for after "--", so `call PLUGIN MEMBER -- --help` passes that word to
        // the member.
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
    }
    // An option begins with "--" (or is -h); anything else, "-5" included, is
    // an operand, so that a negative number can be an argument of `call`.
    // After "--" everything is an operand.
    std::vector<std::string> positional;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "-5" has a digit after the dash and becomes an operand, and so does a lone "-" because
        // it is shorter than two characters. "-x" passes on as an option and ends as an unknown
        // one.
        if (optionsEnd || a.size() < 2 || a[0] != '-' || (a[1] != '-' && !std::isalpha(static_cast<unsigned char>(a[1])))) {
            positional.push_back(a);
            continue;
        }
        // Tested after optionsEnd, so only the first "--" is swallowed; a second one is an
        // ordinary operand.
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        if (TakesValue(a)) {
            if (i + 1 >= args.size()) return Usage(a + " needs a value");
            // The next word is taken whatever it looks like, so `--without --json` withholds a
            // service named "--json". Advancing i keeps the loop from reading the value again, and
            // the reference a still names the option.
            value = args[++i];
        }
        if (a == "--json") {
            o.json = true;
        } else if (a == "--no-version-service") {
            o.host.hasVersionService = false;
        } else if (a == "--no-exception-classes") {
            o.host.noExceptionClasses = true;
        } else if (a == "--without-class") {
            o.host.missingClasses.insert(value);
        } else if (a == "--without") {
            o.host.missingServices.insert(value);
        } else if (a == "--construct") {
            // A repeated --construct replaces the earlier one, whereas --set entries are all kept,
            // in the order given.
            o.construct = value;
        } else if (a == "--companion-class") {
            o.companionClasses.insert(value);
        } else if (a == "--set") {
            o.sets.push_back(value);
        } else if (a == "--host-version") {
            char* end = nullptr;
            o.host.version = std::strtod(value.c_str(), &end);
            // The whole word must be a number: for "2024x" strtod stops at the x, which is not the
            // terminator. Empty text needs its own test, because there end already points at the
            // terminator.
            if (value.empty() || end == nullptr || *end != '\0') return Usage("--host-version needs a number, not '" + value + "'");
            // Recorded apart from the number because check runs at this one version only if the
            // user gave it, and otherwise goes through its own list.
            o.versionGiven = true;
        } else {
            return Usage("unknown option " + a);
        }
    }
    if (positional.empty()) return Usage("no command: describe, exercise, call or check");
    o.command = positional[0];
    if (positional.size() > 1) o.plugin = positional[1];
    // The min keeps the start within the vector when only a command was given: with one word it is
    // begin() + 1, which equals end(), so the operands are empty. For call, the first operand is
    // the member.
    o.operands.assign(positional.begin() + std::min<size_t>(2, positional.size()), positional.end());
    const bool call = o.command == "call";
    if (!call && o.command != "describe" && o.command != "exercise" && o.command != "check")
        return Usage("unknown command '" + o.command + "'");
    if (o.plugin.empty()) return Usage("no plugin library file given");
    // Only call takes operands after the plugin; for the other commands an extra word is refused,
    // not ignored.
    if (!call && !o.operands.empty()) return Usage("one plugin at a time; '" + o.operands[0] + "' is one too many");
    // Options that the chosen command would not use are refused, so the user does not take them to
    // have had an effect.
    if (!call && (o.construct || !o.sets.empty())) return Usage(std::string(o.construct ? "--construct" : "--set") + " belongs to call");
    if (o.command != "check" && !o.companionClasses.empty()) return Usage("--companion-class belongs to check");
    if (call) return RunCall(o);
    if (o.command == "check") return RunCheck(o);
    // The command was checked above, so only describe and exercise can arrive here.
    return RunDescribe(o);
}

}  // namespace

// Returns the exit code so that callers can report and leave in one statement. The message goes to
// standard error, which keeps it out of output meant to be parsed as JSON.
int Usage(const std::string& message) {
    std::fprintf(stderr, "plugin-host: %s\nTry 'plugin-host --help'.\n", message.c_str());
    return kExitUsage;
}

}  // namespace plugin_host

namespace {

// Last stop for exceptions, such as running out of memory, so that they end in a message and an
// exit code and not in std::terminate. The code is the same one findings give.
int Main(int argc, char** argv) {
    try {
        return plugin_host::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "plugin-host: unexpected failure\n");
    }
    return plugin_host::kExitFindings;
}

}  // namespace

#ifdef _WIN32
// main's arguments would come in the ANSI code page, which cannot hold most
// of what a JSON argument may say: the UTF-16 command line, made UTF-8, is
// what every verb reads (the tool is linked with -municode for wmain).
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // With a length of -1 the size includes the terminator, so "abc" needs 4 bytes. Zero means
        // the conversion failed.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? static_cast<size_t>(size) : 1, '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &arg[0], size, nullptr, nullptr);
        // Cuts the terminator that was converted along, from 4 characters back to 3 for "abc".
        // After a failed conversion the single null character is cut too, leaving an empty
        // argument.
        arg.resize(std::strlen(arg.c_str()));
        args.push_back(arg);
    }
    // Pointers are taken only once args is complete, since a push_back that reallocates would move
    // the strings and leave earlier pointers dangling. args must also outlive the call to Main.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    // Keeps the C rule that argv[argc] is null; argc itself does not count this entry.
    argv.push_back(nullptr);
    return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif
