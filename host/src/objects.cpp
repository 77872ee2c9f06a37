// objects.cpp - the host's object model: objects, strings and the reference ledger.
//
// Every handle the plugin sees is an entity with two counts: the references
// the host holds and those the plugin holds. The plugin's count is the
// ledger: it rises when the host hands the plugin a new reference (a built
// string, a new instance, a lock) and falls when the plugin gives one back
// or returns it as a member result. A give-back with nothing held is recorded,
// never applied, so it cannot destroy an object the host still uses.
// An entity whose counts both reach 0 is destroyed (destructors run, held
// property values given back) but its memory stays until the Host goes away.
// Beside the counts, each entity tallies how the plugin came by its
// references (handed over, or locked) and how many it gave back, so that a
// report says which of the plugin's calls are out of balance. Arrays and
// the references their elements hold are in arrays.cpp.
#include <cstdio>
#include <cstring>

#include "host_state.h"

namespace standin {
namespace {

constexpr uint64_t kObjectMagic = 0x5354414E44494E31ull;  // "STANDIN1": marks host objects in memory

Value DefaultFor(const std::string& type) { return Host::NeutralValue(type); }

}  // namespace

const std::vector<HostClassDef>& HostClasses() {
    static const std::vector<HostClassDef> kClasses = {
        {"RuntimeException", nullptr, 0.0, {{"Message", "String"}, {"ErrorNumber", "Integer"}, {"Reason", "String"}}, {}},
        {"IllegalCastException", "RuntimeException", 0.0, {}, {}},
        {"OutOfBoundsException", "RuntimeException", 0.0, {}, {}},
        {"OutOfMemoryException", "RuntimeException", 0.0, {}, {}},
        {"UnsupportedOperationException", "RuntimeException", 0.0, {}, {}},
        {"MemoryBlock", nullptr, 0.0, {{"Size", "Integer"}}, {"Constructor(bytes as Integer)"}},
        {"Date", nullptr, 0.0,
         {{"Year", "Integer"}, {"Month", "Integer"}, {"Day", "Integer"}, {"Hour", "Integer"}, {"Minute", "Integer"},
          {"Second", "Integer"}, {"GMTOffset", "Double"}, {"TotalSeconds", "Double"}},
         {"Constructor()",
          "Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, Minute as Integer, Second as Integer, GMTOffset as Double)",
          "Constructor(Year as Integer, Month as Integer, Day as Integer, hour as Integer, minute as Integer, second as Integer)"}},
        {"DateTime", nullptr, 0.0,
         {{"Year", "Integer"}, {"Month", "Integer"}, {"Day", "Integer"}, {"Hour", "Integer"}, {"Minute", "Integer"},
          {"Second", "Integer"}, {"Nanosecond", "Integer"}, {"SecondsFrom1970", "Double"}, {"Timezone", "TimeZone"}},
         {"Constructor()",
          "Constructor(year As integer, month As integer, day As integer, hour As integer = 0, minute As integer = 0, second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)",
          "Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)"}},
        {"TimeZone", nullptr, 0.0, {{"SecondsFromGMT", "Integer"}, {"Abbreviation", "String"}},
         {"Constructor(gmtOffsetInSeconds As Integer)"}},
        {"FolderItem", nullptr, 0.0, {{"NativePath", "String"}, {"Exists", "Boolean"}}, {}},
        {"Control", nullptr, 0.0, {{"Name", "String"}, {"Handle", "Integer"}}, {}},
        // DesktopControl arrived with the desktop controls of 2021 release 3; an
        // older host has no such class, so an extension of it is a finding there.
        {"DesktopControl", nullptr, 2021.03, {{"Name", "String"}, {"Handle", "Integer"}}, {}},
        {"Picture", nullptr, 0.0, {{"Width", "Integer"}, {"Height", "Integer"}}, {}},
    };
    return kClasses;
}

std::string Entity::Describe() const {
    switch (kind) {
        case HandleKind::String: {
            // only the start is shown: converting all of a long string for
            // every lock and call would make the host slower than the plugin
            const size_t width = EncodingUnitWidth(encoding);
            const size_t shown = bytes.size() > 160 ? 160 / width * width : bytes.size();
            const std::string start = bytes.substr(0, shown);
            std::string utf8;
            if (!ConvertText(start, encoding, kEncodingUTF8, &utf8)) utf8 = start;
            if (utf8.size() > 40 || shown < bytes.size()) utf8 = utf8.substr(0, 40) + "...";
            return "string \"" + utf8 + "\" (" + EncodingName(encoding) + ")";
        }
        case HandleKind::Array: return "array of type " + std::to_string(elementType) + ", upper bound " + std::to_string(upperBound);
        case HandleKind::TextData: return "text data record";
        case HandleKind::StringData: return note.empty() ? "string data record" : "string data record (" + note + ")";
        case HandleKind::Object: break;
    }
    if (memoryBlock) {
        char buf[48];
        if (blockOwned)
            return "object " + className + " of " + std::to_string(blockSize) + (blockSize == 1 ? " byte" : " bytes");
        if (blockAddress == nullptr) return "object " + className + " without bytes";
        std::snprintf(buf, sizeof buf, "%p", blockAddress);
        return "object " + className + " for the address " + buf;
    }
    return "object " + className;
}

Entity* Host::State::Find(void* handle) {
    auto it = entities.find(handle);
    return it == entities.end() ? nullptr : it->second.get();
}

const Entity* Host::State::Find(void* handle) const {
    auto it = entities.find(handle);
    return it == entities.end() ? nullptr : it->second.get();
}

Entity* Host::State::AddEntity(std::unique_ptr<Entity> entity) {
    Entity* e = entity.get();
    if (e->handle == nullptr) {
        if (e->block.empty()) e->block.resize(16);
        e->handle = e->block.data();
    }
    entities[e->handle] = std::move(entity);
    order.push_back(e->handle);
    return e;
}

Entity* Host::State::NewString(const std::string& bytes, uint32_t encoding) {
    auto e = std::make_unique<Entity>();
    e->kind = HandleKind::String;
    e->bytes = bytes;
    e->encoding = encoding;
    e->block.resize(16);  // the handle's own address; the plugin never reads it
    return AddEntity(std::move(e));
}

const HostClassDef* HostClassDefinition(const char* name) {
    if (name == nullptr) return nullptr;
    for (const HostClassDef& c : HostClasses())
        if (std::strcmp(name, c.name) == 0) return &c;
    return nullptr;
}

static bool IsExceptionClassDefinition(const HostClassDef* c) {
    for (int depth = 0; c != nullptr && depth < 16; ++depth, c = HostClassDefinition(c->superName))
        if (std::strcmp(c->name, "RuntimeException") == 0) return true;
    return false;
}

const HostClassDef* Host::State::FindHostClass(const std::string& name) const {
    if (options.missingClasses.count(name) != 0) return nullptr;
    const HostClassDef* c = HostClassDefinition(name.c_str());
    if (c == nullptr || options.version < c->minVersion) return nullptr;
    if (options.noExceptionClasses && IsExceptionClassDefinition(c)) return nullptr;
    return c;
}

bool Host::State::IsExceptionObject(const Entity* e) const {
    if (e == nullptr || e->kind != HandleKind::Object) return false;
    std::string name = e->className;
    if (e->classIndex >= 0) {
        // a registered class counts when its chain ends in a host exception class
        const std::vector<int> chain = ClassChain(e->classIndex);
        name = classes[static_cast<size_t>(chain.front())].superName;
    }
    return IsExceptionClassDefinition(HostClassDefinition(name.c_str()));
}

std::string Host::State::HostPropertyType(const Entity* e, const std::string& name) const {
    // the object exists, so its class did: members come from the definitions,
    // also those inherited from a class the host lacks by name
    if (e->classIndex >= 0) return "";
    for (const HostClassDef* c = HostClassDefinition(e->className.c_str()); c != nullptr;
         c = HostClassDefinition(c->superName))
        for (const auto& p : c->properties)
            if (Lower(p.first) == Lower(name) && HasHostMember(e->className, p.first)) return p.second;
    return "";
}

Entity* Host::State::NewObject(const std::string& className) {
    auto e = std::make_unique<Entity>();
    e->kind = HandleKind::Object;
    e->className = className;
    const int index = ClassIndex(className);
    if (index >= 0) {
        e->classIndex = index;
        e->block.assign(48 + EffectiveDataSize(index), 0);
    } else if (const HostClassDef* c = FindHostClass(className)) {
        e->block.assign(48, 0);
        for (const HostClassDef* k = c; k != nullptr; k = HostClassDefinition(k->superName))
            for (const auto& p : k->properties)
                if (HasHostMember(className, p.first) && e->props.count(p.first) == 0)
                    e->props[p.first] = DefaultFor(p.second);
        // a memory block has no bytes until a constructor gives it some
        e->memoryBlock = className == "MemoryBlock";
    } else {
        return nullptr;
    }
    std::memcpy(e->block.data(), &kObjectMagic, sizeof kObjectMagic);
    Entity* added = AddEntity(std::move(e));
    if (added->classIndex < 0) StartHostObject(added);  // a date stands at the clock's now
    return added;
}

void Host::State::GivePlugin(Entity* e, bool lock) {
    if (e == nullptr) return;
    ++e->pluginRefs;
    ++(lock ? e->locks : e->received);
    e->everHeld = true;
    SyncArrayRefCount(e);
}

void Host::State::NoteLedger(const char* service, void* handle, const std::string& what) {
    ledgerEvents.push_back({service, handle, what, currentStep});
}

void Host::State::HostRetain(Entity* e) {
    if (e == nullptr) return;
    ++e->hostRefs;
    SyncArrayRefCount(e);
}

void Host::State::HostRelease(Entity* e) {
    if (e == nullptr || e->hostRefs <= 0) return;
    --e->hostRefs;
    SyncArrayRefCount(e);
    if (e->hostRefs + e->pluginRefs == 0 && !e->destroyed) Destroy(e);
}

void Host::State::TakeFromPlugin(void* handle, const char* service) {
    if (handle == nullptr) return;  // the empty string and nil are no references
    Entity* e = Find(handle);
    LedgerOverRelease over;
    over.handle = handle;
    over.service = service;
    over.step = currentStep;
    if (e == nullptr) {
        over.what = "a handle the host never gave out";
        overReleases.push_back(over);
        return;
    }
    const bool wantString = std::strcmp(service, "REALUnlockString") == 0;
    if (wantString != (e->kind == HandleKind::String)) {
        AddFinding(Finding::Kind::BadCall, service, "given " + e->Describe());
        return;
    }
    if (e->pluginRefs <= 0) {
        over.what = e->Describe();
        over.everHeld = e->everHeld;
        overReleases.push_back(over);
        return;
    }
    --e->pluginRefs;
    ++e->givenBack;
    SyncArrayRefCount(e);
    if (e->hostRefs + e->pluginRefs == 0 && !e->destroyed) Destroy(e);
}

void Host::State::TransferFromPlugin(void* handle) {
    Entity* e = Find(handle);
    if (e == nullptr) return;
    if (e->pluginRefs > 0) {
        --e->pluginRefs;
        ++e->givenBack;
    } else {
        // returned something it held no reference to: the host's later release would be one too many
        LedgerOverRelease over;
        over.handle = handle;
        over.what = e->Describe();
        over.service = "member result";
        over.everHeld = e->everHeld;
        over.step = currentStep;
        overReleases.push_back(over);
    }
    ++e->hostRefs;
    SyncArrayRefCount(e);
}

void Host::State::Destroy(Entity* e) {
    e->destroyed = true;
    if (e->kind == HandleKind::Object && e->classIndex >= 0) {
        // destructors from the instance's own class up to the root
        std::vector<int> chain = ClassChain(e->classIndex);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            void* dtor = classes[static_cast<size_t>(*it)].destructor;
            if (dtor == nullptr) continue;
            RawValue self;
            self.type = CType::Pointer;
            self.i = reinterpret_cast<int64_t>(e->handle);
            PushStep(classes[static_cast<size_t>(*it)].name + " destructor");
            {
                CaptureScope capture(*this);
                InvokeRaw(dtor, CType::Void, &self, 1, nullptr);
            }
            PopStep();
        }
    }
    for (auto& p : e->props)
        if (p.second.handle != nullptr) HostRelease(Find(p.second.handle));
    e->props.clear();
    if (e->path != nullptr) HostRelease(Find(e->path));
    e->path = nullptr;
    if (e->kind == HandleKind::Array) ReleaseArrayElements(e);
}

