// standin_host.h - the stand-in host: a small, faithful runtime in the Xojo host's place.
//
// The stand-in host hands a plugin's REALPluginMain a resolver over its own
// table of services, reads every record the plugin registers at its bound
// offsets, keeps reference-counted objects and strings with a ledger of what
// the plugin holds, creates instances of registered classes and calls their
// members with the host's calling convention, and captures what the plugin
// writes to the debugger output. It knows the plugin only through the bound
// formats; it includes nothing of the plugin's code.
//
// One Host is the "current host" at a time: the resolver and the services
// are plain C functions without context, so they dispatch to it.
//
// Host calling convention for plugin functions (fixed by this project):
//   instance getter   T (instance, intptr_t param)      param = the property's offset field
//   instance setter   void (instance, intptr_t param, T value)
//   instance method   R (instance, args...)
//   shared method     R (args...)
//   module getter     T ()          module setter  void (T)
//   module method     R (args...)   (a rewritten extension method takes the control first)
//   extension method  R (control, args...)
//   constructor, destructor  void (instance)
// Types: Boolean bool, Integer int64_t, Double double, Single float, Ptr void*,
// String, object, Variant and array handles pointer-size.
// The host's own members that a plugin looks up by declaration
// ("REALLoadObjectMethod", "REALLoadGlobalMethod") take the same shapes: a
// method R (instance, args...), a global method R (args...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

// --- encodings --------------------------------------------------------------

/// The host's text-encoding codes. UTF-16 and UTF-32 without a byte-order
/// suffix are in the machine's order (little-endian); 0x10000100/0x14000100
/// are UTF-16 big/little-endian and 0x18000100/0x1C000100 UTF-32 big/little-
/// endian, as the CoreFoundation codes the host borrows them from.
constexpr uint32_t kEncodingUTF8 = 0x08000100;
constexpr uint32_t kEncodingUTF16 = 0x0100;              ///< machine order
constexpr uint32_t kEncodingUTF32 = 0x0C000100;          ///< machine order
constexpr uint32_t kEncodingUTF16BE = 0x10000100;
constexpr uint32_t kEncodingUTF16LE = 0x14000100;
constexpr uint32_t kEncodingUTF32BE = 0x18000100;
constexpr uint32_t kEncodingUTF32LE = 0x1C000100;
constexpr uint32_t kEncodingASCII = 0x0600;
constexpr uint32_t kEncodingWindows1252 = 0x0500;
constexpr uint32_t kEncodingISOLatin1 = 0x0201;
constexpr uint32_t kEncodingMacRoman = 0x0000;
constexpr uint32_t kEncodingUnspecified = 0xFFFF;      ///< bytes without a known encoding

/// True when `code` is one of the codes above.
bool IsKnownEncoding(uint32_t code) noexcept;
/// The width in bytes of one unit of `code`: 2 for the UTF-16 forms, 4 for
/// the UTF-32 forms, 1 for every other code.
size_t EncodingUnitWidth(uint32_t code) noexcept;
/// A short name for `code` ("UTF-8", "MacRoman", ...), or "0x…" for an unknown code.
std::string EncodingName(uint32_t code);
/// Converts `bytes` from encoding `from` to encoding `to` into `*out`.
/// Rules: malformed input becomes U+FFFD; a character the target cannot hold
/// becomes '?'; text of the unspecified encoding is copied unchanged in both
/// directions (it has no characters to convert). Returns false, leaving `*out`
/// untouched, only for an unknown code.
bool ConvertText(const std::string& bytes, uint32_t from, uint32_t to, std::string* out);

// --- declarations -----------------------------------------------------------

/// One parameter of a parsed declaration.
struct Parameter {
    std::string name;          ///< "ref", "value", "x"
    std::string type;          ///< as written, with "()" for an array ("Integer", "CALayerVRX()")
    bool byRef = false;        ///< "ByRef"
    bool extends = false;      ///< "Extends"
    bool assigns = false;      ///< "Assigns"
    bool paramArray = false;   ///< "ParamArray"
    bool hasDefault = false;   ///< "= value" present
    std::string defaultValue;  ///< text after "=", trimmed
};

/// A member declaration such as "Name(extends ref as Control, assigns value as Integer) as Integer".
struct Declaration {
    std::string name;                   ///< "Name"
    bool hasParentheses = false;        ///< "(...)" was written, possibly empty
    std::vector<Parameter> parameters;  ///< in order
    std::string resultType;             ///< empty when there is no "as" result
};

/// Parses a method or event declaration. Returns false and sets `*error`
/// (when given) on malformed text; `*out` is then unspecified.
bool ParseDeclaration(const std::string& text, Declaration* out, std::string* error);
/// Parses a constant "name = value" (or "name as Type = value"). Returns false
/// and sets `*error` (when given) on malformed text.
bool ParseConstant(const std::string& text, std::string* name, std::string* type, std::string* value,
                   std::string* error);

// --- values -----------------------------------------------------------------

/// An argument or result crossing the plugin boundary.
struct Value {
    /// What the value holds.
    enum class Kind { Nil, Boolean, Integer, Double, String, Object };
    Kind kind = Kind::Nil;     ///< Nil for none/empty
    bool boolean = false;      ///< Kind::Boolean
    int64_t integer = 0;       ///< Kind::Integer
    double real = 0.0;         ///< Kind::Double (Single results widened)
    std::string text;          ///< Kind::String: the text as UTF-8
    void* handle = nullptr;    ///< Kind::String or Object: the host handle, when there is one

    /// No value: nil object, empty string.
    static Value Nil() { return Value(); }
    /// A Boolean.
    static Value Bool(bool v);
    /// An Integer.
    static Value Integer(int64_t v);
    /// A Double (also used for Single).
    static Value Double(double v);
    /// A String with this UTF-8 text; the host builds a host string for the call.
    static Value String(const std::string& utf8);
    /// An object handle (an instance, a Control, an array ...). The handle stays the caller's.
    static Value Object(void* handle);
    /// "nil", "true", "42", "0.5", "\"text\"", "object 0x…" for printing.
    std::string ToString() const;
};

