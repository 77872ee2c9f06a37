// host_state.h - the stand-in host's inner state, shared by its source files.
//
// Objects, strings, arrays and the host's data records all live in one table
// keyed by the handle the plugin sees. Nothing in it is freed before the Host
// goes away, so a plugin that uses a handle after giving it back reads stale
// but valid memory instead of crashing the host; the ledger records the fault.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin_host.h"

namespace standin {

/// The "service" of an over-release in which the plugin gave back a reference
/// that an array held: "given back once too often: ... through the array holding it".
constexpr char kArrayHoldsIt[] = "the array holding it";

/// The C types a plugin function can take and return.
enum class CType { Void, Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, Float, Double, Pointer };

/// One raw argument or result.
struct RawValue {
    CType type = CType::Void;
    int64_t i = 0;     // Bool, integers, Pointer (as address)
    double d = 0.0;    // Double, Float
};

/// Most arguments a call shape takes (instance or param included).
constexpr size_t kMaxCallArgs = 6;

/// What lies behind a handle.
enum class HandleKind { Object, String, Array, TextData, StringData };

/// One host-side entity the plugin may hold references to.
struct Entity {
    HandleKind kind = HandleKind::Object;
    void* handle = nullptr;
    std::string className;       // objects and arrays
    int classIndex = -1;         // registered class, or -1 for a host class
    int64_t hostRefs = 0;        // references the host itself holds
    int64_t pluginRefs = 0;      // references the plugin holds
    int64_t received = 0;        // of the plugin's references: handed over by the host
    int64_t locks = 0;           // ... taken through a lock service
    int64_t givenBack = 0;       // ... given back
    bool everHeld = false;       // the plugin held a reference at some time
    bool destroyed = false;      // total references reached 0
    std::vector<unsigned char> block;      // instance memory (48 + data) or array layout
    std::vector<unsigned char> storage;    // text data bytes
    std::string bytes;                     // strings: their bytes
    uint32_t encoding = kEncodingUnspecified;
    std::map<std::string, Value> props;    // host-class properties; string/object values hold a host ref
    // arrays: the layout their fields are written in, the element storage the
    // host keeps now (exactly as many bytes as the elements take, so that a
    // sanitizer catches a plugin reading past the end), every earlier storage
    // (kept, so that a stale address stays readable), and the copy a
    // StaleStorage layout shows at 56
    int32_t elementType = 0;
    int64_t upperBound = -1;
    ArrayLayout layout = ArrayLayout::Bound;
    int64_t elementSize = 0;
    int64_t stride = 0;                    // bytes from one element to the next
    unsigned char* elements = nullptr;
    unsigned char* staleElements = nullptr;
    std::vector<std::unique_ptr<unsigned char[]>> elementAllocations;
    std::string note;                      // string data records: which view of which string
    // dates: the instant of a "Date" (its TotalSeconds) or "DateTime" (its
    // SecondsFrom1970), from which the calendar properties are written; the
    // offset from GMT of a "TimeZone", and of the zone a "DateTime" is in
    double instant = 0.0;
    int64_t zoneSeconds = 0;
    // folder items: the string of the path, which the item holds a host reference on; none for no path
    void* path = nullptr;
    // memory blocks: the bytes the host allocated (exactly blockSize of them,
    // so that a plugin writing past the end is caught by a sanitizer), and
    // every earlier allocation, kept so that a stale address stays readable
    bool memoryBlock = false;
    void* blockAddress = nullptr;
    int64_t blockSize = 0;
    bool blockOwned = false;
    std::vector<std::unique_ptr<unsigned char[]>> blockAllocations;
    std::string Describe() const;
};

/// An exception handler set up by "PluginCallFunctionWithExceptionHandler".
struct ExceptionHandlerFrame {
    void* caught = nullptr;  // the first exception raised under it, with a host reference; or none
};

/// A host class and its members.
struct HostClassDef {
    const char* name;
    const char* superName;   // or nullptr
    double minVersion;       // exists from this host version on
    std::vector<std::pair<std::string, std::string>> properties;  // name, type
    std::vector<std::string> constructors;                        // exact declarations
};

/// The host classes the product names.
const std::vector<HostClassDef>& HostClasses();
/// The definition of a host class, whether or not this host offers it; none for no such class.
const HostClassDef* HostClassDefinition(const char* name);
/// The keys of the host members that `query` names ("Class.Declaration", a
/// global's declaration, or a bare "Class.Name" for every member of that name).
std::vector<std::string> HostMemberKeys(const std::string& query);

struct Host::State {
    HostOptions options;
    Host* previous = nullptr;                       // the current host before this one
    std::vector<std::string> requested;
    bool announced = false;
    int32_t announcedLevel = 0;
    std::vector<Registration> registrations;
    std::vector<ClassModel> classes;
    std::vector<ModuleModel> modules;
    std::vector<MethodModel> globals;
    std::vector<ControlModel> controls;
    std::vector<Finding> findings;
    // Beside each finding, in step with `findings`: the registration it was
    // found in (its index in `registrations`, or -1 outside one), the member
    // of that record, and the rule of the registration check it answers to.
    struct FindingOrigin {
        int registration = -1;
        std::string member;  // "property \"Name\"", "method 3"; "" for the record itself
        std::string rule;    // see standin_check.h; "" when the finding is none of the record reader's
    };
    std::vector<FindingOrigin> findingOrigins;
    int registering = -1;                           // the registration RegisterRecord is reading
    std::vector<RaisedException> exceptions;
    std::vector<RaisedException> caughtExceptions;
    std::vector<ExceptionHandlerFrame> handlers;   // innermost last
    std::vector<StringCall> stringCalls;
    std::vector<HostMemberCall> memberCalls;
    std::vector<PropertyWrite> propertyWrites;
    std::vector<LedgerEvent> ledgerEvents;
    std::map<std::string, int64_t> callCounts;
    int64_t creationsAsked = 0;
    // Counts one thing asked to be made; true when it is the one the host
    // cannot make (HostOptions::failCreationAt).
    bool RefuseCreation() {
        ++creationsAsked;
        return options.failCreationAt > 0 && creationsAsked == options.failCreationAt;
    }
    mutable std::mutex countMutex;                  // services may be called from any thread
    std::vector<DebugLine> debugLog;
    std::vector<LedgerOverRelease> overReleases;
    std::unordered_map<void*, std::unique_ptr<Entity>> entities;
    std::vector<void*> order;                       // creation order, for stable reports
    std::map<std::string, Value> moduleStorage;     // standard-accessor module properties
    std::vector<std::string> steps;                 // step stack; back() is current
    std::string currentStep;                        // steps joined for display
    std::mutex logMutex;                            // debug lines may arrive from any thread

