// example_classes.h - the classes of the VRXExample plugin.
//
// Each class is one static record with its member tables, written in its own
// file: text.cpp, arrays.cpp, dates.cpp, files.cpp, bytes.cpp. The records
// live for the process and are never freed: the host keeps their addresses.
// entry.cpp registers them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/host_types.h"
#include "core/records.h"
#include "errors/host_exceptions.h"

namespace example {

/// A member's String result: `built`, what a builder made of `count` bytes or
/// units (its one reference passes to the host). When the host made none of
/// text that has some, raises OutOfMemoryException naming `member` first, so
/// that the host program sees the failure and not an empty string.
inline vrx::HostString StringResult(vrx::HostString built, int64_t count, const char* member) noexcept {
    if (built == nullptr && count > 0) {
        char message[160];
        std::snprintf(message, sizeof message, "%s: the host made no String.", member);
        vrx::RaiseOutOfMemory(message);
    }
    return built;
}

/// "ExampleTextVRX": host strings read through rbText's UTF-8, UTF-16 and
/// UTF-32 views, results built with the string builders.
vrx::ClassDefinition& TextClass() noexcept;
/// "ExampleArraysVRX": Integer(), Double() and String() arrays read, new
/// String() and Integer() arrays given back.
vrx::ClassDefinition& ArraysClass() noexcept;
/// "ExampleDatesVRX": a DateTime in its time zone, and a Date.
vrx::ClassDefinition& DatesClass() noexcept;
/// "ExampleFileVRX": a file named by a FolderItem, lines appended, read back.
vrx::ClassDefinition& FileClass() noexcept;
/// "ExampleBytesVRX": MemoryBlocks made from a string's bytes, and read.
vrx::ClassDefinition& BytesClass() noexcept;

}  // namespace example
