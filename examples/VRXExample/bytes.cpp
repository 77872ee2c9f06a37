// bytes.cpp - ExampleBytesVRX: MemoryBlocks made from a string's bytes, and read.
//
// A block made here carries one reference, which passes to the host as the
// member's result; a block argument stays the host's. REALBuildMemoryblock
// raises OutOfMemoryException itself when the host makes no block.
#include "core/definition_rows.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"
#include "example_classes.h"
#include "text/string_builders.h"
#include "values/memory_blocks.h"
#include "values/string_reader.h"

namespace example {
namespace {

using namespace vrx;

// FromString(s As String) As MemoryBlock: a copy of s's UTF-8 bytes.
HostMemoryBlock FromString(HostString s) noexcept {
    rbText text(s);
    if (DebugLogEnabled()) DebugValues("ExampleBytesVRX.FromString", text.UTF8Length());
    if (text.UTF8Length() > 0) return REALBuildMemoryblock(text.UTF8Data(), text.UTF8Length());
    HostMemoryBlock empty = NewMemoryBlock(0);  // REALBuildMemoryblock makes none of no bytes
    if (empty == nullptr) RaiseOutOfMemory("ExampleBytesVRX.FromString: the host made no MemoryBlock.");
    return empty;
}

// Size(m As MemoryBlock) As Integer
int64_t Size(HostMemoryBlock m) noexcept {
    if (m == nullptr) {
        RaiseRuntimeError("ExampleBytesVRX.Size: m is Nil.");
        return 0;
    }
    if (DebugLogEnabled()) DebugValues("ExampleBytesVRX.Size", MemoryBlockByteCount(m));
    return MemoryBlockByteCount(m);
}

// Contents(m As MemoryBlock) As String: the bytes as they are, in no encoding.
HostString Contents(HostMemoryBlock m) noexcept {
    if (m == nullptr) {
        RaiseRuntimeError("ExampleBytesVRX.Contents: m is Nil.");
        return nullptr;
    }
    if (DebugLogEnabled()) DebugValues("ExampleBytesVRX.Contents", MemoryBlockByteCount(m));
    return StringResult(REALBuildUnicodeString(MemoryBlockAddress(m), MemoryBlockByteCount(m), kEncodingUnspecified),
                        MemoryBlockByteCount(m), "ExampleBytesVRX.Contents");
}

MethodDefinition kBytesSharedMethods[] = {
    VRX_METHOD_ROW("FromString(s As String) As MemoryBlock", kFlagCurrentForm, &FromString),
    VRX_METHOD_ROW("Size(m As MemoryBlock) As Integer", kFlagCurrentForm, &Size),
    VRX_METHOD_ROW("Contents(m As MemoryBlock) As String", kFlagCurrentForm, &Contents),
};

ClassDefinition kBytesClass = VRX_CLASS_ROW("ExampleBytesVRX", nullptr, 0, kFlagCurrentForm, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, kBytesSharedMethods);

}  // namespace

ClassDefinition& BytesClass() noexcept { return kBytesClass; }

}  // namespace example