// --- registrations ----------------------------------------------------------

/// One attribute of a member ("Hidden" = "").
struct Attribute {
    std::string name;   ///< attribute name
    std::string value;  ///< attribute value, possibly empty
};

/// A property record as the host read it.
struct PropertyModel {
    std::string name;                 ///< "Handle"
    std::string type;                 ///< "Integer"
    uint32_t flags = 0;               ///< raw flags as received
    void* getter = nullptr;           ///< plugin function; see standardGetter
    void* setter = nullptr;           ///< plugin function, or none for read-only
    bool standardGetter = false;      ///< getter field was -1: the host reads the instance data
    bool standardSetter = false;      ///< setter field was -1: the host writes the instance data
    uint64_t offset = 0;              ///< offset field (standard accessors: byte offset in the data)
    std::vector<std::string> enums;   ///< listed values
    std::vector<Attribute> attributes;///< attributes in order
    /// True when an attribute "Hidden" is present.
    bool Hidden() const;
    /// True when the property can be assigned.
    bool Writable() const { return setter != nullptr || standardSetter; }
};

/// A method record as the host read it.
struct MethodModel {
    std::string declarationText;       ///< as received
    Declaration declaration;           ///< parsed (name empty when it did not parse)
    uint32_t flags = 0;                ///< raw flags as received
    void* function = nullptr;          ///< plugin function
    void* setterFunction = nullptr;    ///< extension records only
    std::vector<Attribute> attributes; ///< attributes in order
};

/// A constant record as the host read it.
struct ConstantModel {
    std::string declarationText;        ///< "kCALayerNotSizable = 0"
    std::string name;                   ///< "kCALayerNotSizable"
    std::string type;                   ///< declared type, when written
    std::string value;                  ///< "0"
    std::vector<Attribute> attributes;  ///< attributes in order
};

/// An event record of a control.
struct EventModel {
    std::string declarationText;        ///< as received
    std::vector<Attribute> attributes;  ///< attributes in order
};

/// A class or class extension as the host read it.
struct ClassModel {
    const void* record = nullptr;        ///< the record's address
    bool extension = false;              ///< registered through "PluginRegisterClassExtension"
    int32_t version = 0;                 ///< raw version field
    std::string name;                    ///< class name (for an extension: the extended class)
    std::string superName;               ///< empty for none
    uint64_t dataSize = 0;               ///< raw dataSize as received
    uint32_t flags = 0;                  ///< raw class flags
    void* constructor = nullptr;         ///< class-level constructor, or none
    void* destructor = nullptr;          ///< class-level destructor, or none
    std::vector<PropertyModel> properties;        ///< instance properties
    std::vector<MethodModel> methods;             ///< instance methods
    std::vector<PropertyModel> sharedProperties;  ///< class-level properties
    std::vector<MethodModel> sharedMethods;       ///< class-level methods
    std::vector<ConstantModel> constants;         ///< constants
};

/// A module as the host read it.
struct ModuleModel {
    const void* record = nullptr;            ///< the record's address
    int32_t version = 0;                     ///< raw version field
    std::string name;                        ///< module name
    uint32_t flags = 0;                      ///< raw module flags
    std::vector<MethodModel> methods;        ///< global methods
    std::vector<PropertyModel> properties;   ///< module properties
    uint64_t enumCount = 0;                  ///< enums (bytes are the host's; only counted)
};

/// A control as the host read it (only the bound fields).
struct ControlModel {
    const void* record = nullptr;   ///< the record's address
    int32_t version = 0;            ///< raw version field
    uint64_t dataSize = 0;          ///< raw dataSize
    uint32_t flags = 0;             ///< raw control flags
    std::vector<EventModel> events; ///< events the host sees
};

/// What one registration service received, in call order.
struct Registration {
    /// Which service was called.
    enum class Kind { Class, ClassExtension, Module, Method, Control, Interface, DBEngine, DBCursor };
    Kind kind = Kind::Class;        ///< the service
    const void* record = nullptr;   ///< raw record address
    std::string name;               ///< class/module name, method declaration, or "" when unreadable
    int32_t version = 0;            ///< raw version field (0 for records without one)
    uint32_t flags = 0;             ///< raw flags field (0 for records without one)
    bool readable = false;          ///< the host could read the record
    size_t index = 0;               ///< index into Classes()/Modules()/GlobalMethods()/Controls()
};

/// The service name of a registration kind ("PluginRegisterClass", ...).
const char* RegistrationServiceName(Registration::Kind kind);
/// A short word for a registration kind ("class", "extension", "module", ...).
const char* RegistrationKindName(Registration::Kind kind);

// --- findings, exceptions, ledger -------------------------------------------

/// Something the host found wrong with what the plugin did.
struct Finding {
    /// The kind of fault.
    enum class Kind {
        UnreadableRecord,  ///< "record the host cannot read"
        BadDeclaration,    ///< a declaration or constant that does not parse
        BadCall,           ///< a service called with arguments the host rejects
        Crash,             ///< a plugin function faulted (set by the tool)
    };
    Kind kind = Kind::UnreadableRecord;  ///< kind
    std::string where;                   ///< "class CALayerVRX, property 3", "REALBuildString"
    std::string message;                 ///< what is wrong
    /// "record the host cannot read: where: message".
    std::string ToString() const;
};

/// An exception raised in the running program: by the plugin through
/// "RuntimeRaiseException", or by a host member (a MemoryBlock constructor).
struct RaisedException {
    std::string className;    ///< class of the raised object
    std::string message;      ///< its "Message", as UTF-8
    int64_t errorNumber = 0;  ///< its "ErrorNumber"
    std::string step;         ///< the step during which it was raised
};

/// One line the plugin wrote to the debugger output.
struct DebugLine {
    std::string step;  ///< "REALPluginMain", "CALayerVRX.opacity get", ...
    std::string text;  ///< the line, without a line end (Linux) or exactly as sent (Windows)
};

