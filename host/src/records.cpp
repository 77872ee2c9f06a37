// records.cpp - reading registered records at their bound offsets into the host's model.
//
// The host knows the records only by their layout: little-endian, 64-bit,
// each field at a fixed offset. Every read goes through the memory probe, so a
// record the host cannot read becomes a finding instead of a crash. What a
// record is found to hold is kept raw (version, flags, function addresses) so
// that tests can assert exactly what the host received.
//
// Layouts read here (offsets in bytes):
//   ClassDefinition 240: version 0 (32 bits), name 8, superName 16, dataSize 24,
//     forSystemUse 32, constructor 40, destructor 48, properties 56/64,
//     methods 72/80, constants 144/152, flags 160 (32 bits),
//     sharedProperties 168/176, sharedMethods 184/192
//   PropertyDefinition 96: name 8, type 16, flags 24, getter 32, setter 40,
//     offset 48, enumCount 64, enums 72, attributeCount 80, attributes 88
//   MethodDefinition 48: function 0, setterFunction 8, declaration 16,
//     flags 24, attributeCount 32, attributes 40
//   ConstantDefinition 40: declaration 0, attributeCount 24, attributes 32
//   EventDefinition 32: declaration 0, attributeCount 16, attributes 24
//   AttributeDefinition 16: name 0, value 8
//   ModuleDefinition 216: version 0, name 8, methods 16/24, properties 48/56,
//     enums 80/88, flags 192
//   ControlDefinition: version 0, dataSize 16, flags 24, events 80/88, forSystemUse 104
#include <cstring>

#include "host_state.h"
#include "standin_check.h"

namespace standin {
namespace {

// A getter or setter slot with all 64 bits set is no function address but a mark: the property has
// no accessor of its own and its value lies at a fixed offset in the instance data.
constexpr uint64_t kStandardAccessor = ~0ull;
constexpr uint64_t kMostItems = 100000;       // a count above this is not a table
// This value is written into the plugin's own record by RegisterRecord, at offset 32 of a class
// and at offset 104 of a control.
constexpr uint64_t kForSystemUse = 48;        // where the host keeps plugin data in an instance

// A local copy of one record, so that its fields are picked out without touching the plugin's
// memory again. Load does not compare its size with the 256 bytes here, so a longer layout needs a
// larger buffer; the longest read now is 240. Bytes that were not loaded stay zero.
struct Bytes {
    unsigned char b[256] = {};
    // The copy through memcpy keeps the read valid at any offset, aligned or not. The bytes are
    // taken in the machine's own order, which matches the layouts on a little-endian machine.
    uint64_t U64(size_t off) const { uint64_t v; std::memcpy(&v, b + off, 8); return v; }
    uint32_t U32(size_t off) const { uint32_t v; std::memcpy(&v, b + off, 4); return v; }
    int32_t I32(size_t off) const { int32_t v; std::memcpy(&v, b + off, 4); return v; }
    const void* Ptr(size_t off) const { return reinterpret_cast<const void*>(U64(off)); }
    void* Fn(size_t off) const { return reinterpret_cast<void*>(U64(off)); }
};

class Reader {
public:
    Reader(Host::State& state, std::string where) : s_(state), where_(std::move(where)) {}

    bool ok() const { return ok_; }
    const std::string& where() const { return where_; }
    void SetWhere(const std::string& where) { where_ = where; }

    // A record the host cannot read (or, with `rule`, one it reads and refuses).
    bool Fail(const std::string& message, const char* rule = "record") {
        s_.AddRecordFinding(Finding::Kind::UnreadableRecord, where_, message, member_, rule);
        ok_ = false;
        return false;
    }
    void BadDeclaration(const std::string& message) {
        s_.AddRecordFinding(Finding::Kind::BadDeclaration, where_, message, member_, "parse");
    }
    // The entry of a list being read now has a name (or declaration).
    void Named(const std::string& name) { member_ = label_ + " \"" + name + "\""; }
    // A record read as one entry of its own kind ("method" for a global method).
    void Entry(const std::string& label) { label_ = member_ = label; }
    bool Load(const void* address, size_t size, Bytes* out) {
        if (address == nullptr) return Fail("record address is none");
        if (!TryReadMemory(address, size, out->b)) return Fail("record at an address that cannot be read");
        return true;
    }
    bool Text(const void* address, const char* field, std::string* out) {
        std::string why;
        if (TryReadText(address, out, &why)) return true;
        return Fail(std::string(field) + ": " + why);
    }
    void Version(int32_t version) {
        if (version < 9 || version > 13)
            Fail("version " + std::to_string(version) + " is not an interface level the host knows (9 to 13)", "version");
    }
    // Checks an array field: true with `*count` usable (0 when empty).
    bool Array(const void* address, uint64_t count, const char* field) {
        if (count == 0) return true;
        if (count > kMostItems) return Fail(std::string(field) + ": count " + std::to_string(count) + " is not plausible");
        if (address == nullptr) return Fail(std::string(field) + ": count " + std::to_string(count) + " with no array");
        return true;
    }

