// standin_check.h - the host's rules, held against what a plugin registered.
//
// After a plugin's REALPluginMain has run in a Host, CheckRegistrations lists
// everything that host would reject or mis-read in what the plugin handed
// over: the record reader's own findings, and the rules below, applied from
// outside to the records as the host read them. It calls no plugin code and
// changes nothing. A check at every host version is one fresh Host (and a
// fresh copy of the plugin) per entry of CheckVersions().
//
// Rules, by the id a finding carries:
//   record         a record the host cannot read (the reader's finding)
//   parse          a declaration, constant, event or property type that does not parse
//   version        a version field that is not the interface level the host
//                  derives from its version (13 from 2013.04, 12 from 2013.03,
//                  11 from 2013.0, 10 from 2012.0, else 9), or such a level announced
//   unknown-type   a property, parameter, result or constant type that is none
//                  of the built-in types (IsBuiltInType), a host class this
//                  version has, a class the plugin registers anywhere, or a
//                  companion class (CheckOptions), nor an array of one ("T()")
//   later-version  an extension of a host class, or a type naming one, that
//                  this host version does not have yet ("DesktopControl" before 2021.03)
//   duplicate      two classes or modules of one name, a class named like a
//                  host class, two methods of one class or module with the
//                  same name and parameter types (instance and shared together),
//                  two properties of one name in one class (own and shared
//                  together) or module, two constants of one name; names are
//                  compared without regard to case, as the host language does
//   flags          the older forms reaching a host that does not read them
//                  (0x308 within the mask 0x708 before 2020.02; 0x40000 on any
//                  host), a module method or property with none of the scope
//                  bits 0xF0, a module whose flags are 0
//   accessor       a standard accessor whose offset is not a multiple of 4 or
//                  whose value lies outside the instance data, on a Double
//                  property, on a shared or module property; a class or
//                  control dataSize that is not a multiple of 16
//   super-class    a super class that is neither a host class nor a class
//                  registered before it
//   extends        a module or global method with the extension flag 0x200
//                  and no Extends parameter, or with one that is not the
//                  first; an Extends parameter in a class or class-extension
//                  method; an extended type that is no class or type the host knows
//   service        a service the plugin asked for that this host version lacks
//                  (ServiceFirstVersion)
//   call           a service the plugin called with arguments the host refused
//   crash          plugin code that faulted
#pragma once

#include <set>
#include <string>
#include <vector>

#include "standin_host.h"

namespace standin {

/// One thing a host of one version would reject or mis-read.
struct CheckFinding {
    double version = 0.0;      ///< the host version checked
    std::string rule;          ///< the rule's id (see above)
    std::string registration;  ///< "class CALayerVRX", "module M", "extension Control", "global method",
                               ///< "control", "REALPluginMain"; "" for none
    std::string member;        ///< "property \"Handle\"", "shared method \"begin\"", "service \"X\"";
                               ///< "" for the record itself
    std::string message;       ///< what is wrong
};

/// What the check takes as given beyond the host itself.
struct CheckOptions {
    /// Classes of another plugin that this plugin's declarations name as
    /// types: they are there when both plugins are installed.
    std::set<std::string> companionClasses;
};

/// The host versions at which a rule of the host or of the library changes
/// (2007.02, 2010.029, 2012.0, 2013.0, 2013.03, 2013.04, 2014.0, 2018.02,
/// 2020.02, 2021.0, 2021.03, 3000.0), ascending, after one below them all
/// (2006.0): a check at each of them sees every interval.
const std::vector<double>& CheckVersions();

/// A version as the check prints it: "2013.04", "2012.0", "2010.029".
std::string VersionText(double version);

/// True for a built-in type of the host language, without regard to case:
/// Boolean, Integer, Int8 to Int64, UInt8 to UInt64, UInteger, Byte, Single,
/// Double, Currency, Color, String, Text, Ptr, Variant, Object, CString,
/// WString. Not for arrays ("Integer()").
bool IsBuiltInType(const std::string& type);

/// Everything `host` found, and every rule broken, in what the plugin
/// registered there: findings of the start-up first, then those of each
/// registration in order, then the services asked for. Empty when all is well.
std::vector<CheckFinding> CheckRegistrations(const Host& host, const CheckOptions& options = CheckOptions());

}  // namespace standin