/// One call of a host member that the plugin found by declaration
/// ("REALLoadObjectMethod", "REALLoadGlobalMethod") and called.
struct HostMemberCall {
    std::string member;            ///< its key, "Class.Declaration" as the host declares it (see HostMemberKeys)
    void* instance = nullptr;      ///< the instance it was called on; none for a global method
    std::vector<Value> arguments;  ///< the arguments after the instance, in order: Integer (int64_t),
                                   ///< Double, Object for Ptr, object and TimeZone handles (Nil for none),
                                   ///< String (handle, text as UTF-8) for strings
    std::string step;              ///< the step during which it was called
};

/// One write of a host object's property through "REALSetPropValueInteger",
/// "REALSetPropValueDouble" or "REALSetPropValueString", in the order made,
/// also when the service refused it.
struct PropertyWrite {
    std::string service;    ///< the service called
    void* object = nullptr; ///< the object given
    std::string className;  ///< its class ("" for a handle the host never gave out)
    std::string property;   ///< the name as the plugin wrote it
    Value value;            ///< Integer, Double, or String (text as UTF-8 and handle; Nil for none)
    bool accepted = false;  ///< the service answered true: the property now holds it
    std::string step;       ///< the step during which it was written
};

/// One call of a string service as the host received it: "REALBuildString",
/// "REALBuildStringWithEncoding", "REALSetStringEncoding" or "REALConvertString".
struct StringCall {
    std::string service;                        ///< the service called
    int64_t count = 0;                          ///< the two builds: the byte count as received; else 0
    uint32_t encoding = kEncodingUnspecified;   ///< the code given ("REALBuildString" takes none: unspecified)
    void* string = nullptr;                     ///< relabel and convert: the string given, none included
    void* result = nullptr;                     ///< builds and convert: the string handed back, or none
    std::string step;                           ///< the step during which it was called
};

/// One reference the plugin still holds at the time of the report.
struct LedgerHeld {
    void* handle = nullptr;  ///< the object or string (a string data record: the host's key to it)
    std::string what;        ///< "string \"abc\"", "object RuntimeException", "string data record (...)"
    int64_t count = 0;       ///< references still held
    int64_t received = 0;    ///< references the host handed over (builds, new instances, fills)
    int64_t locks = 0;       ///< references taken through "REALLockString" or "REALLockObject"
    int64_t givenBack = 0;   ///< references given back (unlocks, disposes, member results)
};

/// A reference given back that the plugin did not hold.
struct LedgerOverRelease {
    void* handle = nullptr;  ///< the object or string (or record)
    std::string what;        ///< as in LedgerHeld
    std::string service;     ///< "REALUnlockString", ...
    bool everHeld = false;   ///< true: given back once too often; false: never held (or unknown handle)
    std::string step;        ///< step during which it happened
};

/// One lock, unlock, fill or dispose, in the order the plugin made them:
/// "REALLockString", "REALUnlockString", "REALLockObject", "REALUnlockObject",
/// "PluginGetStringData" (successful fills only), "PluginDisposeStringData",
/// "PluginGetTextData", "PluginDisposeTextData".
struct LedgerEvent {
    std::string service;     ///< the service called
    void* handle = nullptr;  ///< the string or object; for string data, the record's address in the plugin
    std::string what;        ///< what the handle is, as in LedgerHeld
    std::string step;        ///< step during which it happened
};

/// What the plugin holds and what it gave back wrongly.
struct LedgerReport {
    std::vector<LedgerHeld> held;                ///< leaks
    std::vector<LedgerOverRelease> overReleases; ///< double or unheld releases
    /// True when nothing is held and nothing was over-released.
    bool Clean() const { return held.empty() && overReleases.empty(); }
    /// One line per item, for messages.
    std::string Describe() const;
};

// --- arrays -------------------------------------------------------------------
//
// The array services, as a test calls them through the resolver, by name, the
// way the plugin does:
//   void* RuntimeArrayCreateSingleDimBoundedArray(int32_t code, int64_t upperBound)
//       a new array, zero-filled, with one reference for the caller; none for
//       an upper bound below -1 or an unknown code (both findings)
//   int64_t RuntimeUBound(void* array)     the upper bound (+ uboundOffBy); -1 for none
//   void* RuntimeDirectReadObjectArray(void* array, int64_t index)   object arrays
//   void* RuntimeDirectReadStringArray(void* array, int64_t index)   String and Text arrays
//       the element with one reference for the caller; none for none
// Element procedures, three per kind: "Plugin" + kind + "ArrayGetProc",
// "ArrayInsertProc" and "ArraySetProc", each void* (void* array): the element
// function for that array, or none for an array the kind does not serve.
// Element functions, with T of the kind:
//   get     T    (void* array, int64_t index)            index 0 to the upper bound
//   insert  void (void* array, int64_t index, T value)   index 0 to the upper bound + 1
//   set     void (void* array, T value, int64_t index)   value and index change places
//   kind                    T          serves arrays of
//   Boolean                 uint8_t    Boolean (get answers the stored byte, as a bool in its low
//                                      byte; insert and set store the byte given, 2 included)
//   Int8                    int8_t     Int8 and Boolean (both one-byte elements)
//   UInt8                   uint8_t    UInt8
//   Int16, UInt16           int16_t, uint16_t         Int16, UInt16
//   Int32, UInt32, Color    int32_t, uint32_t, uint32_t   Int32, UInt32, Color
//   Single, Double          float, double             Single, Double
//   Int64, Integer          int64_t    Int64/Integer (code 11)
//   UInt64, UInteger        uint64_t   UInt64/UInteger (code 10)
//   Currency                int64_t    Currency
//   String, Text, Object    void*      String, Text, object
// A string or object element holds one reference that belongs to the array:
// get hands the caller one of its own; insert and set take the array's own on
// the new value (the caller's stays the caller's), and set gives back that of
// the element replaced only after taking the new one, so a handle stored over
// itself stays alive. The ledger counts the array's references apart from the
// plugin's, whether the host or the plugin (writing the storage itself, after
// a lock) stored them. Findings (nothing done, get answers 0 or none): none or
// a handle that is no array given to a procedure, element function or read;
// an element function given an array of a kind it does not serve; an index
// outside 0 to the upper bound for get, set and the two reads; a value that is
// no string (String, Text) or no object (object elements). An insert outside
// 0 to the upper bound + 1 is the host program's fault, not the plugin's: it
// raises "OutOfBoundsException" and inserts nothing.
// Calls are counted (CallCount) under the service's or procedure's name, and an
// element function's under its procedure's name + " function"
// ("PluginDoubleArraySetProc function").
//
// Element type codes of "RuntimeArrayCreateSingleDimBoundedArray" and
// Host::NewArray. Int64 and Integer share 11 and UInt64 and UInteger share 10
// (this host's Integer is 64-bit). The host has no codes for Color and
// Currency arrays; the stand-in gives them codes of its own (18, 19) so that a
// test can make one, which no plugin can.
constexpr int32_t kArrayInt32 = 0;
constexpr int32_t kArraySingle = 1;
constexpr int32_t kArrayDouble = 2;
constexpr int32_t kArrayString = 3;
constexpr int32_t kArrayObject = 4;
constexpr int32_t kArrayUInt8 = 5;
constexpr int32_t kArrayInt8 = 6;
constexpr int32_t kArrayUInt16 = 7;
constexpr int32_t kArrayInt16 = 8;
constexpr int32_t kArrayUInt32 = 9;
constexpr int32_t kArrayUInt64 = 10;    ///< also UInteger
constexpr int32_t kArrayInt64 = 11;     ///< also Integer
constexpr int32_t kArrayBoolean = 16;
constexpr int32_t kArrayText = 17;
constexpr int32_t kArrayColor = 18;     ///< the stand-in's own code (tests only)
constexpr int32_t kArrayCurrency = 19;  ///< the stand-in's own code (tests only)