    bool Attributes(const void* address, uint64_t count, std::vector<Attribute>* out) {
        if (!Array(address, count, "attributes")) return false;
        // Entries lie 16 bytes apart, a name pointer and then a value pointer. The first bad one
        // ends the read with false; those before it stay in `out`, and List then drops the whole
        // item they belong to.
        for (uint64_t i = 0; i < count; ++i) {
            Bytes a;
            if (!Load(static_cast<const unsigned char*>(address) + 16 * i, 16, &a)) return false;
            Attribute attr;
            if (!Text(a.Ptr(0), "attribute name", &attr.name) || !Text(a.Ptr(8), "attribute value", &attr.value))
                return false;
            out->push_back(attr);
        }
        return true;
    }

    bool Property(const void* address, PropertyModel* p) {
        Bytes r;
        if (!Load(address, 96, &r)) return false;
        if (!Text(r.Ptr(8), "name", &p->name)) return false;
        SetWhere(where_ + " \"" + p->name + "\"");
        Named(p->name);
        if (!Text(r.Ptr(16), "type", &p->type)) return false;
        Declaration check;
        if (!ParseDeclaration("x as " + p->type, &check, nullptr))
            return Fail("type \"" + p->type + "\" is not a type", "parse");
        p->flags = r.U32(24);
        const uint64_t getter = r.U64(32), setter = r.U64(40);
        if (getter == 0) return Fail("getter is none");
        p->standardGetter = getter == kStandardAccessor;
        p->standardSetter = setter == kStandardAccessor;
        p->getter = p->standardGetter ? nullptr : r.Fn(32);
        p->setter = p->standardSetter ? nullptr : r.Fn(40);
        p->offset = r.U64(48);
        const uint64_t enumCount = r.U64(64);
        const void* enums = r.Ptr(72);
        if (!Array(enums, enumCount, "enums")) return false;
        for (uint64_t i = 0; i < enumCount; ++i) {
            Bytes e;
            if (!Load(static_cast<const unsigned char*>(enums) + 8 * i, 8, &e)) return false;
            std::string value;
            if (!Text(e.Ptr(0), "enum value", &value)) return false;
            p->enums.push_back(value);
        }
        return Attributes(r.Ptr(88), r.U64(80), &p->attributes);
    }

    bool Method(const void* address, bool extension, MethodModel* m) {
        Bytes r;
        if (!Load(address, 48, &r)) return false;
        m->function = r.Fn(0);
        m->setterFunction = r.Fn(8);
        if (!Text(r.Ptr(16), "declaration", &m->declarationText)) return false;
        SetWhere(where_ + " \"" + m->declarationText + "\"");
        Named(m->declarationText);
        m->flags = r.U32(24);
        if (m->function == nullptr && !(extension && m->setterFunction != nullptr)) return Fail("function is none");
        if (m->setterFunction != nullptr && !extension) return Fail("setterFunction outside a class extension");
        std::string error;
        if (!ParseDeclaration(m->declarationText, &m->declaration, &error)) {
            m->declaration = Declaration();
            BadDeclaration(error);
        }
        return Attributes(r.Ptr(40), r.U64(32), &m->attributes);
    }

    bool Constant(const void* address, ConstantModel* c) {
        Bytes r;
        if (!Load(address, 40, &r)) return false;
        if (!Text(r.Ptr(0), "declaration", &c->declarationText)) return false;
        SetWhere(where_ + " \"" + c->declarationText + "\"");
        Named(c->declarationText);
        std::string error;
        if (!ParseConstant(c->declarationText, &c->name, &c->type, &c->value, &error)) BadDeclaration(error);
        return Attributes(r.Ptr(32), r.U64(24), &c->attributes);
    }

