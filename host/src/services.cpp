// services.cpp - the host's service table: the entry points the resolver hands out.
//
// Each service is a plain C-compatible function named after the host entry it
// serves, dispatching to the current host. Adding a service is one function
// and one row of kServices; a service of a topic with a file of its own is
// declared in services.h. Nothing thrown leaves a service: each body runs
// inside Guard, which counts the call and turns a failure of the host itself
// into a finding and the service's neutral result.
//
// Call shapes (the host's side of what the plugin declares):
//   double REALGetRBVersion()                      void RegisterPluginVersion(int32_t)
//   void PluginRegister…(void* record)             void* PluginNewInstance(const char*)
//   void REALLockObject/REALUnlockObject(void*)    void RuntimeRaiseException(void*)
//   void* REALBuildString(const char*, int32_t)    void* REALBuildStringWithEncoding(const char*, int32_t, uint32_t)
//   void REALLockString/REALUnlockString(void*)    uint32_t REALGetStringEncoding(void*)
//   void* REALConvertString(void*, uint32_t)       void REALSetStringEncoding(void*, uint32_t)
//   void* RuntimeAddString(void*, void*)           const char* StringGetCString(void*)
//   bool REALSetPropValueX(void*, const char*, T)  bool REALGetPropValueX(void*, const char*, T*)
//       (an object or a string read hands the caller a reference of its own)
//   void* PluginGetTextData(void*, const char*, bool)   void PluginDisposeTextData(void*)
//   bool PluginGetStringData(void*, uint32_t, void*)    void PluginDisposeStringData(void*)
//   void* RuntimeArrayCreateSingleDimBoundedArray(int32_t, int64_t)   int64_t RuntimeUBound(void*)
//   void* RuntimeDirectReadObjectArray/RuntimeDirectReadStringArray(void*, int64_t)
//   void* Plugin<Kind>ArrayGetProc/ArrayInsertProc/ArraySetProc(void* array)   (element functions: arrays.cpp)
//   void* memoryBlockGetPtr(void*)   int64_t memoryBlockGetSize(void*)   void* PtrToMemoryBlock(const void*)
//   void* REALpathFromFolderItem(void* folderItem)
//   void* REALLoadObjectMethod(void* object, const char* declaration)
//   void* REALLoadGlobalMethod(const char* moduleName, const char* declaration)
//   void* pluginObjectType(const char*)            bool RuntimeObjectIsa(void* object, void* classRef)
//   void* PluginCallFunctionWithExceptionHandler(void (*)(void*), void*)
// Boolean results are `bool`, which these compilers return with the whole
// register cleared above the low byte.
#include <cstring>
#include <limits>

#include "services.h"