/// The size in bytes of one element of an array of type `code`: 1 Boolean,
/// Int8, UInt8; 2 Int16, UInt16; 4 Int32, UInt32, Color, Single; 8 Int64,
/// UInt64, Currency, Double and the 8-byte handles of String, Text and object
/// elements. 0 for a code the host does not know.
int64_t ArrayElementSize(int32_t code) noexcept;

/// How the host lays out its array objects. In the bound layout, offsets
/// from the array handle:
///   24  reference count, int64: the references held, host and plugin together
///   56  address of the element storage (element i at storage + i x size)
///   from 2021.0 (Options().version): 64 dimension count int64 (1), 72 the
///       next word int64, 84 upper bound int32;
///   before 2021.0: 64 dimension count int32 (1), 68 the next word int32,
///       76 upper bound int32.
/// The next word holds the first dimension's upper bound at its full width
/// (-1 for an empty array), so that a 32-bit one reads negative. Each other
/// layout gets one of the fields wrong, so that a test can fail the plugin's
/// layout check at each of its steps; the services and element functions work
/// alike in all of them (they keep the elements where the host knows them).
enum class ArrayLayout {
    Bound,             ///< as above, for this host's generation
    RefCountOff,       ///< the count at 24 is one more than the references held
    NoStorage,         ///< the address at 56 is none; the elements are kept elsewhere
    StaleStorage,      ///< 56 holds a copy of the storage made at creation, never written again (all zero)
    WideElements,      ///< elements lie twice their size apart: element 0 is where the plugin looks, 9 is not
    DimensionsNotOne,  ///< the dimension count says 2
    UpperBoundOff,     ///< the upper bound field holds the upper bound + 1
    OtherGeneration,   ///< the layout of the other generation (before 2021 on a 2021 host, and the reverse)
    Foreign,           ///< none of the fields where the plugin reads them (24 to 95 hold zero there)
};

/// An array as the host made it.
struct ArrayInfo {
    int32_t elementType = 0;         ///< the type code it was created with (kArrayObject, kArrayInt64, ...)
    int64_t dimensions = 0;          ///< dimension count read where the plugin reads it for this host's version
    int64_t upperBound = -1;         ///< upper bound as the host keeps it; -1 for an empty array
    int64_t refCount = 0;            ///< references held, host and plugin together
    int64_t pluginRefs = 0;          ///< of these, the plugin's
    int64_t elementSize = 0;         ///< bytes per element (ArrayElementSize)
    void* storage = nullptr;         ///< where the host keeps the elements now (in the bound layout, the address at 56)
    int64_t firstDimensionWord = 0;  ///< the word after the dimension count, read as the plugin reads it
                                     ///< (the 32-bit field sign-extended before 2021)
    std::string bytes;               ///< the elements in order, each in its size, as the host holds them
};

/// A "MemoryBlock" as the host sees it.
struct MemoryBlockInfo {
    void* address = nullptr;  ///< what "memoryBlockGetPtr" gives; none before a constructor ran
    int64_t size = 0;         ///< what "memoryBlockGetSize" and "Size" give (0 for a block made from an address)
    bool ownsBytes = false;   ///< the host allocated the bytes (false: the block stands for an address)
    std::string bytes;        ///< the block's `size` bytes as they are now (empty for a block made from an address)
};

