// files.cpp - ExampleFileVRX: a file named by a FolderItem, lines appended
// to it and the whole read back.
//
// An instance keeps its FolderItem in its plugin data (InstanceData), with a
// reference of its own taken by the Constructor and given back by the class
// destructor, which the host runs when the last reference to the instance
// goes. The library opens the file from the FolderItem's path
// (OpenFolderItemFile): paths of more than 260 UTF-16 units get the Windows
// long-path prefix, and the stream is ours to close.
#include <cstdio>

#include "core/definition_rows.h"
#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"
#include "example_classes.h"
#include "text/string_builders.h"
#include "values/paths.h"
#include "values/string_reader.h"

namespace example {
namespace {

using namespace vrx;

// The plugin data of an instance; the host zero-fills it.
struct FileData {
    HostObject item;        // the FolderItem, with a reference of ours; none before the Constructor
    int64_t linesAppended;  // by this object
};

constexpr int64_t kLibraryBuffer = -1;  // a line at a time: the C library's own buffer will do
constexpr uint32_t kPropertyFlags = 6;  // the flags a plugin property carries, as in every table of the library's plugins

// The instance's FolderItem, or none after raising `message`: the Constructor has not run.
HostObject ItemOf(HostObject self, const char* message) noexcept {
    HostObject item = InstanceData<FileData>(self)->item;
    if (item == nullptr) RaiseRuntimeError(message);
    return item;
}

// Constructor(f As FolderItem): keeps f for the object's life.
void Construct(HostObject self, HostObject f) noexcept {
    if (f == nullptr) {
        RaiseRuntimeError("ExampleFileVRX.Constructor: f is Nil.");
        return;
    }
    FileData* data = InstanceData<FileData>(self);
    REALLockObject(f);
    if (data->item != nullptr) REALUnlockObject(data->item);  // called again: the new item replaces it
    data->item = f;
    if (DebugLogEnabled()) {
        Path path(f);
        DebugValues("ExampleFileVRX.Constructor", path.UnixFilePathUTF8());
    }
}

// The class destructor: gives the FolderItem back.
void Destroy(HostObject self) noexcept {
    FileData* data = InstanceData<FileData>(self);
    if (data->item != nullptr) REALUnlockObject(data->item);
    data->item = nullptr;
}

// AppendLine(line As String): the line's UTF-8 and a line feed, added at the
// end of the file, which is made when it does not exist.
void AppendLine(HostObject self, HostString line) noexcept {
    HostObject item = ItemOf(self, "ExampleFileVRX.AppendLine: the object has no FolderItem.");
    if (item == nullptr) return;
    std::FILE* file = OpenFolderItemFileAppend(item, kLibraryBuffer);
    if (file == nullptr) {
        RaiseRuntimeError("ExampleFileVRX.AppendLine: the file cannot be opened.");
        return;
    }
    rbText text(line);
    const size_t length = static_cast<size_t>(text.UTF8Length());
    const bool written = std::fwrite(text.UTF8Data(), 1, length, file) == length && std::fputc('\n', file) != EOF;
    if (std::fclose(file) != 0 || !written) {
        RaiseRuntimeError("ExampleFileVRX.AppendLine: the file cannot be written.");
        return;
    }
    const int64_t lines = ++InstanceData<FileData>(self)->linesAppended;
    if (DebugLogEnabled()) DebugValues("ExampleFileVRX.AppendLine", static_cast<int64_t>(length), lines);
}

// ReadAll() As String: the whole file, as UTF-8.
HostString ReadAll(HostObject self) noexcept {
    HostObject item = ItemOf(self, "ExampleFileVRX.ReadAll: the object has no FolderItem.");
    if (item == nullptr) return nullptr;
    std::FILE* file = OpenFolderItemFileRead(item, 0);
    if (file == nullptr) {
        RaiseRuntimeError("ExampleFileVRX.ReadAll: the file cannot be opened.");
        return nullptr;
    }
    const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1L;
    char* bytes = size >= 0 ? static_cast<char*>(AllocZeroed(size + 1)) : nullptr;
    FreeBlockSlot<char> release(bytes);
    const bool read = bytes != nullptr && std::fseek(file, 0, SEEK_SET) == 0 &&
                      std::fread(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    std::fclose(file);
    if (!read) {
        RaiseRuntimeError("ExampleFileVRX.ReadAll: the file cannot be read.");
        return nullptr;
    }
    if (DebugLogEnabled()) DebugValues("ExampleFileVRX.ReadAll", static_cast<int64_t>(size));
    return StringResult(REALBuildUnicodeString(bytes, size, kEncodingUTF8), size, "ExampleFileVRX.ReadAll");
}

// LinesAppended As Integer (read-only)
int64_t LinesAppended(HostObject self, intptr_t /*param*/) noexcept {
    const int64_t lines = InstanceData<FileData>(self)->linesAppended;
    if (DebugLogEnabled()) DebugValues("ExampleFileVRX.LinesAppended", lines);
    return lines;
}

PropertyDefinition kFileProperties[] = {
    VRX_PROPERTY_ROW("LinesAppended", "Integer", kPropertyFlags, VRX_ADDRESS(&LinesAppended), nullptr),
};

MethodDefinition kFileMethods[] = {
    VRX_METHOD_ROW("Constructor(f As FolderItem)", kFlagCurrentForm, &Construct),
    VRX_METHOD_ROW("AppendLine(line As String)", kFlagCurrentForm, &AppendLine),
    VRX_METHOD_ROW("ReadAll() As String", kFlagCurrentForm, &ReadAll),
};

ClassDefinition kFileClass = VRX_CLASS_ROW("ExampleFileVRX", nullptr, sizeof(FileData), kFlagCurrentForm, nullptr,
                                           VRX_ADDRESS(&Destroy), kFileProperties, kFileMethods, nullptr, nullptr);

}  // namespace

ClassDefinition& FileClass() noexcept { return kFileClass; }

}  // namespace example