bool Host::SetHostProperty(void* handle, const std::string& name, const Value& value) {
    State& s = *state_;
    Entity* e = s.Find(handle);
    if (e == nullptr || e->kind != HandleKind::Object) return false;
    const std::string type = s.HostPropertyType(e, name);
    if (type.empty()) return false;
    std::string prop = name;
    for (auto& p : e->props)
        if (Lower(p.first) == Lower(name)) prop = p.first;
    const CType t = CTypeOfDeclared(type);
    Value v;
    if (t == CType::Double || t == CType::Float) {
        if (value.kind != Value::Kind::Double && value.kind != Value::Kind::Integer) return false;
        v = Value::Double(value.kind == Value::Kind::Integer ? static_cast<double>(value.integer) : value.real);
    } else if (t != CType::Pointer) {
        if (value.kind != Value::Kind::Integer && value.kind != Value::Kind::Boolean) return false;
        v = t == CType::Bool ? Value::Bool(value.kind == Value::Kind::Boolean ? value.boolean : value.integer != 0)
                             : Value::Integer(value.kind == Value::Kind::Boolean ? (value.boolean ? 1 : 0) : value.integer);
    } else {
        // strings and objects: the property keeps a reference of its own; empty text is none
        const bool wantString = IsStringType(type);
        Entity* held = nullptr;
        if (value.kind == Value::Kind::String && wantString) {
            if (value.handle != nullptr) {
                held = s.Find(value.handle);
                if (held == nullptr || held->kind != HandleKind::String) return false;
            } else if (!value.text.empty()) {
                held = s.NewString(value.text, kEncodingUTF8);
            }
        } else if (value.kind == Value::Kind::Object && !wantString) {
            held = s.Find(value.handle);
            if (held == nullptr || held->kind == HandleKind::String) return false;
        } else if (value.kind != Value::Kind::Nil) {
            return false;
        }
        s.HostRetain(held);
        v.kind = held == nullptr ? Value::Kind::Nil : wantString ? Value::Kind::String : Value::Kind::Object;
        v.handle = held != nullptr ? held->handle : nullptr;
    }
    const Value old = e->props[prop];
    e->props[prop] = v;
    if (old.handle != nullptr) s.HostRelease(s.Find(old.handle));
    s.PropertyChanged(e, prop);
    return true;
}