namespace standin {

// The lock guards callCounts, so calls from several threads are not lost. A name not seen before
// starts at zero and becomes 1.
void Host::State::CountCall(const std::string& name) {
    std::lock_guard<std::mutex> lock(countMutex);
    ++callCounts[name];
}

namespace services {

std::recursive_mutex& ServiceLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Null when there is no current host, so callers have to be ready for that before they use the
// state.
Host::State* CurrentState() {
    Host* h = Host::Current();
    return h != nullptr ? &h->Internal() : nullptr;
}

// Reads a name argument and, if that fails, leaves a finding under the service's name. On false
// the caller should just return its neutral result, since the report is already made.
bool ReadName(Host::State& s, const char* service, const char* name, std::string* out) {
    std::string why;
    if (TryReadText(name, out, &why)) return true;
    s.AddFinding(Finding::Kind::BadCall, service, "name " + why);
    return false;
}

// Turns a handle into its string, or reports why it is none. A string already destroyed is still
// returned; the lock services look at `destroyed` themselves. Services for which null is the empty
// string must deal with null before calling this.
Entity* StringEntity(Host::State& s, const char* service, void* handle) {
    Entity* e = s.Find(handle);
    if (e == nullptr || e->kind != HandleKind::String) {
        s.AddFinding(Finding::Kind::BadCall, service, e == nullptr ? "given a handle the host never gave out"
                                                                  : "given " + e->Describe() + " for a string");
        return nullptr;
    }
    return e;
}

// The same check for objects. Arrays pass as well, so a caller that needs a plain object has to
// look at the kind again.
Entity* ObjectEntity(Host::State& s, const char* service, void* handle) {
    Entity* e = s.Find(handle);
    if (e == nullptr || (e->kind != HandleKind::Object && e->kind != HandleKind::Array)) {
        s.AddFinding(Finding::Kind::BadCall, service, e == nullptr ? "given a handle the host never gave out"
                                                                  : "given " + e->Describe() + " for an object");
        return nullptr;
    }
    return e;
}

namespace {

// Notes one call of a string service; `result` is filled in by the caller.
StringCall& NoteStringCall(Host::State& s, const char* service, int64_t count, uint32_t encoding, void* string) {
    // The call is noted before the service does its work, so a refused call is listed too. The
    // returned reference points into stringCalls and should be written through before another
    // string call is noted.
    StringCall call;
    call.service = service;
    call.count = count;
    call.encoding = encoding;
    call.string = string;
    call.step = s.currentStep;
    s.stringCalls.push_back(call);
    return s.stringCalls.back();
}

Entity* BuildFrom(Host::State& s, const char* service, const char* bytes, int32_t count, uint32_t encoding) {
    // A negative count has to be stopped first: turned into a size for the buffer below, it would
    // become an enormous number.
    if (count < 0) {
        s.AddFinding(Finding::Kind::BadCall, service, "negative byte count " + std::to_string(count));
        return nullptr;
    }
    // no room for so long a string: the bytes are never looked at
    if (s.options.maxStringBytes >= 0 && count > s.options.maxStringBytes) return nullptr;
    std::string text;
    // With a count of zero the address is not touched, so null bytes are fine. The result is then
    // a real empty string with a handle, not a null one.
    if (count > 0) {
        text.resize(static_cast<size_t>(count));
        if (!TryReadMemory(bytes, text.size(), &text[0])) {
            s.AddFinding(Finding::Kind::BadCall, service, "bytes at an address that cannot be read");
            return nullptr;
        }
    }
    // An unknown encoding is reported but does not stop the build; the string keeps the number it
    // was given.
    if (!IsKnownEncoding(encoding))
        s.AddFinding(Finding::Kind::BadCall, service, "unknown encoding " + EncodingName(encoding));
    Entity* e = s.NewString(text, encoding);
    // The new string starts with a reference that belongs to the plugin, which is expected to hand
    // it back through REALUnlockString.
    s.GivePlugin(e);
    return e;
}

// Property access on host objects by name: the type must match the declared one.
Entity* PropertyTarget(Host::State& s, const char* service, void* object, const char* name, std::string* prop,
                       std::string* type) {
    // Reports a bad handle or an unreadable name, but an unknown property gives null without a
    // finding. On success `prop` and `type` are both filled, and callers still have to compare the
    // type with what their service handles.
    Entity* e = ObjectEntity(s, service, object);
    if (e == nullptr || !ReadName(s, service, name, prop)) return nullptr;
    *type = s.HostPropertyType(e, *prop);
    if (type->empty()) return nullptr;  // no such property: the service answers false
    // Names match without regard to case, and the spelling already stored wins: asked for "left"
    // when the key is "Left", `prop` becomes "Left". Otherwise props[prop] would add a second
    // entry beside the first.
    for (auto& p : e->props)
        if (Lower(p.first) == Lower(*prop)) *prop = p.first;
    return e;
}

// A lock on what is gone: its last reference was given back before (the
// plugin gave one back too early, such as the old element before storing it
// again over itself). The lock is still counted, so the ledger stays in step.
void AddUseAfterRelease(Host::State& s, const char* service, const Entity* e) {
    s.AddFinding(Finding::Kind::BadCall, service, "given " + e->Describe() + " after its last reference was given back");
}

// --- start-up -----------------------------------------------------------------

double REALGetRBVersion() {
    return Guard<double>("REALGetRBVersion", 0.0, [](Host::State& s) { return s.options.version; });
}

void RegisterPluginVersion(int32_t level) {
    GuardVoid("RegisterPluginVersion", [&](Host::State& s) {
        // The flag is kept apart from the level, so that an announced level of 0 can be told from
        // no announcement.
        s.announced = true;
        s.announcedLevel = level;
    });
}

// The register services below differ just in the kind they pass on, which selects the layout
// RegisterRecord reads. The record is read during the call, so its tables must be complete by
// then.
void PluginRegisterClass(void* record) {
    GuardVoid("PluginRegisterClass", [&](Host::State& s) { s.RegisterRecord(Registration::Kind::Class, record); });
}
void PluginRegisterClassExtension(void* record) {
    GuardVoid("PluginRegisterClassExtension",
              [&](Host::State& s) { s.RegisterRecord(Registration::Kind::ClassExtension, record); });
}
void PluginRegisterModule(void* record) {
    GuardVoid("PluginRegisterModule", [&](Host::State& s) { s.RegisterRecord(Registration::Kind::Module, record); });
}
void PluginRegisterMethod(void* record) {
    GuardVoid("PluginRegisterMethod", [&](Host::State& s) { s.RegisterRecord(Registration::Kind::Method, record); });
}
void PluginRegisterControl(void* record) {
    GuardVoid("PluginRegisterControl", [&](Host::State& s) { s.RegisterRecord(Registration::Kind::Control, record); });
}
void PluginRegisterInterface(void* record) {
    GuardVoid("PluginRegisterInterface",
              [&](Host::State& s) { s.RegisterRecord(Registration::Kind::Interface, record); });
}
void PluginRegisterDBEngine(void* record) {
    GuardVoid("PluginRegisterDBEngine", [&](Host::State& s) { s.RegisterRecord(Registration::Kind::DBEngine, record); });
}
void PluginRegisterDBCursor(void* record) {
    GuardVoid("PluginRegisterDBCursor", [&](Host::State& s) { s.RegisterRecord(Registration::Kind::DBCursor, record); });
}

// --- objects ------------------------------------------------------------------

void* PluginNewInstance(const char* className) {
    return Guard<void*>("PluginNewInstance", nullptr, [&](Host::State& s) -> void* {
        if (s.RefuseCreation()) return nullptr;
        std::string name;
        if (!ReadName(s, "PluginNewInstance", className, &name)) return nullptr;
        if (s.options.memoryBlocksUnavailable && name == "MemoryBlock") return nullptr;
        Entity* e = s.NewObject(name);
        if (e == nullptr) return nullptr;
        s.GivePlugin(e);
        s.RunConstructors(e);
        return e->handle;
    });
}

void REALLockObject(void* object) {
    GuardVoid("REALLockObject", [&](Host::State& s) {
        // Locking nothing is allowed and leaves no trace in the ledger, just as unlocking nothing
        // does below.
        if (object == nullptr) return;
        Entity* e = ObjectEntity(s, "REALLockObject", object);
        if (e == nullptr) return;
        // The report does not end the call. The reference is still added, so that the unlock the
        // plugin will make later finds its match.
        if (e->destroyed) AddUseAfterRelease(s, "REALLockObject", e);
        s.GivePlugin(e, true);
        s.NoteLedger("REALLockObject", object, e->Describe());
    });
}

void REALUnlockObject(void* object) {
    GuardVoid("REALUnlockObject", [&](Host::State& s) {
        if (object == nullptr) return;
        // Find is used directly instead of ObjectEntity, so a foreign handle is not turned away
        // here: it gets its ledger line and then goes to TakeFromPlugin like the rest.
        const Entity* e = s.Find(object);
        // Written before the reference is taken, so the description shows the object as it was
        // when the plugin gave it back.
        s.NoteLedger("REALUnlockObject", object, e != nullptr ? e->Describe() : "a handle the host never gave out");
        s.TakeFromPlugin(object, "REALUnlockObject");
    });
}

// --- strings ------------------------------------------------------------------

void* REALBuildString(const char* bytes, int32_t count) {
    return Guard<void*>("REALBuildString", nullptr, [&](Host::State& s) -> void* {
        if (s.RefuseCreation()) return nullptr;
        StringCall& call = NoteStringCall(s, "REALBuildString", count, kEncodingUnspecified, nullptr);
        Entity* e = BuildFrom(s, "REALBuildString", bytes, count, kEncodingUnspecified);
        call.result = e != nullptr ? e->handle : nullptr;
        return call.result;
    });
}

void* REALBuildStringWithEncoding(const char* bytes, int32_t count, uint32_t encoding) {
    return Guard<void*>("REALBuildStringWithEncoding", nullptr, [&](Host::State& s) -> void* {
        if (s.RefuseCreation()) return nullptr;
        StringCall& call = NoteStringCall(s, "REALBuildStringWithEncoding", count, encoding, nullptr);
        Entity* e = BuildFrom(s, "REALBuildStringWithEncoding", bytes, count, encoding);
        call.result = e != nullptr ? e->handle : nullptr;
        return call.result;
    });
}

void REALLockString(void* string) {
    GuardVoid("REALLockString", [&](Host::State& s) {
        if (string == nullptr) return;
        Entity* e = StringEntity(s, "REALLockString", string);
        if (e == nullptr) return;
        // As for objects, a lock on a destroyed string is reported and then counted anyway.
        if (e->destroyed) AddUseAfterRelease(s, "REALLockString", e);
        s.GivePlugin(e, true);
        s.NoteLedger("REALLockString", string, e->Describe());
    });
}

void REALUnlockString(void* string) {
    GuardVoid("REALUnlockString", [&](Host::State& s) {
        if (string == nullptr) return;  // the empty string is no reference
        const Entity* e = s.Find(string);
        // The ledger line comes before the release here too, and a handle the host does not know
        // is described as such instead of being skipped.
        s.NoteLedger("REALUnlockString", string, e != nullptr ? e->Describe() : "a handle the host never gave out");
        s.TakeFromPlugin(string, "REALUnlockString");
    });
}

uint32_t REALGetStringEncoding(void* string) {
    return Guard<uint32_t>("REALGetStringEncoding", kEncodingUnspecified, [&](Host::State& s) -> uint32_t {
        // A null string and a bad handle both answer kEncodingUnspecified, but the bad handle also
        // leaves a finding.
        if (string == nullptr) return kEncodingUnspecified;
        Entity* e = StringEntity(s, "REALGetStringEncoding", string);
        return e != nullptr ? e->encoding : kEncodingUnspecified;
    });
}

void REALSetStringEncoding(void* string, uint32_t encoding) {
    GuardVoid("REALSetStringEncoding", [&](Host::State& s) {
        // Noted ahead of the null check, so a call on the empty string can be seen in the list
        // although it changes nothing.
        NoteStringCall(s, "REALSetStringEncoding", 0, encoding, string);
        if (string == nullptr) return;
        // Just the label changes and the bytes stay as they are; REALConvertString is the service
        // that rewrites them. The change is made on the shared string, so whoever else holds this
        // handle sees the new encoding.
        if (Entity* e = StringEntity(s, "REALSetStringEncoding", string)) e->encoding = encoding;
    });
}

void* REALConvertString(void* string, uint32_t encoding) {
    return Guard<void*>("REALConvertString", nullptr, [&](Host::State& s) -> void* {
        if (string != nullptr && s.RefuseCreation()) return nullptr;
        StringCall& call = NoteStringCall(s, "REALConvertString", 0, encoding, string);
        if (string == nullptr) return nullptr;
        Entity* e = StringEntity(s, "REALConvertString", string);
        std::string out;
        if (e == nullptr || !ConvertText(e->bytes, e->encoding, encoding, &out)) return nullptr;
        Entity* n = s.NewString(out, encoding);
        s.GivePlugin(n);
        call.result = n->handle;
        return call.result;
    });
}

void* RuntimeAddString(void* first, void* second) {
    return Guard<void*>("RuntimeAddString", nullptr, [&](Host::State& s) -> void* {
        if (s.RefuseCreation()) return nullptr;
        std::string a, b;
        uint32_t encoding = kEncodingUTF8;
        if (first != nullptr) {
            Entity* e = StringEntity(s, "RuntimeAddString", first);
            if (e == nullptr) return nullptr;
            a = e->bytes;
            encoding = e->encoding;
        }
        if (second != nullptr) {
            Entity* e = StringEntity(s, "RuntimeAddString", second);
            if (e == nullptr) return nullptr;
            if (first == nullptr) encoding = e->encoding;
            if (!ConvertText(e->bytes, e->encoding, encoding, &b)) b = e->bytes;
        }
        Entity* n = s.NewString(a + b, encoding);
        s.GivePlugin(n);
        return n->handle;
    });
}

const char* StringGetCString(void* string) {
    return Guard<const char*>("StringGetCString", nullptr, [&](Host::State& s) -> const char* {
        if (string == nullptr) return nullptr;
        Entity* e = StringEntity(s, "StringGetCString", string);
        // The pointer leads into the string's own bytes, not to a copy, so the plugin must not
        // free it and must not use it once the string is gone. A zero byte inside the text ends it
        // early for a C reader.
        return e != nullptr ? e->bytes.c_str() : nullptr;
    });
}

void* PluginGetTextData(void* text, const char* encodingName, bool nullTerminate) {
    return Guard<void*>("PluginGetTextData", nullptr, [&](Host::State& s) -> void* {
        std::string name;
        if (!ReadName(s, "PluginGetTextData", encodingName, &name)) return nullptr;
        // UTF-8 is the one encoding served, in any letter case, so "UTF-8" works too. Another name
        // gives null without a finding.
        if (Lower(name) != "utf-8") return nullptr;
        // none is the empty text: its data is an empty, terminated text like any other's
        std::string utf8;
        if (text != nullptr) {
            Entity* e = StringEntity(s, "PluginGetTextData", text);
            if (e == nullptr) return nullptr;
            // If the conversion fails, the stored bytes are handed out as they are, so the plugin
            // gets data instead of null.
            if (!ConvertText(e->bytes, e->encoding, kEncodingUTF8, &utf8)) utf8 = e->bytes;
        }
        // Two buffers make up one record: `storage` holds the text with its terminator, and
        // `block` holds the 32 bytes laid out for the plugin, which point into `storage`.
        auto record = std::make_unique<Entity>();
        record->kind = HandleKind::TextData;
        record->storage.assign(utf8.begin(), utf8.end());
        record->storage.push_back(0);  // always terminated; `nullTerminate` asks for no less
        (void)nullTerminate;
        // the record: text address (0), length in bytes (8), the rest the host's
        record->block.assign(32, 0);
        // The address must be taken after the last push_back, since growing the vector may move
        // its contents. Handing the entity over by unique_ptr later does not move them, so the
        // stored address stays right.
        void* address = record->storage.data();
        // The terminator is not counted: for "abc" the storage holds 4 bytes and the length says
        // 3.
        const uint64_t length = utf8.size();
        std::memcpy(record->block.data(), &address, 8);
        std::memcpy(record->block.data() + 8, &length, 8);
        Entity* r = s.AddEntity(std::move(record));
        s.GivePlugin(r);
        s.NoteLedger("PluginGetTextData", r->handle, r->Describe());
        return r->handle;
    });
}

// Ends a data record. A wrong or repeated call is put on the overReleases list instead of the
// findings, with the step and service it came from.
void DisposeRecord(Host::State& s, const char* service, void* handle, HandleKind kind) {
    Entity* e = s.Find(handle);
    LedgerOverRelease over;
    over.handle = handle;
    over.service = service;
    over.step = s.currentStep;
    // A handle of another kind is treated like an unknown one, so a string passed here by mistake
    // is left untouched.
    if (e == nullptr || e->kind != kind) {
        over.what = "a text data record the host never gave out";
        s.overReleases.push_back(over);
        return;
    }
    // The record is known but no longer held, which is what a second dispose looks like: the first
    // one set pluginRefs to 0. everHeld marks this apart from a handle that was not the plugin's
    // at all.
    if (e->pluginRefs <= 0) {
        over.what = e->Describe();
        over.everHeld = true;
        s.overReleases.push_back(over);
        return;
    }
    // Set to zero and not counted down, because one dispose ends the record however many
    // references are noted. The entity is marked and not removed here, so a later dispose can
    // still be recognised.
    e->pluginRefs = 0;
    ++e->givenBack;
    e->destroyed = true;
}

void PluginDisposeTextData(void* data) {
    GuardVoid("PluginDisposeTextData", [&](Host::State& s) {
        // Null is accepted without a ledger line, which lets a plugin dispose of the result of a
        // refused PluginGetTextData.
        if (data == nullptr) return;
        const Entity* e = s.Find(data);
        s.NoteLedger("PluginDisposeTextData", data, e != nullptr ? e->Describe() : "a text data record the host never gave out");
        DisposeRecord(s, "PluginDisposeTextData", data, HandleKind::TextData);
    });
}

// --- properties of host objects ----------------------------------------------

// Notes one write of a property, before the service decides; `accepted` is filled in after.
PropertyWrite& NotePropertyWrite(Host::State& s, const char* service, void* object, const char* name, Value value) {
    // Only gathers what the plugin asked for, so a bad object or name is no failure here: the
    // class name is left out or the name replaced by a marker. The finding comes from
    // PropertyTarget afterwards.
    PropertyWrite w;
    w.service = service;
    w.object = object;
    if (const Entity* e = s.Find(object)) w.className = e->className;
    std::string why;
    if (!TryReadText(name, &w.property, &why)) w.property = "(unreadable name)";
    w.value = value;
    w.step = s.currentStep;
    s.propertyWrites.push_back(w);
    return s.propertyWrites.back();
}

template <typename T>
bool SetNumber(const char* service, void* object, const char* name, T value, bool isDouble) {
    // The shared body of both number services. isDouble says which service is calling and must
    // agree with T, since it decides how the value is stored and which property types accept it.
    return Guard<bool>(service, false, [&](Host::State& s) -> bool {
        const Value v = isDouble ? Value::Double(static_cast<double>(value)) : Value::Integer(static_cast<int64_t>(value));
        // The position is kept instead of the returned reference, because PropertyChanged runs
        // before `accepted` is set and a position stays right even if the list grows meanwhile.
        const size_t write = s.propertyWrites.size();
        NotePropertyWrite(s, service, object, name, v);
        std::string prop, type;
        Entity* e = PropertyTarget(s, service, object, name, &prop, &type);
        if (e == nullptr) return false;
        if (e->memoryBlock && prop == "Size") return false;  // the block's size is the host's to say
        const CType t = CTypeOfDeclared(type);
        const bool numberIsDouble = t == CType::Double || t == CType::Float;
        // No conversion between kinds of number: a double goes to a Double or Float property and
        // an integer to the others, so an integer written to a Double property answers false. Bool
        // and pointer types take neither.
        if (t == CType::Pointer || t == CType::Bool || numberIsDouble != isDouble) return false;
        // The value is stored before PropertyChanged is told, so that whatever reacts to the
        // change sees the new one.
        e->props[prop] = v;
        s.PropertyChanged(e, prop);
        s.propertyWrites[write].accepted = true;
        return true;
    });
}

bool REALSetPropValueInteger(void* object, const char* name, int64_t value) {
    return SetNumber("REALSetPropValueInteger", object, name, value, false);
}

bool REALSetPropValueDouble(void* object, const char* name, double value) {
    return SetNumber("REALSetPropValueDouble", object, name, value, true);
}

bool REALSetPropValueString(void* object, const char* name, void* value) {
    return Guard<bool>("REALSetPropValueString", false, [&](Host::State& s) -> bool {
        Value written;
        // This first look just fills the note, with the text turned into UTF-8 for easy
        // comparison. It makes no complaint about a wrong handle; StringEntity does that below,
        // once the write is on record.
        if (const Entity* str = s.Find(value)) {
            if (str->kind == HandleKind::String) {
                written = Value::String("");
                if (!ConvertText(str->bytes, str->encoding, kEncodingUTF8, &written.text)) written.text = str->bytes;
                written.handle = value;
            }
        }
        const size_t write = s.propertyWrites.size();
        NotePropertyWrite(s, "REALSetPropValueString", object, name, written);
        std::string prop, type;
        Entity* e = PropertyTarget(s, "REALSetPropValueString", object, name, &prop, &type);
        if (e == nullptr || !IsStringType(type)) return false;
        Entity* str = nullptr;
        // A null value is valid and empties the property, while a handle that is not a string ends
        // the call with the old value still in place.
        if (value != nullptr && (str = StringEntity(s, "REALSetPropValueString", value)) == nullptr) return false;
        // the property keeps a reference of its own; the caller's stays the caller's
        s.HostRetain(str);
        // The old value is copied out before it is overwritten and released last. When the same
        // string is stored again, the retain above comes first: a count of 1 goes to 2 and back to
        // 1, where the other order would reach 0 and destroy it.
        Value old = e->props[prop];
        Value v;
        v.kind = str != nullptr ? Value::Kind::String : Value::Kind::Nil;
        v.handle = value;
        e->props[prop] = v;
        if (old.handle != nullptr) s.HostRelease(s.Find(old.handle));
        s.PropertyChanged(e, prop);
        s.propertyWrites[write].accepted = true;
        return true;
    });
}

bool REALGetPropValueInteger(void* object, const char* name, int64_t* out) {
    return Guard<bool>("REALGetPropValueInteger", false, [&](Host::State& s) -> bool {
        std::string prop, type;
        Entity* e = PropertyTarget(s, "REALGetPropValueInteger", object, name, &prop, &type);
        const CType t = CTypeOfDeclared(type);
        // The type must be an integer one; a Bool or floating-point property answers false and
        // `out` is not written.
        if (e == nullptr || t == CType::Pointer || t == CType::Double || t == CType::Float || t == CType::Bool) return false;
        const int64_t v = e->props[prop].integer;
        // A null or unwritable `out` gives false instead of a crash. The full 8 bytes are written
        // even for a property of a smaller integer type, so the plugin must pass a 64-bit
        // variable.
        return out != nullptr && TryWriteMemory(out, &v, sizeof v);
    });
}

bool REALGetPropValueDouble(void* object, const char* name, double* out) {
    return Guard<bool>("REALGetPropValueDouble", false, [&](Host::State& s) -> bool {
        std::string prop, type;
        Entity* e = PropertyTarget(s, "REALGetPropValueDouble", object, name, &prop, &type);
        const CType t = CTypeOfDeclared(type);
        // Float properties are served here too, and their value is also written as an 8-byte
        // double.
        if (e == nullptr || (t != CType::Double && t != CType::Float)) return false;
        const double v = e->props[prop].real;
        return out != nullptr && TryWriteMemory(out, &v, sizeof v);
    });
}

bool REALGetPropValueString(void* object, const char* name, void** out) {
    return Guard<bool>("REALGetPropValueString", false, [&](Host::State& s) -> bool {
        std::string prop, type;
        Entity* e = PropertyTarget(s, "REALGetPropValueString", object, name, &prop, &type);
        if (e == nullptr || !IsStringType(type) || out == nullptr) return false;
        void* handle = e->props[prop].handle;
        // The handle is written before the reference is given. If the write fails, the plugin does
        // not end up owing a reference to a string it was never told about.
        if (!TryWriteMemory(out, &handle, sizeof handle)) return false;
        // the caller receives a reference of its own
        if (handle != nullptr) s.GivePlugin(s.Find(handle));
        return true;
    });
}

// An object property (a host class's type, such as "TimeZone"): the object
// stored, with a reference of its own for the caller; none when it holds none.
bool REALGetPropValueObject(void* object, const char* name, void** out) {
    return Guard<bool>("REALGetPropValueObject", false, [&](Host::State& s) -> bool {
        std::string prop, type;
        Entity* e = PropertyTarget(s, "REALGetPropValueObject", object, name, &prop, &type);
        if (e == nullptr || out == nullptr) return false;
        if (CTypeOfDeclared(type) != CType::Pointer || IsStringType(type) || Lower(type) == "ptr") return false;
        void* handle = e->props[prop].handle;
        if (!TryWriteMemory(out, &handle, sizeof handle)) return false;
        if (handle != nullptr) s.GivePlugin(s.Find(handle));
        return true;
    });
}

struct ServiceRow {
    const char* name;
    void* entry;
};

// Services a host offers only from a version on; the resolver of an older
// host answers none for them, as that host would. Every other service of the
// table below is there at every version.
struct ServiceVersionRow {
    const char* name;
    double since;
};
const ServiceVersionRow kServiceVersions[] = {
    {"REALBuildStringWithEncoding", 2012.0},  // older hosts build a string, then relabel it
};

// The name is made from the function itself, so the text the plugin asks for and the function it
// gets cannot drift apart. Renaming a function therefore renames the service.
#define STANDIN_SERVICE(fn) {#fn, reinterpret_cast<void*>(&fn)}
// Gives three rows for one element kind, for example PluginXyzArrayGetProc, ArrayInsertProc and
// ArraySetProc for a kind Xyz. The last row brings its own comma, which is why the list of kinds
// in the table has none after it.
#define STANDIN_ARRAY_PROCEDURES(kind)                                                   \
    {"Plugin" #kind "ArrayGetProc", reinterpret_cast<void*>(&ArrayGetProc<ElementKind::kind>)},       \
    {"Plugin" #kind "ArrayInsertProc", reinterpret_cast<void*>(&ArrayInsertProc<ElementKind::kind>)}, \
    {"Plugin" #kind "ArraySetProc", reinterpret_cast<void*>(&ArraySetProc<ElementKind::kind>)},

// One row per service the host offers.
const ServiceRow kServices[] = {
    STANDIN_SERVICE(REALGetRBVersion),
    STANDIN_SERVICE(RegisterPluginVersion),
    STANDIN_SERVICE(PluginRegisterClass),
    STANDIN_SERVICE(PluginRegisterClassExtension),
    STANDIN_SERVICE(PluginRegisterModule),
    STANDIN_SERVICE(PluginRegisterMethod),
    STANDIN_SERVICE(PluginRegisterControl),
    STANDIN_SERVICE(PluginRegisterInterface),
    STANDIN_SERVICE(PluginRegisterDBEngine),
    STANDIN_SERVICE(PluginRegisterDBCursor),
    STANDIN_SERVICE(PluginNewInstance),
    STANDIN_SERVICE(REALLockObject),
    STANDIN_SERVICE(REALUnlockObject),
    STANDIN_SERVICE(RuntimeRaiseException),
    STANDIN_SERVICE(REALBuildString),
    STANDIN_SERVICE(REALBuildStringWithEncoding),
    STANDIN_SERVICE(REALLockString),
    STANDIN_SERVICE(REALUnlockString),
    STANDIN_SERVICE(REALGetStringEncoding),
    STANDIN_SERVICE(REALSetStringEncoding),
    STANDIN_SERVICE(REALConvertString),
    STANDIN_SERVICE(RuntimeAddString),
    STANDIN_SERVICE(StringGetCString),
    STANDIN_SERVICE(PluginGetTextData),
    STANDIN_SERVICE(PluginDisposeTextData),
    STANDIN_SERVICE(PluginGetStringData),
    STANDIN_SERVICE(PluginDisposeStringData),
    STANDIN_SERVICE(REALSetPropValueInteger),
    STANDIN_SERVICE(REALSetPropValueDouble),
    STANDIN_SERVICE(REALSetPropValueString),
    STANDIN_SERVICE(REALGetPropValueInteger),
    STANDIN_SERVICE(REALGetPropValueDouble),
    STANDIN_SERVICE(REALGetPropValueString),
    STANDIN_SERVICE(REALGetPropValueObject),
    STANDIN_SERVICE(RuntimeArrayCreateSingleDimBoundedArray),
    STANDIN_SERVICE(RuntimeUBound),
    STANDIN_SERVICE(RuntimeDirectReadObjectArray),
    STANDIN_SERVICE(RuntimeDirectReadStringArray),
    STANDIN_ELEMENT_KINDS(STANDIN_ARRAY_PROCEDURES)
    STANDIN_SERVICE(memoryBlockGetPtr),
    STANDIN_SERVICE(memoryBlockGetSize),
    STANDIN_SERVICE(PtrToMemoryBlock),
    STANDIN_SERVICE(REALpathFromFolderItem),
    STANDIN_SERVICE(REALLoadObjectMethod),
    STANDIN_SERVICE(REALLoadGlobalMethod),
    STANDIN_SERVICE(pluginObjectType),
    STANDIN_SERVICE(RuntimeObjectIsa),
    STANDIN_SERVICE(PluginCallFunctionWithExceptionHandler),
};

#undef STANDIN_ARRAY_PROCEDURES
#undef STANDIN_SERVICE

}  // namespace

void* Resolve(const char* name) noexcept {
    // a look-up is no service call: RequestedNames() has them all
    return Shielded<void*>("resolver", nullptr, [&](Host::State& s) -> void* {
        std::string text, why;
        if (!TryReadText(name, &text, &why)) {
            s.requested.push_back("(unreadable name)");
            s.AddFinding(Finding::Kind::BadCall, "resolver", "asked for a name: " + why);
            return nullptr;
        }
        s.requested.push_back(text);
        if (s.options.missingServices.count(text) != 0) return nullptr;
        if (text == "REALGetRBVersion" && !s.options.hasVersionService) return nullptr;
        if (s.options.version < standin::ServiceFirstVersion(text)) return nullptr;
        for (const ServiceRow& row : kServices)
            if (text == row.name) return row.entry;
        return nullptr;
    });
}

}  // namespace services

double ServiceFirstVersion(const std::string& name) {
    for (const services::ServiceVersionRow& row : services::kServiceVersions)
        if (name == row.name) return row.since;
    return -std::numeric_limits<double>::infinity();
}

}  // namespace standin