// --- dates ---------------------------------------------------------------------
//
// The host classes "Date", "DateTime" and "TimeZone". A plugin makes one with
// "PluginNewInstance" (which sets it to the host's clock, as "Constructor()"
// would), finds a constructor with "REALLoadObjectMethod" by its declaration
// and calls it with the instance first; Integer is int64_t, Double double,
// TimeZone a pointer-size handle or none:
//   Date.Constructor()                                          void (instance)
//   Date.Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer,
//     Minute as Integer, Second as Integer, GMTOffset as Double)   void (instance, 6 x int64_t, double)
//   Date.Constructor(Year as Integer, Month as Integer, Day as Integer, hour as Integer,
//     minute as Integer, second as Integer)                     void (instance, 6 x int64_t)
//   DateTime.Constructor()                                      void (instance)
//   DateTime.Constructor(year As integer, month As integer, day As integer, hour As integer = 0,
//     minute As integer = 0, second As integer = 0, nanoseconds As Integer = 0,
//     timezone As TimeZone = Nil)                               void (instance, 7 x int64_t, void*)
//   DateTime.Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)
//                                                               void (instance, double, void*)
//   TimeZone.Constructor(gmtOffsetInSeconds As Integer)         void (instance, int64_t)
// A declaration finds a constructor when it parses alike (see missingMembers;
// parameter names and defaults are free). Each constructor can be taken away
// on its own, `missingMembers` {"Date.Constructor(Year as Integer, Month as
// Integer, Day as Integer, hour as Integer, minute as Integer, second as
// Integer)"}, or all of a class's with {"DateTime.Constructor"}. Every call is
// a HostMemberCall with its arguments.
// Properties, read and set by name through "REALGetPropValueInteger" and
// "REALSetPropValueInteger" (Integer), "REALGetPropValueDouble" and
// "REALSetPropValueDouble" (Double), and read through "REALGetPropValueObject"
// (TimeZone: the zone, with one reference for the caller; none for none);
// each can be taken away, `missingMembers`
// {"DateTime.SecondsFrom1970"}, and the services then answer false:
//   Date      "Year" "Month" "Day" "Hour" "Minute" "Second" (Integer), "GMTOffset"
//             (Double, hours), "TotalSeconds" (Double: seconds from 1904-01-01
//             00:00 in the date's own time)
//   DateTime  "Year" "Month" "Day" "Hour" "Minute" "Second" "Nanosecond" (Integer),
//             "SecondsFrom1970" (Double), "Timezone" (TimeZone; none: GMT)
//   TimeZone  "SecondsFromGMT" (Integer), "Abbreviation" (String, empty)
// The calendar is the proleptic Gregorian one. Writing a calendar field moves
// the instant and normalises the fields, as the host's classes do: Day 31 in
// a month of 30 days is the 1st of the next, Month 13 January of the next
// year. Writing "TotalSeconds" or "SecondsFrom1970" moves the fields, and
// reads back exactly as written. A DateTime's fields are in its time zone
// (SecondsFrom1970 + SecondsFromGMT); a Date's "GMTOffset" is kept as given
// (-10000.0 included) and moves nothing. Findings: a constructor called on an
// instance of another class, a TimeZone argument that is no "TimeZone" (taken
// as none).

// --- folder items ---------------------------------------------------------------
//
// The host class "FolderItem". A test makes one for a path with
// Host::NewFolderItem and hands it to the plugin, which reaches it through:
//   "REALpathFromFolderItem"   void* (void* folderItem): a new string of the
//       item's path, in the encoding the test gave it, with one reference for
//       the caller; none for none and for an item without a path (one the
//       plugin made with "PluginNewInstance")
//   "NativePath" (String), read through "REALGetPropValueString" with one
//       reference for the caller: the same path, unless a test sets it to
//       something else (SetHostProperty); `missingMembers` {"FolderItem.NativePath"}
//       takes it away, and the service then answers false
//   FolderItem.TrueItem(Index as integer) as FolderItem
//       void* (void* instance, int64_t index), found through
//       "REALLoadObjectMethod": a new FolderItem for the item named "item" +
//       index inside this one (the path, "\" or "/" as the path has it, and
//       the name), with one reference for the caller; none for an index below
//       1. `missingMembers` {"FolderItem.TrueItem"} takes it away. Its calls
//       are HostMemberCalls.
// Findings: "REALpathFromFolderItem" given anything but a FolderItem or none.

// --- calls --------------------------------------------------------------------

/// The outcome of one call into the plugin.
struct CallResult {
    bool called = false;                      ///< false: the member was not found or could not be called
    std::string error;                        ///< why it was not called
    bool hasResult = false;                   ///< the member declares a result type
    Value result;                             ///< result by declared type (Nil for none)
    std::vector<RaisedException> exceptions;  ///< raised during the call
    std::vector<std::string> debugLines;      ///< written during the call
};

// --- the host ---------------------------------------------------------------

/// A switch of string data that may apply to some requested encodings only.
struct EncodingSwitch {
    bool on = false;               ///< the switch is set
    std::set<uint32_t> encodings;  ///< the requested codes it applies to; empty: every code
    /// Set for every requested code.
    static EncodingSwitch All() { return {true, {}}; }
    /// Set for the requested codes `codes` only.
    static EncodingSwitch Only(std::initializer_list<uint32_t> codes) { return {true, std::set<uint32_t>(codes)}; }
    /// True when set and `code` is one it applies to.
    bool AppliesTo(uint32_t code) const { return on && (encodings.empty() || encodings.count(code) != 0); }
};

/// What a host run plays.
struct HostOptions {
    double version = 2024.01;               ///< reported through "REALGetRBVersion"
    bool hasVersionService = true;          ///< false: "REALGetRBVersion" is missing
    std::set<std::string> missingServices;  ///< service names the resolver answers none for
    std::set<std::string> missingClasses;   ///< host classes that do not exist
    /// The host has none of its five exception classes ("RuntimeException" and
    /// its subclasses): "PluginNewInstance" gives none for each of them.
    bool noExceptionClasses = false;
    /// Host members that do not exist: "Class.Member" ("MemoryBlock.Size"),
    /// "Class.Declaration" for one method ("MemoryBlock.Operator_Convert() As Ptr"),
    /// or a global method's declaration ("LenB( s as string ) as integer").
    /// Declarations are compared as parsed (name and types without regard to
    /// case, parameter names and blanks free); a bare name stands for every
    /// member of that name.
    std::set<std::string> missingMembers;

