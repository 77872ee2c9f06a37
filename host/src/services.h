// services.h - what the host's service files share: the guard every service runs in, and their entries.
//
// The services are spread over one file per topic (services.cpp for start-up,
// objects, strings and properties; arrays.cpp, string_data.cpp,
// memory_blocks.cpp, host_members.cpp and exceptions.cpp for theirs); the one table the resolver
// reads is in services.cpp and names each entry declared here. The host
// members a plugin looks up by declaration are plain functions too, called
// straight by the plugin, and run in the same guard.
#pragma once

#include <cstdint>
#include <string>

#include "host_state.h"

namespace standin {
namespace services {

/// The current host's state, or none when no host is current.
Host::State* CurrentState();

/// Runs `body` on the current host's state, turning a failure of the host
/// itself into a finding and `neutral`; `neutral` when no host is current.
/// Counts nothing.
template <typename R, typename F>
R Shielded(const char* service, R neutral, F body) noexcept {
    Host::State* s = CurrentState();
    if (s == nullptr) return neutral;
    try {
        return body(*s);
    } catch (...) {
        try {
            s->AddFinding(Finding::Kind::BadCall, service, "the host failed inside this service");
        } catch (...) {
        }
        return neutral;
    }
}

/// Counts one call of `service` (a service name or a host member's key) and
/// runs `body` as Shielded does.
template <typename R, typename F>
R Guard(const char* service, R neutral, F body) noexcept {
    return Shielded<R>(service, neutral, [&](Host::State& s) -> R {
        s.CountCall(service);
        return body(s);
    });
}

/// Guard for a service without a result.
template <typename F>
void GuardVoid(const char* service, F body) noexcept {
    Guard<int>(service, 0, [&](Host::State& s) { body(s); return 0; });
}

/// Reads a name or declaration the plugin passed; false with a finding when it cannot be read.
bool ReadName(Host::State& s, const char* service, const char* name, std::string* out);
/// The string behind `handle`, or none with a finding.
Entity* StringEntity(Host::State& s, const char* service, void* handle);
/// The object or array behind `handle`, or none with a finding.
Entity* ObjectEntity(Host::State& s, const char* service, void* handle);

// --- entries in other files than services.cpp (rows of the service table) ---

// exceptions.cpp
void RuntimeRaiseException(void* exception);
void* PluginCallFunctionWithExceptionHandler(void (*function)(void*), void* argument);

// string_data.cpp
bool PluginGetStringData(void* string, uint32_t encoding, void* record);
void PluginDisposeStringData(void* record);

// memory_blocks.cpp
void* memoryBlockGetPtr(void* block);
int64_t memoryBlockGetSize(void* block);
void* PtrToMemoryBlock(const void* address);

// arrays.cpp
void* RuntimeArrayCreateSingleDimBoundedArray(int32_t elementType, int64_t upperBound);
int64_t RuntimeUBound(void* array);
void* RuntimeDirectReadObjectArray(void* array, int64_t index);
void* RuntimeDirectReadStringArray(void* array, int64_t index);

// The element kinds of the array element procedures, in the host's order.
// The list names each kind once; the enum, the procedures' rows in the
// service table and their definitions in arrays.cpp are all made from it.
#define STANDIN_ELEMENT_KINDS(X) \
    X(Boolean) X(Color) X(Currency) X(Double) X(Int16) X(Int32) X(Int64) X(Int8) X(Integer) X(Object) \
    X(Single) X(String) X(Text) X(UInt16) X(UInt32) X(UInt64) X(UInt8) X(UInteger)

#define STANDIN_ELEMENT_KIND_ENUM(kind) kind,
enum class ElementKind { STANDIN_ELEMENT_KINDS(STANDIN_ELEMENT_KIND_ENUM) };
#undef STANDIN_ELEMENT_KIND_ENUM

// "Plugin" + kind + "ArrayGetProc", "ArrayInsertProc", "ArraySetProc": the
// element function of the kind for `array`, or none (arrays.cpp).
template <ElementKind K>
void* ArrayGetProc(void* array);
template <ElementKind K>
void* ArrayInsertProc(void* array);
template <ElementKind K>
void* ArraySetProc(void* array);

// folder_items.cpp
void* REALpathFromFolderItem(void* folderItem);

// host_members.cpp
void* REALLoadObjectMethod(void* object, const char* declaration);
void* REALLoadGlobalMethod(const char* moduleName, const char* declaration);
void* pluginObjectType(const char* className);
bool RuntimeObjectIsa(void* object, void* classRef);

// --- host members, handed out by REALLoadObjectMethod and REALLoadGlobalMethod ---
// Each is known by one key, "Class.Declaration" or a global method's
// declaration; its calls are counted under that key. The table of
// host_members.cpp names each with its key.

constexpr char kMemoryBlockConstructorKey[] = "MemoryBlock.Constructor(bytes as Integer)";
constexpr char kMemoryBlockFromPtrKey[] = "MemoryBlock.Operator_Convert(value as Ptr)";
constexpr char kMemoryBlockToPtrKey[] = "MemoryBlock.Operator_Convert() As Ptr";
constexpr char kLenBKey[] = "LenB( s as string ) as integer";
constexpr char kDateConstructorKey[] = "Date.Constructor()";
constexpr char kDateWithOffsetKey[] =
    "Date.Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, Minute as Integer, "
    "Second as Integer, GMTOffset as Double)";
constexpr char kDateLocalKey[] =
    "Date.Constructor(Year as Integer, Month as Integer, Day as Integer, hour as Integer, minute as Integer, "
    "second as Integer)";
constexpr char kDateTimeConstructorKey[] = "DateTime.Constructor()";
constexpr char kDateTimeFromFieldsKey[] =
    "DateTime.Constructor(year As integer, month As integer, day As integer, hour As integer = 0, "
    "minute As integer = 0, second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)";
constexpr char kDateTimeFromSecondsKey[] = "DateTime.Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)";
constexpr char kTimeZoneConstructorKey[] = "TimeZone.Constructor(gmtOffsetInSeconds As Integer)";
constexpr char kFolderItemTrueItemKey[] = "FolderItem.TrueItem(Index as integer) as FolderItem";

// memory_blocks.cpp: "MemoryBlock" members
void MemoryBlockConstructor(void* instance, int64_t bytes);
void MemoryBlockFromPtr(void* instance, void* address);
void* MemoryBlockToPtr(void* instance);

// host_members.cpp: the global "LenB( s as string ) as integer"
int64_t LenB(void* string);

// dates.cpp: the constructors of "Date", "DateTime" and "TimeZone"
void DateConstructor(void* instance);
void DateWithOffset(void* instance, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                    int64_t second, double gmtOffset);
void DateLocal(void* instance, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
               int64_t second);
void DateTimeConstructor(void* instance);
void DateTimeFromFields(void* instance, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                        int64_t second, int64_t nanoseconds, void* timeZone);
void DateTimeFromSeconds(void* instance, double secondsFrom1970, void* timeZone);
void TimeZoneConstructor(void* instance, int64_t gmtOffsetInSeconds);

// folder_items.cpp: "FolderItem" members
void* FolderItemTrueItem(void* instance, int64_t index);

}  // namespace services
}  // namespace standin
