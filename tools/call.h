// call.h - the pieces of `plugin-host call`: JSON arguments made into host
// values by the declared type of their parameter (arguments.cpp), and results
// shown by their declared type (show.cpp).
//
// Everything made here is kept in a `Made` list and given back by the caller
// before the ledger is read, so that a clean ledger means the plugin holds
// nothing.
#pragma once

#include <string>
#include <vector>

#include "plugin_host.h"

namespace plugin_host {

/// The host values the tool made (arguments, instances, results), each with
/// one reference of the host's, given back in the reverse order by Release.
struct Made {
    std::vector<standin::Value> values;
    void Keep(const standin::Value& v) {
        if (v.handle != nullptr) values.push_back(v);
    }
    /// Gives back every reference kept, newest first, and forgets them.
    void Release(standin::Host& host);
};

/// One call the tool made into the plugin, for the report.
struct Step {
    std::string role;  ///< "new", "constructor", "set", "member", "read back", "shown", "release"
    std::string what;  ///< "CALayerVRX.opacity get", "new CALayerVRX", ...
    standin::CallResult result;
};

/// Turns JSON into host values by declared type.
class Maker {
public:
    Maker(standin::Host& host, Made* made, std::vector<Step>* steps) : host_(host), made_(made), steps_(steps) {}

    /// `json` as a value of the declared `type` for parameter `name` (used in
    /// messages); false with `*why` saying what was expected. What it makes
    /// is kept in the list given to the constructor.
    bool Convert(const Json& json, const std::string& type, const std::string& name, standin::Value* out,
                 std::string* why);

    /// Converts `args` for `params` (from `skip` on); trailing parameters
    /// with a default get it. False with `*why` when the count or a type does
    /// not fit; nothing made for a failed try stays.
    bool ConvertAll(const std::vector<Json>& args, const std::vector<standin::Parameter>& params, size_t skip,
                    std::vector<standin::Value>* out, std::string* why);

    /// A new instance of a registered or host class as `New className(args)`
    /// makes it (`args` none: no arguments given). False with `*why` for a
    /// usage problem (no constructor fits); true also when a constructor
    /// raised (see the steps), with `*raised` set then.
    bool New(const std::string& className, const std::vector<Json>* args, standin::Value* out, bool* raised,
             std::string* why);

    /// True once a constructor run to make an argument raised: a host
    /// program would not reach the member.
    bool Raised() const { return raised_; }

private:
    bool ConvertTyped(const Json& json, const std::string& type, const std::string& name, standin::Value* out,
                      std::string* why);
    bool ConvertArray(const Json& json, const std::string& element, const std::string& name, standin::Value* out,
                      std::string* why);
    bool Fits(void* object, const std::string& type) const;

    standin::Host& host_;
    Made* made_;
    std::vector<Step>* steps_;
    bool raised_ = false;
};

/// The declaration of a parameter list, for messages: "(x As Integer, s As String)".
std::string ParameterList(const std::vector<standin::Parameter>& params, size_t skip);

/// The JSON array of arguments `text` (one value that is not an array: one argument).
bool ParseArgumentList(const std::string& text, std::vector<Json>* out, std::string* why);
/// One JSON value.
bool ParseArgument(const std::string& text, Json* out, std::string* why);

// --- results ---------------------------------------------------------------------

/// A result read for the report: by its declared type, with what the host
/// holds for it; objects of plugin classes with their readable properties,
/// read through the plugin (steps of role "shown").
struct Shown {
    std::string type;           ///< the declared type
    Json json;                  ///< {"type": ..., "value": ...} and the fields of its kind
    std::vector<std::string> lines;  ///< the same as text lines, the first the value itself
};

/// Shows `v`, a result of declared type `type`. Property reads of plugin
/// objects are calls, appended to `steps`; what they return is given back.
Shown ShowResult(standin::Host& host, const standin::Value& v, const std::string& type, std::vector<Step>* steps);

}  // namespace plugin_host