    // -- arrays --
    /// Where the fields of every array the host makes lie (see ArrayLayout).
    /// A host that makes no array at all is `missingServices`
    /// {"RuntimeArrayCreateSingleDimBoundedArray"}; one without an element
    /// procedure, the procedure's name there.
    ArrayLayout arrayLayout = ArrayLayout::Bound;
    /// "RuntimeUBound" answers the upper bound plus this, for every array;
    /// nothing else changes (the element functions check against the true one).
    int64_t uboundOffBy = 0;
    /// The longest string, in bytes, that "REALBuildString" and
    /// "REALBuildStringWithEncoding" can make. A longer one gives none without
    /// a byte being read, as from a host out of memory. Negative: no limit.
    int64_t maxStringBytes = -1;
    /// The host cannot make the `failCreationAt`th thing it is asked to make
    /// (1: the first), counted from the host's start: a string built or
    /// converted ("REALBuildString", "REALBuildStringWithEncoding",
    /// "REALConvertString", "RuntimeAddString"), an object or exception
    /// ("PluginNewInstance"), an array ("RuntimeArrayCreateSingleDimBoundedArray"),
    /// a memory block for an address ("PtrToMemoryBlock") or a folder item's
    /// path ("REALpathFromFolderItem"). That one call gives none, as from a
    /// host out of memory; 0: every creation succeeds.
    int64_t failCreationAt = 0;

    // -- string data: what "PluginGetStringData" delivers, per requested code --
    /// The text is followed by units of 'X' (bytes 0x58, four units, then a
    /// zero unit) instead of its zero unit; everything delivered is readable.
    EncodingSwitch stringDataUnterminated;
    /// 16- and 32-bit views come in the opposite byte order: every unit
    /// byte-swapped, after a byte-swapped U+FEFF that the length includes.
    /// Applied after stringDataLeadingMark. Byte views are not changed.
    EncodingSwitch stringDataOppositeOrder;
    /// 16- and 32-bit views begin with U+FEFF in the view's own order, which
    /// the length includes. Byte views are not changed.
    EncodingSwitch stringDataLeadingMark;
    /// The request succeeds, but the record's address is 0; its length is the
    /// one the text would have. The record must still be disposed.
    EncodingSwitch stringDataNoAddress;
    /// The request fails: "PluginGetStringData" answers false and leaves the
    /// record as it was.
    EncodingSwitch stringDataFails;
    /// The text lies at an odd address, one byte past an aligned one, so that
    /// 16- and 32-bit units are not aligned to their width. Everything else
    /// is delivered as it would be.
    EncodingSwitch stringDataMisaligned;
    /// "LenB( s as string ) as integer" answers a negative count: the
    /// string's byte count plus one, negated (-1 for the empty string).
    bool lenBNegative = false;
    /// "LenB( s as string ) as integer" answers this count for every string
    /// that is not none, whatever its bytes (lenBNegative then does not
    /// apply): a host whose count does not agree with the text it holds.
    std::optional<int64_t> lenBAnswer;

    // -- memory blocks --
    /// The host cannot make a memory block: "PluginNewInstance" gives none
    /// for "MemoryBlock", and so does "PtrToMemoryBlock". The class exists
    /// ("pluginObjectType" knows it), and Host::NewMemoryBlock still works.
    bool memoryBlocksUnavailable = false;
    /// "Constructor(bytes as Integer)" makes a block this many bytes smaller
    /// than asked (never below 0 bytes); its size says so.
    int64_t memoryBlockShortBy = 0;
    /// "Constructor(bytes as Integer)" raises an "OutOfMemoryException" whose
    /// message names the size, and makes no bytes.
    bool memoryBlockConstructorRaises = false;

    // -- dates --
    /// The host's clock: the instant, in seconds from 1970-01-01 00:00 GMT,
    /// that "Date" and "DateTime" take as now (their "Constructor()", and a new
    /// instance before any constructor). Fixed, so that runs repeat; by
    /// default 2024-01-31 12:00:00, a 31st, on which a date set month first
    /// runs over into the next month. The host's own time zone is GMT.
    double clockSecondsFrom1970 = 1706702400.0;
};

// --- services tied to host versions ------------------------------------------
//
// Most services are there at every version; a few arrived with a version,
// and the resolver of an older host answers none for them (HostOptions::version):
//   "REALBuildStringWithEncoding"   from 2012.0 (an older host builds with
//                                   "REALBuildString", then relabels with "REALSetStringEncoding")

/// The first host version that offers the service `name`; minus infinity for
/// a service every version offers (and for a name the host does not know).
double ServiceFirstVersion(const std::string& name);

// --- end of services tied to host versions -------------------------------------

class Host;

/// A plugin library loaded from a fresh copy of its file. Unloads the copy and
/// deletes it when destroyed.
class LoadedPlugin {
public:
    /// Copies `path` to a fresh temporary file, loads it and finds
    /// "REALPluginMain". Returns none and sets `*error` (when given) on failure.
    static std::unique_ptr<LoadedPlugin> Load(const std::string& path, std::string* error);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    /// Calls REALPluginMain with `host`'s resolver, capturing debug output.
    void RunMain(Host& host);
    /// The address of REALPluginMain in the loaded copy.
    void* EntryPoint() const { return entry_; }
    /// The path of the loaded copy.
    const std::string& CopyPath() const { return copyPath_; }

private:
    LoadedPlugin() = default;
    void* library_ = nullptr;
    void* entry_ = nullptr;
    std::string copyPath_;
};

/// The signature of REALPluginMain and of the resolver it receives.
using ResolverFn = void* (*)(const char* name);
/// The plugin's entry point.
using PluginMainFn = void (*)(ResolverFn resolver);

/// The stand-in host. Constructing one makes it the current host; hosts nest
/// like scopes (destroying the current one makes the one before it current
/// again). Its destructor calls no plugin code.
class Host {
public:
    /// A host playing `options`; becomes the current host.
    explicit Host(const HostOptions& options = HostOptions());
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// The current host, or none.
    static Host* Current();
    /// The resolver to hand to REALPluginMain (dispatches to the current host).
    static ResolverFn Resolver();