    // objects.cpp
    Entity* Find(void* handle);
    const Entity* Find(void* handle) const;
    Entity* AddEntity(std::unique_ptr<Entity> entity);
    Entity* NewString(const std::string& bytes, uint32_t encoding);
    Entity* NewObject(const std::string& className);   // none when unknown/missing
    Entity* NewArray(int32_t elementType, int64_t upperBound);  // none for an unknown code or bound, or no room
    void GivePlugin(Entity* e, bool lock = false);  // one new reference for the plugin (a lock, or handed over)
    void TakeFromPlugin(void* handle, const char* service);  // the plugin gives one back
    void TransferFromPlugin(void* handle);          // a returned result: plugin ref becomes host ref
    void HostRetain(Entity* e);
    void HostRelease(Entity* e);
    void SyncArrayRefCount(Entity* e);             // rewrites an array's fields (arrays.cpp)
    void Destroy(Entity* e);                        // runs destructors, releases held props
    const HostClassDef* FindHostClass(const std::string& name) const;  // none when this host lacks it
    bool IsExceptionObject(const Entity* e) const;  // an instance of RuntimeException or a subclass
    std::string HostPropertyType(const Entity* e, const std::string& name) const;
    void NoteLedger(const char* service, void* handle, const std::string& what);

    // arrays.cpp
    // The array's own reference on an element it holds: taken when an element
    // is stored, given back when it is replaced or the array goes. Both count
    // in the element's pluginRefs, beside the plugin's own, because the plugin
    // may store a handle into the storage itself (after a lock) and give back
    // one the array held (before it writes over it); the ledger tells the two
    // apart by the handles the live arrays hold.
    void ArrayTake(Entity* element);
    void ArrayDrop(void* element);
    std::vector<void*> ArrayHandles(const Entity* array) const;  // string and object elements, none included
    void ReleaseArrayElements(Entity* array);                   // the array goes

    // dates.cpp
    void StartHostObject(Entity* e);   // a new Date or DateTime at the clock's now
    // After property `prop` (the name as its class declares it) of `e` was
    // written: the properties that follow from it are written too.
    void PropertyChanged(Entity* e, const std::string& prop);

