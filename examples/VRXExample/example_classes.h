// example_classes.h - the classes of the VRXExample plugin.
//
// Each class is one static record with its member tables, written in its own
// file: text.cpp, arrays.cpp, dates.cpp, files.cpp, bytes.cpp. The records
// live for the process and are never freed: the host keeps their addresses.
// entry.cpp registers them.
#pragma once

#include "core/records.h"

namespace example {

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