    template <typename T, typename F>
    bool List(const std::string& base, const char* label, const void* array, uint64_t count, size_t size,
              std::vector<T>* out, F readOne) {
        const std::string saved = where_;
        if (!Array(array, count, label)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            where_ = base + ", " + label + " " + std::to_string(i + 1);
            label_ = label;
            member_ = label_ + " " + std::to_string(i + 1);
            T item;
            const bool good = readOne(static_cast<const unsigned char*>(array) + size * i, &item);
            where_ = saved;
            member_.clear();
            if (!good) { ok_ = false; continue; }  // an unreadable entry is left out; the rest is read
            out->push_back(item);
        }
        return true;
    }

private:
    Host::State& s_;
    std::string where_;
    std::string label_;   // the list being read: "property", "shared method", ...
    std::string member_;  // its entry being read, "" while the record itself is read
    bool ok_ = true;
};

// How many bytes a standard accessor touches at its offset. What is not named here counts as 8,
// which covers pointers and the 64-bit numbers.
size_t StandardSize(const std::string& type) {
    switch (CTypeOfDeclared(type)) {
        case CType::Bool: case CType::Int8: case CType::UInt8: return 1;
        case CType::Int16: case CType::UInt16: return 2;
        case CType::Int32: case CType::UInt32: case CType::Float: return 4;
        default: return 8;
    }
}

// Every record a plugin hands over, for the life of the process: the host
// keeps pointers into registered records until the process ends, and the
// plugin relies on that by never freeing them.
std::vector<const void*>& RecordsKeptForever() {
    // The vector is made on the first call and not deleted, so no destructor runs at process exit
    // and the pointers in it stay reachable until the very end.
    static auto* kept = new std::vector<const void*>;
    return *kept;
}

}  // namespace

void Host::State::RegisterRecord(Registration::Kind kind, const void* record) {
    RecordsKeptForever().push_back(record);
    Registration reg;
    reg.kind = kind;
    reg.record = record;
    registering = static_cast<int>(registrations.size());
    const std::string service = RegistrationServiceName(kind);
    Reader rd(*this, service);
    Bytes r;

    switch (kind) {
        case Registration::Kind::Class:
        case Registration::Kind::ClassExtension: {
            const bool extension = kind == Registration::Kind::ClassExtension;
            if (!rd.Load(record, 240, &r)) break;
            ClassModel c;
            c.record = record;
            c.extension = extension;
            c.version = r.I32(0);
            c.flags = r.U32(160);
            reg.version = c.version;
            reg.flags = c.flags;
            if (!rd.Text(r.Ptr(8), "name", &c.name)) break;
            reg.name = c.name;
            const std::string base = std::string(extension ? "extension " : "class ") + c.name;
            rd.SetWhere(base);
            rd.Version(c.version);
            if (r.Ptr(16) != nullptr && !rd.Text(r.Ptr(16), "superName", &c.superName)) break;
            c.dataSize = r.U64(24);
            c.constructor = r.Fn(40);
            c.destructor = r.Fn(48);
            if (extension) {
                // a class of a later host is named apart from one no host has
                const HostClassDef* def = HostClassDefinition(c.name.c_str());
                const bool later = def != nullptr && options.version < def->minVersion;
                if (FindHostClass(c.name) == nullptr)
                    rd.Fail("extends \"" + c.name + "\", a class this host does not have" +
                                (later ? " (hosts have it from " + VersionText(def->minVersion) + " on)" : ""),
                            later ? "later-version" : "extends");
            } else if (!c.superName.empty() && ClassIndex(c.superName) < 0 && FindHostClass(c.superName) == nullptr) {
                rd.Fail("super class \"" + c.superName + "\" is not known to the host", "super-class");
            }
            auto prop = [&](const void* a, PropertyModel* p) { return rd.Property(a, p); };
            auto method = [&](const void* a, MethodModel* m) { return rd.Method(a, extension, m); };
            auto constant = [&](const void* a, ConstantModel* k) { return rd.Constant(a, k); };
            rd.List(base, "property", r.Ptr(56), r.U64(64), 96, &c.properties, prop);
            rd.List(base, "method", r.Ptr(72), r.U64(80), 48, &c.methods, method);
            rd.List(base, "constant", r.Ptr(144), r.U64(152), 40, &c.constants, constant);
            rd.List(base, "shared property", r.Ptr(168), r.U64(176), 96, &c.sharedProperties, prop);
            rd.List(base, "shared method", r.Ptr(184), r.U64(192), 48, &c.sharedMethods, method);
            // standard accessors must lie inside the instance data the host reserves
            uint64_t dataSize = c.dataSize;
            if (const int parent = ClassIndex(c.superName); parent >= 0 && !extension)
                dataSize = std::max(dataSize, EffectiveDataSize(parent));
            for (const PropertyModel& p : c.properties) {
                if (!p.standardGetter && !p.standardSetter) continue;
                // an offset near 2^64 would wrap past the end of the data: compare without adding
                if (p.offset > dataSize || dataSize - p.offset < StandardSize(p.type))
                    AddRecordFinding(Finding::Kind::UnreadableRecord, base + ", property \"" + p.name + "\"",
                                     "standard accessor at offset " + std::to_string(p.offset) +
                                         " outside the instance data of " + std::to_string(dataSize) + " bytes",
                                     "property \"" + p.name + "\"", "accessor");
            }
            for (const PropertyModel& p : c.sharedProperties)
                if (p.standardGetter || p.standardSetter)
                    AddRecordFinding(Finding::Kind::UnreadableRecord, base + ", shared property \"" + p.name + "\"",
                                     "standard accessor on a shared property: there is no instance data",
                                     "shared property \"" + p.name + "\"", "accessor");
            if (!extension) {
                // the host tells the plugin where an instance keeps its data
                if (!TryWriteMemory(const_cast<unsigned char*>(static_cast<const unsigned char*>(record)) + 32,
                                    &kForSystemUse, 8))
                    rd.Fail("forSystemUse cannot be written: the record is not in writable memory");
            }
            reg.readable = rd.ok();
            reg.index = classes.size();
            classes.push_back(std::move(c));
            break;
        }
        case Registration::Kind::Module: {
            if (!rd.Load(record, 216, &r)) break;
            ModuleModel m;
            m.record = record;
            m.version = r.I32(0);
            m.flags = r.U32(192);
            reg.version = m.version;
            reg.flags = m.flags;
            if (!rd.Text(r.Ptr(8), "name", &m.name)) break;
            reg.name = m.name;
            const std::string base = "module " + m.name;
            rd.SetWhere(base);
            rd.Version(m.version);
            auto prop = [&](const void* a, PropertyModel* p) { return rd.Property(a, p); };
            auto method = [&](const void* a, MethodModel* mm) { return rd.Method(a, false, mm); };
            rd.List(base, "method", r.Ptr(16), r.U64(24), 48, &m.methods, method);
            rd.List(base, "property", r.Ptr(48), r.U64(56), 96, &m.properties, prop);
            m.enumCount = r.U64(88);
            rd.Array(r.Ptr(80), m.enumCount, "enums");
            reg.readable = rd.ok();
            reg.index = modules.size();
            modules.push_back(std::move(m));
            break;
        }
        case Registration::Kind::Method: {
            MethodModel m;
            rd.SetWhere("global method");
            rd.Entry("method");
            if (!rd.Method(record, false, &m)) break;
            reg.name = m.declarationText;
            reg.flags = m.flags;
            reg.readable = rd.ok();
            reg.index = globals.size();
            globals.push_back(std::move(m));
            break;
        }
        case Registration::Kind::Control: {
            if (!rd.Load(record, 112, &r)) break;
            ControlModel c;
            c.record = record;
            c.version = r.I32(0);
            c.dataSize = r.U64(16);
            c.flags = r.U32(24);
            reg.version = c.version;
            reg.flags = c.flags;
            rd.SetWhere("control");
            rd.Version(c.version);
            auto event = [&](const void* a, EventModel* e) {
                Bytes er;
                if (!rd.Load(a, 32, &er)) return false;
                if (!rd.Text(er.Ptr(0), "declaration", &e->declarationText)) return false;
                rd.Named(e->declarationText);
                return rd.Attributes(er.Ptr(24), er.U64(16), &e->attributes);
            };
            rd.List("control", "event", r.Ptr(80), r.U64(88), 32, &c.events, event);
            if (!TryWriteMemory(const_cast<unsigned char*>(static_cast<const unsigned char*>(record)) + 104,
                                &kForSystemUse, 8))
                rd.Fail("forSystemUse cannot be written: the record is not in writable memory");
            reg.readable = rd.ok();
            reg.index = controls.size();
            controls.push_back(std::move(c));
            break;
        }
        case Registration::Kind::Interface: {
            if (!rd.Load(record, 8, &r)) break;
            reg.version = r.I32(0);
            rd.SetWhere("interface");
            rd.Version(reg.version);
            reg.readable = rd.ok();
            break;
        }
        case Registration::Kind::DBEngine:
        case Registration::Kind::DBCursor: {
            // the database records are the host's own format; only their presence is checked
            reg.readable = rd.Load(record, 8, &r);
            break;
        }
    }
    registrations.push_back(reg);
    registering = -1;
}

}  // namespace standin