    // host_members.cpp
    void NoteMemberCall(const char* key, void* instance, std::vector<Value> arguments);
    // False when `missingMembers` removes the member `member` (a property
    // name or a method declaration) of `className` ("" for a global method).
    bool HasHostMember(const std::string& className, const std::string& member) const;
    bool HasHostMethod(const std::string& className, const Declaration& method) const;
    bool IsA(const Entity* e, const std::string& hostClass) const;  // the class or a subclass of it

    // memory_blocks.cpp
    void SetBlockBytes(Entity* e, int64_t size);      // fresh zero-filled bytes the host owns
    void SetBlockAddress(Entity* e, void* address);  // stands for bytes the host does not own

    // exceptions.cpp
    // Raises `e` in the running program: caught by the innermost exception
    // handler when there is one, else recorded where the call's result finds it.
    void Raise(Entity* e);
    // Raises a new host exception of `className` (RuntimeException when this
    // host lacks that class; nothing when it lacks both) with `message`.
    void RaiseHostException(const std::string& className, const std::string& message);

    // records.cpp
    void RegisterRecord(Registration::Kind kind, const void* record);

    // services.cpp
    void CountCall(const std::string& name);

    // host.cpp
    void AddFinding(Finding::Kind kind, const std::string& where, const std::string& message);
    // The same, for the record reader: the member of the record being read and the check's rule.
    void AddRecordFinding(Finding::Kind kind, const std::string& where, const std::string& message,
                          const std::string& member, const char* rule);
    void PushStep(const std::string& step);
    void PopStep();
    void AppendDebugText(const std::string& text);  // capture sink
    int ClassIndex(const std::string& name) const;   // registered class (not extension), or -1
    std::vector<int> ClassChain(int classIndex) const; // root first
    uint64_t EffectiveDataSize(int classIndex) const;
    void RunConstructors(Entity* e);
    // Calls `fn` as the step `step` with `args`, converting the result by its
    // declared type; captures debug lines and exceptions into the result.
    CallResult Call(const std::string& step, void* fn, const std::string& resultType, std::vector<RawValue> raw,
                    std::vector<Entity*> temps);
    // Converts one argument by its declared type; may create a temporary string.
    bool PrepareArg(const std::string& type, const Value& v, RawValue* out, std::vector<Entity*>* temps,
                    std::string* error);
    Value ResultValue(const std::string& type, const RawValue& raw);
    Value ReadStandard(const Entity* e, const PropertyModel& p);
    void WriteStandard(Entity* e, const PropertyModel& p, const Value& v);
};

/// Copies `size` bytes from `address` into `out` when that memory can be read;
/// false (and nothing copied) when it cannot.
bool TryReadMemory(const void* address, size_t size, void* out);

/// Copies `size` bytes to `address` when that memory can be written; false
/// (and nothing written) when it cannot.
bool TryWriteMemory(void* address, const void* data, size_t size);

/// Reads a zero-terminated text that should be a sane name or declaration.
/// False with `*why` set when the address is none, unreadable, unterminated
/// within 4096 bytes, or holds control characters or malformed UTF-8.
bool TryReadText(const void* address, std::string* out, std::string* why);

namespace services {
/// The resolver handed to REALPluginMain: logs the name and answers the
/// current host's entry of that name, or none.
void* Resolve(const char* name) noexcept;
}  // namespace services

/// Scoped capture of the debugger output into the current host's log.
/// Nested scopes capture once, in the outermost.
class CaptureScope {
public:
    explicit CaptureScope(Host::State& state);
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    Host::State& state_;
    bool outermost_ = false;
};

/// Calls `fn` with `args` (at most kMaxCallArgs) and the result type
/// `result`, with the C types of both. False when there are too many arguments.
bool InvokeRaw(void* fn, CType result, const RawValue* args, size_t count, RawValue* out);

/// The C type of a declared host type ("Boolean" bool, "Integer" int64_t, ...).
CType CTypeOfDeclared(const std::string& type);
/// True when a declared type is a host string ("String", "Text").
bool IsStringType(const std::string& type);
/// Lower-case copy.
std::string Lower(const std::string& text);
/// True when two parsed declarations name the same member: the names and every
/// parameter's type and ByRef/ParamArray/Assigns alike, and the same result
/// type, without regard to case; parameter names and parentheses are free.
bool SameSignature(const Declaration& a, const Declaration& b);

}  // namespace standin