    /// The options this host plays.
    const HostOptions& Options() const;

    /// Calls `entry` (a linked-in or loaded REALPluginMain) with the resolver,
    /// capturing debug output under the step "REALPluginMain".
    void RunEntry(PluginMainFn entry);

    // -- what the plugin did at start-up --
    /// Every service name the plugin asked for, in order, repeats included.
    const std::vector<std::string>& RequestedNames() const;
    /// True when "RegisterPluginVersion" was called.
    bool LevelAnnounced() const;
    /// The level announced through "RegisterPluginVersion" (0 when not called).
    int32_t AnnouncedLevel() const;
    /// Every registration in call order.
    const std::vector<Registration>& Registrations() const;
    /// Classes and class extensions, in registration order.
    const std::vector<ClassModel>& Classes() const;
    /// Modules, in registration order.
    const std::vector<ModuleModel>& Modules() const;
    /// Global methods registered one by one, in order.
    const std::vector<MethodModel>& GlobalMethods() const;
    /// Controls, in order.
    const std::vector<ControlModel>& Controls() const;
    /// The registered class (not extension) of this name, or none.
    const ClassModel* FindClass(const std::string& name) const;
    /// A registered class and its registered super classes, root first; empty
    /// when no class of this name is registered.
    std::vector<const ClassModel*> ClassChain(const std::string& name) const;
    /// The instance property `name` of class `className`, its own or inherited
    /// (the nearest wins), or none.
    const PropertyModel* FindInstanceProperty(const std::string& className, const std::string& name) const;
    /// The registered module of this name, or none.
    const ModuleModel* FindModule(const std::string& name) const;
    /// The class extensions of the host class `name`, in order.
    std::vector<const ClassModel*> FindExtensions(const std::string& name) const;

    // -- what the host found --
    /// Everything the host found wrong, in order.
    const std::vector<Finding>& Findings() const;
    /// Findings of one kind.
    std::vector<Finding> FindingsOf(Finding::Kind kind) const;
    /// Every exception the plugin raised, in order.
    const std::vector<RaisedException>& Exceptions() const;
    /// Every debug line the plugin wrote, with its step.
    const std::vector<DebugLine>& DebugLog() const;
    /// Every debug line's text, in order.
    std::vector<std::string> DebugLines() const;
    /// Exceptions caught by "PluginCallFunctionWithExceptionHandler", in
    /// order; these never reach Exceptions() or a call's result.
    const std::vector<RaisedException>& CaughtExceptions() const;
    /// Every call of the string services "REALBuildString",
    /// "REALBuildStringWithEncoding", "REALSetStringEncoding" and
    /// "REALConvertString", in order.
    const std::vector<StringCall>& StringCalls() const;
    /// Every call of a host member found by declaration (the constructors of
    /// "Date", "DateTime", "TimeZone" and "MemoryBlock", the others of
    /// "MemoryBlock" and "FolderItem", "LenB"), with its arguments, in order.
    const std::vector<HostMemberCall>& MemberCalls() const;
    /// Every property write of the plugin through the set services, in order.
    const std::vector<PropertyWrite>& PropertyWrites() const;
    /// What the plugin holds now and what it gave back wrongly.
    LedgerReport Ledger() const;
    /// Every lock, unlock, fill and dispose of the plugin, in order (see LedgerEvent).
    const std::vector<LedgerEvent>& LedgerEvents() const;
    /// How often the plugin called `name`: a service ("PluginGetStringData"),
    /// a host member as "Class.Declaration" ("MemoryBlock.Constructor(bytes as
    /// Integer)") or a global method by its declaration ("LenB( s as string )
    /// as integer"); a member may also be named by any declaration that
    /// matches it. The resolver's look-ups are in RequestedNames(), not here.
    int64_t CallCount(const std::string& name) const;
    /// The calls of all services and host members together.
    int64_t TotalCallCount() const;
    /// How many things the plugin asked the host to make so far (the calls
    /// HostOptions::failCreationAt counts), the refused one included.
    int64_t CreationsAsked() const;
    /// Every name called, with its count (the names as CallCount takes them).
    std::map<std::string, int64_t> CallCounts() const;
    /// Empties the debug log, exceptions (raised and caught), findings,
    /// string calls, member calls, property writes, ledger events and call
    /// counts; the references the plugin holds (the ledger's counts) stay.
    void ClearLogs();