// "1 reference: received 1, locked 1, given back 1", naming only the tallies above 0.
static std::string HeldTally(const LedgerHeld& h) {
    std::string out = std::to_string(h.count) + (h.count == 1 ? " reference" : " references");
    std::string parts;
    const struct { const char* label; int64_t n; } kTallies[] = {
        {"received", h.received}, {"locked", h.locks}, {"given back", h.givenBack}};
    for (const auto& t : kTallies)
        if (t.n > 0) parts += std::string(parts.empty() ? "" : ", ") + t.label + " " + std::to_string(t.n);
    return parts.empty() ? out : out + ": " + parts;
}

std::string LedgerReport::Describe() const {
    std::string out;
    for (const LedgerHeld& h : held) out += "still held: " + h.what + " (" + HeldTally(h) + ")\n";
    for (const LedgerOverRelease& o : overReleases)
        out += std::string(o.everHeld ? "given back once too often: " : "given back without holding: ") + o.what +
               " through " + o.service + (o.step.empty() ? "" : " during " + o.step) + "\n";
    return out;
}

LedgerReport Host::Ledger() const {
    const State& s = *state_;
    LedgerReport report;
    report.overReleases = s.overReleases;
    // references stored in live arrays belong to the arrays
    std::map<void*, int64_t> inArrays;
    for (void* h : s.order) {
        const Entity* a = s.Find(h);
        if (a == nullptr || a->destroyed || a->kind != HandleKind::Array) continue;
        for (void* el : s.ArrayHandles(a))
            if (el != nullptr) ++inArrays[el];
    }
    for (void* h : s.order) {
        const Entity* e = s.Find(h);
        if (e == nullptr) continue;
        int64_t held = e->pluginRefs;
        auto it = inArrays.find(h);
        if (it != inArrays.end()) held -= it->second;
        if (held > 0) report.held.push_back({h, e->Describe(), held, e->received, e->locks, e->givenBack});
        if (held < 0) {
            // the plugin gave back a reference that an array holds: the array points at what may be gone
            LedgerOverRelease over;
            over.handle = h;
            over.what = e->Describe();
            over.service = kArrayHoldsIt;
            over.everHeld = true;
            report.overReleases.push_back(over);
        }
    }
    return report;
}

}  // namespace standin
