// folder_items.cpp - the host class "FolderItem": its path, "NativePath" and "TrueItem".
//
// A folder item holds the string of its path (Entity::path, with a host
// reference of its own) and a "NativePath" property that starts as the same
// string. The host hands out paths as new strings, so that a plugin that
// relabels or converts what it received changes nothing of the item.
//
// Choices the host makes where the plugin interface leaves them to it:
//   - "TrueItem" of index i names the item "item" + i inside this one, joined
//     with "\" when the path has a backslash and no slash, else with "/";
//     there is no file system behind it, and an index below 1 gives none;
//   - an item made by "PluginNewInstance" has no path: "REALpathFromFolderItem"
//     gives none for it, and "NativePath" is the empty string.
#include "services.h"

namespace standin {
namespace {

// The folder item behind `handle`, or none with a finding.
Entity* FolderItemEntity(Host::State& s, const char* where, void* handle) {
    Entity* e = s.Find(handle);
    if (e != nullptr && e->kind == HandleKind::Object && e->classIndex < 0 && e->className == "FolderItem") return e;
    s.AddFinding(Finding::Kind::BadCall, where, e == nullptr ? "given a handle the host never gave out"
                                                             : "given " + e->Describe() + " for a FolderItem");
    return nullptr;
}

// A new folder item for `bytes` in `encoding`, with no reference on it yet.
Entity* NewItem(Host::State& s, const std::string& bytes, uint32_t encoding) {
    Entity* e = s.NewObject("FolderItem");
    if (e == nullptr) return nullptr;
    Entity* path = s.NewString(bytes, encoding);
    s.HostRetain(path);
    e->path = path->handle;
    auto native = e->props.find("NativePath");
    if (native != e->props.end()) {
        s.HostRetain(path);  // the property's own
        native->second = Value::String("");
        native->second.handle = path->handle;
    }
    return e;
}

}  // namespace

namespace services {

void* REALpathFromFolderItem(void* folderItem) {
    return Guard<void*>("REALpathFromFolderItem", nullptr, [&](Host::State& s) -> void* {
        if (folderItem == nullptr) return nullptr;
        Entity* e = FolderItemEntity(s, "REALpathFromFolderItem", folderItem);
        const Entity* path = e != nullptr ? s.Find(e->path) : nullptr;
        if (path == nullptr) return nullptr;
        Entity* copy = s.NewString(path->bytes, path->encoding);
        s.GivePlugin(copy);
        return copy->handle;
    });
}

void* FolderItemTrueItem(void* instance, int64_t index) {
    return Guard<void*>(kFolderItemTrueItemKey, nullptr, [&](Host::State& s) -> void* {
        s.NoteMemberCall(kFolderItemTrueItemKey, instance, {Value::Integer(index)});
        Entity* e = FolderItemEntity(s, kFolderItemTrueItemKey, instance);
        if (e == nullptr || index < 1) return nullptr;
        std::string folder;
        uint32_t encoding = kEncodingUTF8;
        if (const Entity* path = s.Find(e->path)) {
            encoding = path->encoding;
            if (!ConvertText(path->bytes, encoding, kEncodingUTF8, &folder)) folder = path->bytes;
        }
        const bool backslash = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
        std::string name = folder;
        if (!name.empty() && name.back() != '\\' && name.back() != '/') name += backslash ? "\\" : "/";
        name += "item" + std::to_string(index);
        std::string bytes;
        if (!ConvertText(name, kEncodingUTF8, encoding, &bytes)) bytes = name;
        Entity* item = NewItem(s, bytes, encoding);
        if (item == nullptr) return nullptr;
        s.GivePlugin(item);
        return item->handle;
    });
}

}  // namespace services

Value Host::NewFolderItem(const std::string& bytes, uint32_t encoding) {
    Entity* e = NewItem(*state_, bytes, encoding);
    if (e == nullptr) return Value::Nil();
    state_->HostRetain(e);
    return Value::Object(e->handle);
}

}  // namespace standin