    // -- objects and strings, host side --
    /// A new instance of a host class or registered class, with one reference
    /// held by the host (not by the plugin). Runs the class-level constructors
    /// of a registered class, root first. Nil when the class is unknown.
    Value NewInstance(const std::string& className);
    /// A new host string of `bytes` in `encoding`, held by the host.
    Value NewString(const std::string& bytes, uint32_t encoding);
    /// A new "MemoryBlock" holding a copy of `bytes`, held by the host (not by
    /// the plugin); works whatever the memory-block switches say.
    Value NewMemoryBlock(const std::string& bytes);
    /// A new "Date" at that time of day in its own time (the calendar fields
    /// as given, normalised as a write of them would be) and `gmtOffset`
    /// hours, held by the host (not by the plugin).
    Value NewDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                  double gmtOffset = 0.0);
    /// A new "DateTime" at `secondsFrom1970` in `timeZone` (a "TimeZone"
    /// handle, which it keeps a reference of its own on; none: the host's,
    /// GMT), held by the host.
    Value NewDateTime(double secondsFrom1970, void* timeZone = nullptr);
    /// A new "TimeZone" of `secondsFromGMT`, held by the host.
    Value NewTimeZone(int64_t secondsFromGMT);
    /// A new "FolderItem" for the path `bytes` in `encoding` (what
    /// "REALpathFromFolderItem" and "NativePath" give), held by the host (not
    /// by the plugin). An empty path is a string without bytes, not none.
    Value NewFolderItem(const std::string& bytes, uint32_t encoding = kEncodingUTF8);
    /// Gives back the host's reference on `value` (objects and strings).
    void Release(const Value& value);
    /// The class name of an object handle, or "" for an unknown handle.
    std::string ClassNameOf(void* handle) const;
    /// The bytes and encoding of a string handle; false for an unknown handle.
    bool StringContents(void* handle, std::string* bytes, uint32_t* encoding) const;
    /// The address of a string's own bytes, the one "StringGetCString" gives
    /// (zero-terminated, stable while the host lives); none for an unknown handle.
    const void* StringBytesAddress(void* handle) const;
    /// What a "MemoryBlock" handle holds; false (and `*out` untouched) for a
    /// handle that is no memory block.
    bool InspectMemoryBlock(void* handle, MemoryBlockInfo* out) const;
    /// The address of an instance's plugin data (instance + 48), or none.
    void* InstanceData(void* handle) const;
    /// A new one-dimensional array of element type `typeCode` (kArray...) and
    /// upper bound `upperBound` (-1: empty), laid out as Options().arrayLayout
    /// says, zero-filled (none for string and object elements), with one
    /// reference held by the host (not by the plugin): hand it to the plugin,
    /// read it back with ArrayElement/InspectArray, and Release it. Nil for an
    /// unknown code or an upper bound below -1.
    Value NewArray(int32_t typeCode, int64_t upperBound);
    /// Element `index` of an array as the host holds it, taking no reference:
    /// Boolean elements as Bool (true for any non-zero byte; the byte itself
    /// is in InspectArray's `bytes`), integer elements as Integer (UInt64 and
    /// UInteger as their bit pattern), Single and Double as Double, String and
    /// Text as String (text as UTF-8, handle the array's; none: empty, no
    /// handle), object elements as Object (none: Nil). False, `*out`
    /// untouched, for no array or an index outside 0 to the upper bound.
    bool ArrayElement(void* array, int64_t index, Value* out) const;
    /// Stores `value` into element `index`, as a host program would: Integer
    /// or Bool into integer and Boolean elements (the low bytes of the value;
    /// Integer(2) leaves the byte 2 in a Boolean element), Double or Integer
    /// into Single and Double ones, String (a host string's handle, or UTF-8
    /// text the host builds a string of) or Nil into String and Text ones,
    /// Object or Nil into object ones. The array takes a reference of its own
    /// on a string or object and gives back that of the element it replaces;
    /// the caller's reference stays the caller's. False, nothing stored, for
    /// no array, an index out of range or a value of another kind.
    bool SetArrayElement(void* array, int64_t index, const Value& value);
    /// The upper bound of an array handle, or false for no array.
    bool ArrayUpperBound(void* handle, int64_t* upper) const;
    /// What an array handle holds, read as the plugin would read it; false
    /// (and `*out` untouched) for a handle that is no array.
    bool InspectArray(void* handle, ArrayInfo* out) const;
    /// A host-class property of an object (e.g. "Message"); Nil when absent.
    Value HostProperty(void* handle, const std::string& name) const;
    /// Sets a host-class property of an object as a host program would, with
    /// the effects the set services have ("Year" of a "Date" moves its
    /// "TotalSeconds"): Integer or Bool into Integer and Boolean properties,
    /// Double or Integer into Double ones, String (a host string, or UTF-8
    /// text the host builds one of) or Nil into String ones, Object or Nil
    /// into object ones (the object keeps a reference of its own). Not a
    /// PropertyWrite. False for no such property or a value of another kind.
    bool SetHostProperty(void* handle, const std::string& name, const Value& value);
    /// Total references (host + plugin) on a handle; -1 for an unknown handle.
    int64_t RefCount(void* handle) const;

    // -- calling members --
    /// Reads an instance property (getter, or the instance data for a standard accessor).
    CallResult GetProperty(const Value& instance, const std::string& name);
    /// Assigns an instance property.
    CallResult SetProperty(const Value& instance, const std::string& name, const Value& value);
    /// Calls an instance method by name, or by its full declaration text when
    /// `name` contains "(" or " ". Among same-named methods the one whose
    /// parameter count equals the argument count is taken.
    CallResult CallMethod(const Value& instance, const std::string& name, const std::vector<Value>& args);
    /// Calls an instance method given by its record.
    CallResult CallMethod(const Value& instance, const MethodModel& method, const std::vector<Value>& args);
    /// Calls a shared method of a registered class.
    CallResult CallSharedMethod(const std::string& className, const std::string& name,
                                const std::vector<Value>& args);
    /// Calls a shared method given by its record.
    CallResult CallSharedMethod(const ClassModel& cls, const MethodModel& method, const std::vector<Value>& args);
    /// Reads or assigns a shared property.
    CallResult GetSharedProperty(const ClassModel& cls, const std::string& name);
    /// Assigns a shared property.
    CallResult SetSharedProperty(const ClassModel& cls, const std::string& name, const Value& value);
    /// Calls a module method by name (or full declaration), as CallMethod selects.
    CallResult CallModuleMethod(const ModuleModel& module, const std::string& name, const std::vector<Value>& args);
    /// Calls a module method given by its record.
    CallResult CallModuleMethod(const ModuleModel& module, const MethodModel& method, const std::vector<Value>& args);
    /// Reads a module property.
    CallResult GetModuleProperty(const ModuleModel& module, const std::string& name);
    /// Assigns a module property.
    CallResult SetModuleProperty(const ModuleModel& module, const std::string& name, const Value& value);
    /// Calls a method of a class extension (registered through
    /// "PluginRegisterClassExtension") on `target`, an instance of the extended class.
    CallResult CallExtensionMethod(const Value& target, const ClassModel& extension, const MethodModel& method,
                                   const std::vector<Value>& args);
    /// The neutral argument for a declared type: false, 0, 0.0, empty string, nil.
    static Value NeutralValue(const std::string& type);

    /// The step now running ("" when none): what the plugin is executing.
    const char* CurrentStep() const;

    struct State;
    /// Internal state, shared with the host's service implementations.
    State& Internal() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace standin
