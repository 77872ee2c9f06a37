// host.cpp - the Host: current-host switch, start-up, instances and calls of members.
//
// Members are found in the host's model of what was registered and called
// through the call shapes of calls.cpp with the host's convention (see
// standin_host.h). Each call is a step: what the plugin prints and raises
// while it runs is attributed to it.
//
// Choices the host makes where the plugin interface leaves them to it:
//   - an instance getter and setter receive the property's offset field as
//     their intptr_t parameter;
//   - a shared property's getter is `T ()` and its setter `void (T)`, as for a
//     module property;
//   - a standard accessor on a module property is served from host storage;
//   - creating an instance runs the class-level constructors (root first) but
//     not the "Constructor" method; a host program's New would call that next;
//   - all classes of one hierarchy share the plugin data at offset 48, sized by
//     the largest dataSize on the chain (a subclass of dataSize 0 thus uses its
//     parent's fields, and forSystemUse is 48 for every class).
#include <atomic>
#include <cstring>

#include "host_state.h"

namespace standin {
namespace {

// Keeps a stack-like notion of the current host and turns requests made by name into raw calls of
// plugin functions. A request finds its member in the registered models, PrepareArg turns each
// Value into a RawValue, State::Call runs the function inside a step and a capture, and
// ResultValue turns the answer back into a Value. Standard accessors skip the call and read or
// write the instance's block or the module storage. Temporary strings made for arguments live in a
// temps list, which has to be released on the paths that reach the call and on those that give up
// before it.
std::atomic<Host*> gCurrent{nullptr};

// Both name tables are indexed by the number of a Registration::Kind, so their entries must stay
// in that enum's order and a new kind needs a row in each.
const char* kKindNames[] = {"class", "extension", "module", "method", "control", "interface", "dbengine", "dbcursor"};
const char* kServiceNames[] = {"PluginRegisterClass",     "PluginRegisterClassExtension", "PluginRegisterModule",
                               "PluginRegisterMethod",    "PluginRegisterControl",        "PluginRegisterInterface",
                               "PluginRegisterDBEngine",  "PluginRegisterDBCursor"};

// Compares without regard to case. A name with a parenthesis or a space is taken for a whole
// declaration and has to equal the declaration text, spacing included, which lets a caller pick
// one overload. A bare name is compared with the parsed name only, so a declaration that did not
// parse can be reached by its text but not by its name.
bool Matches(const MethodModel& m, const std::string& name) {
    if (name.find('(') != std::string::npos || name.find(' ') != std::string::npos)
        return Lower(m.declarationText) == Lower(name);
    return !m.declaration.name.empty() && Lower(m.declaration.name) == Lower(name);
}

// Picks the overload by argument count alone, the first one winning a tie. Without an exact fit it
// falls back to the first found, and PrepareArgs then fills in or refuses. With overloads of 1 and
// 3 parameters in that order, 2 arguments select the first and are refused; in the reverse order
// the 3-parameter one is called with a neutral third argument.
const MethodModel* Select(const std::vector<const MethodModel*>& found, size_t argc) {
    for (const MethodModel* m : found)
        if (m->declaration.parameters.size() == argc) return m;
    return found.empty() ? nullptr : found.front();
}

// The result points into the list that was passed, so it is good only as long as that vector is
// not changed. Null means no property of that name in any spelling.
const PropertyModel* FindProperty(const std::vector<PropertyModel>& list, const std::string& name) {
    for (const PropertyModel& p : list)
        if (Lower(p.name) == Lower(name)) return &p;
    return nullptr;
}

CallResult NotCalled(const std::string& error) {
    CallResult r;
    r.error = error;
    return r;
}

// The element type code a host array of declared element type `element` is
// created with; -1 where the host has no code to check against.
int32_t ArrayTypeCode(const std::string& element) {
    // Names must be written in lowercase here, because the declared type is lowered before the
    // lookup. A type without a row falls through to 4, the code for object elements, so a new
    // scalar type needs a row of its own, with -1 if it cannot be checked.
    static const struct { const char* name; int32_t code; } kCodes[] = {
        {"boolean", 16}, {"double", 2}, {"int16", 8}, {"int32", 0}, {"int64", 11}, {"int8", 6},
        {"integer", 11}, {"single", 1}, {"string", 3}, {"text", 17}, {"uint16", 7}, {"uint32", 9},
        {"uint64", 10}, {"uint8", 5}, {"color", -1}, {"currency", -1}, {"variant", -1}, {"ptr", -1},
    };
    const std::string t = Lower(element);
    for (const auto& c : kCodes)
        if (t == c.name) return c.code;
    return 4;  // any class: object elements
}

// The number of bytes a standard accessor moves to or from the instance block. It must not exceed
// 8, the size of the buffer in ReadStandard. The default covers the 64-bit integers, Double and
// pointers.
size_t StandardWidth(CType t) {
    switch (t) {
        case CType::Bool: case CType::Int8: case CType::UInt8: return 1;
        case CType::Int16: case CType::UInt16: return 2;
        case CType::Int32: case CType::UInt32: case CType::Float: return 4;
        default: return 8;
    }
}

}  // namespace

// --- Value --------------------------------------------------------------------

Value Value::Bool(bool v) { Value x; x.kind = Kind::Boolean; x.boolean = v; return x; }
Value Value::Integer(int64_t v) { Value x; x.kind = Kind::Integer; x.integer = v; return x; }
Value Value::Double(double v) { Value x; x.kind = Kind::Double; x.real = v; return x; }
// Sets text and no handle; PrepareArg recognises such a value and makes a temporary host string
// for it.
Value Value::String(const std::string& utf8) { Value x; x.kind = Kind::String; x.text = utf8; return x; }
// A null handle becomes Nil, so a Value of kind Object made here has a handle. The handle is only
// copied: no reference is taken, and the caller stays responsible for keeping the entity alive.
Value Value::Object(void* handle) {
    Value x;
    x.kind = handle != nullptr ? Kind::Object : Kind::Nil;
    x.handle = handle;
    return x;
}

std::string Value::ToString() const {
    char buf[64];
    switch (kind) {
        case Kind::Nil: return "nil";
        case Kind::Boolean: return boolean ? "true" : "false";
        case Kind::Integer: return std::to_string(integer);
        case Kind::Double: {
            std::snprintf(buf, sizeof buf, "%.15g", real);
            std::string d = buf;
            // The search covers the decimal point, the e of an exponent and letters found in nan
            // and inf. 3.0 prints as "3" and becomes "3.0", while "1e+20", "inf" and "nan" are
            // left as they are.
            if (d.find_first_of(".eni") == std::string::npos) d += ".0";  // show it is a Double
            return d;
        }
        case Kind::String: return "\"" + text + "\"";
        case Kind::Object: std::snprintf(buf, sizeof buf, "object %p", handle); return buf;
    }
    return "?";
}

// Only the attribute's name counts; a value given with it is not looked at.
bool PropertyModel::Hidden() const {
    for (const Attribute& a : attributes)
        if (Lower(a.name) == "hidden") return true;
    return false;
}

const char* RegistrationServiceName(Registration::Kind kind) { return kServiceNames[static_cast<int>(kind)]; }
const char* RegistrationKindName(Registration::Kind kind) { return kKindNames[static_cast<int>(kind)]; }

std::string Finding::ToString() const {
    // This initial text is the one for UnreadableRecord, whose case below merely leaves the
    // switch.
    const char* k = "record the host cannot read";
    switch (kind) {
        case Kind::UnreadableRecord: break;
        case Kind::BadDeclaration: k = "declaration the host cannot parse"; break;
        case Kind::BadCall: k = "service misused"; break;
        case Kind::Crash: k = "crash"; break;
    }
    return std::string(k) + ": " + where + ": " + message;
}

// --- State helpers ------------------------------------------------------------

void Host::State::AddFinding(Finding::Kind kind, const std::string& where, const std::string& message) {
    // Findings and findingOrigins are parallel lists: entry i of one describes entry i of the
    // other. Whatever adds to or clears one has to do the same to the other, as AddRecordFinding
    // and ClearLogs do.
    findings.push_back({kind, where, message});
    findingOrigins.push_back({registering, "", ""});
}

void Host::State::AddRecordFinding(Finding::Kind kind, const std::string& where, const std::string& message,
                                   const std::string& member, const char* rule) {
    findings.push_back({kind, where, message});
    findingOrigins.push_back({registering, member, rule});
}

// Steps nest, since a plugin function may cause another one to run. The invariant is that
// currentStep equals the top of the stack, or is empty when the stack is, and PopStep restores the
// outer step's name.
void Host::State::PushStep(const std::string& step) {
    steps.push_back(step);
    currentStep = step;
}

void Host::State::PopStep() {
    if (!steps.empty()) steps.pop_back();
    currentStep = steps.empty() ? "" : steps.back();
}

void Host::State::AppendDebugText(const std::string& text) {
    // Text is filed under the outermost step, not under currentStep. If a method "A.Make" causes
    // "B constructor" to run, what that constructor prints is logged for "A.Make", while an
    // exception raised there carries "B constructor".
    std::lock_guard<std::mutex> lock(logMutex);
    debugLog.push_back({steps.empty() ? "" : steps.front(), text});
}

// Exact spelling is tried over the whole list before case is ignored, so classes named "Item" and
// "item" are each found by their own name. Extensions are passed over because they add to a class
// and are not one. An empty name gives -1, which is how a class without a parent ends its chain.
int Host::State::ClassIndex(const std::string& name) const {
    if (name.empty()) return -1;
    for (size_t i = 0; i < classes.size(); ++i)
        if (!classes[i].extension && classes[i].name == name) return static_cast<int>(i);
    for (size_t i = 0; i < classes.size(); ++i)
        if (!classes[i].extension && Lower(classes[i].name) == Lower(name)) return static_cast<int>(i);
    return -1;
}

// Returns indexes with the root first and the class itself last; callers that want the nearest
// declaration walk it backwards. A negative index gives an empty chain, and a parent that is not
// registered ends it without a complaint.
std::vector<int> Host::State::ClassChain(int classIndex) const {
    std::vector<int> chain;
    for (int at = classIndex; at >= 0 && chain.size() < 32;) {
        chain.insert(chain.begin(), at);
        const int parent = ClassIndex(classes[static_cast<size_t>(at)].superName);
        // A class that names itself as its parent would otherwise be listed again and again.
        // Longer loops, such as A to B to A, are cut by the limit of 32 entries in the loop's
        // condition.
        if (parent == at) break;
        at = parent;
    }
    return chain;
}

// Takes the maximum and not the sum: sizes 16, 40 and 0 along a chain give 40. The result is cut
// at 1048576 bytes, so a declared offset may lie beyond the block, which is why ReadStandard and
// WriteStandard compare their range with the block's size.
uint64_t Host::State::EffectiveDataSize(int classIndex) const {
    uint64_t size = 0;
    for (int i : ClassChain(classIndex)) size = std::max(size, classes[static_cast<size_t>(i)].dataSize);
    return size > (1u << 20) ? (1u << 20) : size;  // a wild size is a finding elsewhere, not a huge allocation
}

// An entity of a host class has a negative classIndex and nothing to run. The chain comes root
// first, so a subclass constructor finds the parent's fields already set up; a class without a
// constructor is skipped and leaves no step.
void Host::State::RunConstructors(Entity* e) {
    if (e == nullptr || e->classIndex < 0) return;
    for (int i : ClassChain(e->classIndex)) {
        const ClassModel& c = classes[static_cast<size_t>(i)];
        if (c.constructor == nullptr) continue;
        RawValue self;
        self.type = CType::Pointer;
        self.i = reinterpret_cast<int64_t>(e->handle);
        PushStep(c.name + " constructor");
        {
            // The capture has a block of its own so that it ends before PopStep, while the step
            // its text belongs to is still on the stack.
            CaptureScope capture(*this);
            InvokeRaw(c.constructor, CType::Void, &self, 1, nullptr);
        }
        PopStep();
    }
}

// Converts by the declared type of the parameter, not by the kind of the value. Strings made on
// the way are added to temps with one host reference each, and the caller must release them after
// the function has returned, or when it gives up before the call.
bool Host::State::PrepareArg(const std::string& type, const Value& v, RawValue* out, std::vector<Entity*>* temps,
                             std::string* error) {
    const CType t = CTypeOfDeclared(type);
    out->type = t;
    switch (t) {
        case CType::Void: *error = "a parameter without a type"; return false;
        case CType::Float:
        case CType::Double:
            out->d = v.kind == Value::Kind::Integer ? static_cast<double>(v.integer) : v.real;
            return true;
        case CType::Pointer:
            // Only a string value without a handle needs a new entity. One that has a handle, such
            // as the result of Host::NewString, falls through and is passed as it is, so the
            // plugin sees that very string with its own bytes and encoding.
            if (IsStringType(type) && v.kind == Value::Kind::String && v.handle == nullptr) {
                if (v.text.empty()) { out->i = 0; return true; }  // the empty string is none
                Entity* s = NewString(v.text, kEncodingUTF8);
                HostRetain(s);
                temps->push_back(s);
                out->i = reinterpret_cast<int64_t>(s->handle);
                return true;
            }
            // An Integer given for a pointer parameter is passed as the address itself, which
            // matches ResultValue and ReadStandard handing a "ptr" out as an Integer.
            out->i = v.kind == Value::Kind::Integer ? v.integer : reinterpret_cast<int64_t>(v.handle);
            return true;
        default:
            out->i = v.kind == Value::Kind::Boolean ? (v.boolean ? 1 : 0) : v.integer;
            return true;
    }
}

// Must run while the call's step is still current, because its findings are filed under
// currentStep. For strings, objects and arrays it also takes over the reference the plugin
// returned, so it may be applied only once to a given result and not to a handle that was merely
// looked at.
Value Host::State::ResultValue(const std::string& type, const RawValue& raw) {
    const CType t = CTypeOfDeclared(type);
    switch (t) {
        case CType::Void: return Value::Nil();
        case CType::Bool: return Value::Bool(raw.i != 0);
        case CType::Float:
        case CType::Double: return Value::Double(raw.d);
        case CType::Pointer: break;
        default: return Value::Integer(raw.i);
    }
    void* handle = reinterpret_cast<void*>(raw.i);
    // A "ptr" is a plain address and not a host handle, so it is neither looked up nor counted.
    if (Lower(type) == "ptr") return Value::Integer(raw.i);
    if (IsStringType(type)) {
        Value v = Value::String("");
        if (handle == nullptr) return v;
        Entity* e = Find(handle);
        // A handle that is unknown or belongs to something else is reported and read as the empty
        // string; its bytes are not touched and no reference is moved.
        if (e == nullptr || e->kind != HandleKind::String) {
            AddFinding(Finding::Kind::BadCall, currentStep,
                       e == nullptr ? "returned a handle the host never gave out for a String" : "returned " + e->Describe() + " for a String");
            return v;
        }
        TransferFromPlugin(handle);
        // The text has to be copied before the release below, which may give up the last reference
        // to the string. Bytes that cannot be converted to UTF-8 are kept raw instead of being
        // lost.
        if (!ConvertText(e->bytes, e->encoding, kEncodingUTF8, &v.text)) v.text = e->bytes;
        v.handle = handle;
        HostRelease(e);  // read; the host needs it no longer
        return v;
    }
    if (handle == nullptr) return Value::Nil();
    const Entity* e = Find(handle);
    if (e == nullptr) {
        AddFinding(Finding::Kind::BadCall, currentStep, "returned a handle the host never gave out for " + type);
        return Value::Object(handle);
    }
    // an array type ("CALayerVRX()") wants an array of its element type; any other type no array or string
    const size_t open = type.find('(');
    // For "CALayerVRX()" the part before the parenthesis has no row in the table, so elements of
    // code 4 are expected; "Int32()" expects 0. "Color()" yields -1, and then only the fact that
    // it is an array is checked.
    if (open != std::string::npos) {
        const int32_t code = ArrayTypeCode(type.substr(0, open));
        if (e->kind != HandleKind::Array)
            AddFinding(Finding::Kind::BadCall, currentStep, "returned " + e->Describe() + " for " + type);
        else if (code >= 0 && e->elementType != code)
            AddFinding(Finding::Kind::BadCall, currentStep,
                       "returned " + e->Describe() + " for " + type + ", whose element type code is " + std::to_string(code));
    } else if (e->kind != HandleKind::Object && Lower(type) != "variant") {
        AddFinding(Finding::Kind::BadCall, currentStep, "returned " + e->Describe() + " for " + type);
    }
    // A mismatch above is only reported; the reference is taken over all the same, since the
    // plugin did hand out a known handle. The host now holds it, and the receiver of the Value
    // gives it back with Host::Release.
    TransferFromPlugin(handle);
    return Value::Object(handle);
}

CallResult Host::State::Call(const std::string& step, void* fn, const std::string& resultType, std::vector<RawValue> raw,
                             std::vector<Entity*> temps) {
    CallResult r;
    // The log sizes before the call mark where its own entries start. With 5 debug lines before
    // and 7 after, the result gets entries 5 and 6, including those of calls nested inside this
    // one.
    const size_t lines = debugLog.size(), raised = exceptions.size();
    PushStep(step);
    RawValue out;
    bool called;
    {
        CaptureScope capture(*this);
        called = InvokeRaw(fn, CTypeOfDeclared(resultType), raw.data(), raw.size(), &out);
    }
    // The result is read before PopStep, so that findings name this step, and before the
    // temporaries go, because the plugin may return a string it was given as an argument.
    if (called) r.result = ResultValue(resultType, out);
    r.hasResult = !resultType.empty();
    PopStep();
    // Runs whether or not the function could be called, so a caller that has reached Call must not
    // release the same temporaries again.
    for (Entity* t : temps) HostRelease(t);
    r.called = called;
    if (!called) r.error = fn == nullptr ? "no function" : "too many arguments for a call shape";
    for (size_t i = lines; i < debugLog.size(); ++i) r.debugLines.push_back(debugLog[i].text);
    for (size_t i = raised; i < exceptions.size(); ++i) r.exceptions.push_back(exceptions[i]);
    return r;
}

// Reads a field straight from the instance block without calling the plugin. An Int32 at offset 8
// starts at byte 56 and needs a block of at least 60 bytes; a field that does not fit reads as
// Nil.
Value Host::State::ReadStandard(const Entity* e, const PropertyModel& p) {
    const CType t = CTypeOfDeclared(p.type);
    const size_t width = StandardWidth(t);
    const size_t at = 48 + static_cast<size_t>(p.offset);
    if (at + width > e->block.size()) return Value::Nil();
    unsigned char buf[8] = {};
    // Copying bytes, here and in the cases below, avoids reading through a cast pointer, which
    // would need the field to be aligned and of the right type.
    std::memcpy(buf, e->block.data() + at, width);
    RawValue raw;
    raw.type = t;
    switch (t) {
        case CType::Float: { float f; std::memcpy(&f, buf, 4); raw.d = f; break; }
        case CType::Double: std::memcpy(&raw.d, buf, 8); break;
        case CType::Bool: raw.i = buf[0] != 0; break;
        case CType::Int8: raw.i = static_cast<int8_t>(buf[0]); break;
        case CType::UInt8: raw.i = buf[0]; break;
        case CType::Int16: { int16_t v; std::memcpy(&v, buf, 2); raw.i = v; break; }
        case CType::UInt16: { uint16_t v; std::memcpy(&v, buf, 2); raw.i = v; break; }
        // Going through the exact type extends the sign properly: four bytes of 0xFF give -1 here,
        // but 4294967295 as a UInt32.
        case CType::Int32: { int32_t v; std::memcpy(&v, buf, 4); raw.i = v; break; }
        case CType::UInt32: { uint32_t v; std::memcpy(&v, buf, 4); raw.i = v; break; }
        default: std::memcpy(&raw.i, buf, 8); break;
    }
    // Pointers must not go on to ResultValue, which would treat the stored handle as one the
    // plugin had just given away and take over a reference on every read.
    if (t != CType::Pointer) return ResultValue(p.type, raw);
    // a stored handle belongs to the instance; reading it takes no reference away
    void* handle = reinterpret_cast<void*>(raw.i);
    if (IsStringType(p.type)) {
        Value v = Value::String("");
        if (const Entity* s = Find(handle)) {
            if (!ConvertText(s->bytes, s->encoding, kEncodingUTF8, &v.text)) v.text = s->bytes;
            v.handle = handle;
        }
        return v;
    }
    return Lower(p.type) == "ptr" ? Value::Integer(raw.i) : Value::Object(handle);
}

// The counterpart of ReadStandard, with the same range test; a field that does not fit the block
// is left unwritten. It keeps one reference for each handle stored in a String or object field,
// and a "ptr" field is not counted.
void Host::State::WriteStandard(Entity* e, const PropertyModel& p, const Value& v) {
    const CType t = CTypeOfDeclared(p.type);
    const size_t width = StandardWidth(t);
    const size_t at = 48 + static_cast<size_t>(p.offset);
    if (at + width > e->block.size()) return;
    unsigned char* dst = e->block.data() + at;
    std::vector<Entity*> temps;
    RawValue raw;
    std::string error;
    if (!PrepareArg(p.type, v, &raw, &temps, &error)) return;
    switch (t) {
        case CType::Float: { const float f = static_cast<float>(raw.d); std::memcpy(dst, &f, 4); break; }
        case CType::Double: std::memcpy(dst, &raw.d, 8); break;
        case CType::Pointer: {
            void* old = nullptr;
            std::memcpy(&old, dst, 8);
            void* now = reinterpret_cast<void*>(raw.i);
            // The new handle is retained before the old one is released. In the other order,
            // writing back the handle already stored could drop its last reference and leave the
            // field pointing at a dead entity.
            if (Lower(p.type) != "ptr") HostRetain(Find(now));  // the instance keeps a reference
            std::memcpy(dst, &now, 8);
            if (Lower(p.type) != "ptr") HostRelease(Find(old));
            break;
        }
        // Values too large for the field are cut to its width: 300 is 0x12C, so an 8-bit field
        // receives 0x2C, which is 44.
        default: std::memcpy(dst, &raw.i, width); break;  // little-endian: the low bytes
    }
    // A string made for this write survives the release, because the field took its own reference
    // above.
    for (Entity* tmp : temps) HostRelease(tmp);
}

// --- Host -----------------------------------------------------------------------

Host::Host(const HostOptions& options) : state_(new State) {
    state_->options = options;
    // The exchange makes this host current and remembers the one it displaced in a single step;
    // the destructor needs that pointer to restore it.
    state_->previous = gCurrent.exchange(this);
}

Host::~Host() {
    // hosts nest like scopes: the one made before this one is current again
    Host* self = this;
    // The exchange takes effect only if this host is still the current one. When another has taken
    // its place, that one stays current and this host leaves without changing anything.
    gCurrent.compare_exchange_strong(self, state_->previous);
}

Host* Host::Current() { return gCurrent.load(); }
ResolverFn Host::Resolver() { return &services::Resolve; }
const HostOptions& Host::Options() const { return state_->options; }

void Host::RunEntry(PluginMainFn entry) {
    if (entry == nullptr) return;
    // The switch is not undone when the entry returns: this host stays current until another is
    // made or run, or until it is destroyed. A null entry returns earlier and leaves the current
    // host alone.
    gCurrent.store(this);  // the entry's services reach this host
    state_->PushStep("REALPluginMain");
    {
        CaptureScope capture(*state_);
        entry(Resolver());
    }
    state_->PopStep();
}

const std::vector<std::string>& Host::RequestedNames() const { return state_->requested; }
bool Host::LevelAnnounced() const { return state_->announced; }
int32_t Host::AnnouncedLevel() const { return state_->announcedLevel; }
const std::vector<Registration>& Host::Registrations() const { return state_->registrations; }
const std::vector<ClassModel>& Host::Classes() const { return state_->classes; }
const std::vector<ModuleModel>& Host::Modules() const { return state_->modules; }
const std::vector<MethodModel>& Host::GlobalMethods() const { return state_->globals; }
const std::vector<ControlModel>& Host::Controls() const { return state_->controls; }

// The pointer leads into the classes vector, so registering another class can invalidate it. Look
// the class up again after any code that may register.
const ClassModel* Host::FindClass(const std::string& name) const {
    const int i = state_->ClassIndex(name);
    return i < 0 ? nullptr : &state_->classes[static_cast<size_t>(i)];
}

std::vector<const ClassModel*> Host::ClassChain(const std::string& name) const {
    std::vector<const ClassModel*> out;
    const int i = state_->ClassIndex(name);
    if (i < 0) return out;
    for (int at : state_->ClassChain(i)) out.push_back(&state_->classes[static_cast<size_t>(at)]);
    return out;
}

// Walks from the class up to the root, so a property declared again in a subclass hides the
// parent's one of the same name.
const PropertyModel* Host::FindInstanceProperty(const std::string& className, const std::string& name) const {
    const std::vector<const ClassModel*> chain = ClassChain(className);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (const PropertyModel* p = FindProperty((*it)->properties, name)) return p;
    return nullptr;
}

// The module's name must match in case, unlike a class name in ClassIndex.
const ModuleModel* Host::FindModule(const std::string& name) const {
    for (const ModuleModel& m : state_->modules)
        if (m.name == name) return &m;
    return nullptr;
}

// Several extensions may carry the same name, so all of them are returned, in the order they are
// stored. The name must match in case.
std::vector<const ClassModel*> Host::FindExtensions(const std::string& name) const {
    std::vector<const ClassModel*> out;
    for (const ClassModel& c : state_->classes)
        if (c.extension && c.name == name) out.push_back(&c);
    return out;
}

const std::vector<Finding>& Host::Findings() const { return state_->findings; }

std::vector<Finding> Host::FindingsOf(Finding::Kind kind) const {
    std::vector<Finding> out;
    for (const Finding& f : state_->findings)
        if (f.kind == kind) out.push_back(f);
    return out;
}

const std::vector<RaisedException>& Host::Exceptions() const { return state_->exceptions; }
const std::vector<RaisedException>& Host::CaughtExceptions() const { return state_->caughtExceptions; }
const std::vector<LedgerEvent>& Host::LedgerEvents() const { return state_->ledgerEvents; }

int64_t Host::CallCount(const std::string& name) const {
    // The lock is needed because the counts have a mutex of their own. An exact key wins and is
    // returned alone; only without one are the counts of the matching member keys added up, so a
    // name never called gives 0.
    std::lock_guard<std::mutex> lock(state_->countMutex);
    const auto& counts = state_->callCounts;
    auto it = counts.find(name);
    if (it != counts.end()) return it->second;
    // a host member named by another declaration that matches it
    int64_t total = 0;
    for (const std::string& key : HostMemberKeys(name)) {
        auto k = counts.find(key);
        if (k != counts.end()) total += k->second;
    }
    return total;
}

int64_t Host::CreationsAsked() const { return state_->creationsAsked; }

int64_t Host::TotalCallCount() const {
    std::lock_guard<std::mutex> lock(state_->countMutex);
    int64_t total = 0;
    for (const auto& c : state_->callCounts) total += c.second;
    return total;
}

// Returns a copy made under the lock, so the caller can go through it while counting continues.
std::map<std::string, int64_t> Host::CallCounts() const {
    std::lock_guard<std::mutex> lock(state_->countMutex);
    return state_->callCounts;
}
const std::vector<DebugLine>& Host::DebugLog() const { return state_->debugLog; }
const std::vector<StringCall>& Host::StringCalls() const { return state_->stringCalls; }
const std::vector<HostMemberCall>& Host::MemberCalls() const { return state_->memberCalls; }
const std::vector<PropertyWrite>& Host::PropertyWrites() const { return state_->propertyWrites; }

std::vector<std::string> Host::DebugLines() const {
    std::vector<std::string> out;
    for (const DebugLine& l : state_->debugLog) out.push_back(l.text);
    return out;
}

// Empties what was recorded while running but keeps the models, the registrations, the requested
// names and the live entities. The creationsAsked counter is not reset either. References returned
// earlier by the log accessors stay usable and now show empty lists.
void Host::ClearLogs() {
    state_->debugLog.clear();
    state_->exceptions.clear();
    state_->caughtExceptions.clear();
    state_->findings.clear();
    state_->findingOrigins.clear();
    state_->stringCalls.clear();
    state_->memberCalls.clear();
    state_->propertyWrites.clear();
    state_->ledgerEvents.clear();
    std::lock_guard<std::mutex> lock(state_->countMutex);
    state_->callCounts.clear();
}

// The pointer belongs to the currentStep string and is good only until the next step is pushed or
// popped; copy the text to keep it.
const char* Host::CurrentStep() const { return state_->currentStep.c_str(); }

Value Host::NewInstance(const std::string& className) {
    Entity* e = state_->NewObject(className);
    if (e == nullptr) return Value::Nil();
    // The host's reference comes before the constructors, so that a constructor which retains and
    // releases its own instance cannot bring the count to zero. The caller owns this reference and
    // returns it with Release.
    state_->HostRetain(e);
    state_->RunConstructors(e);
    return Value::Object(e->handle);
}

// The value carries both a handle, with one host reference the caller must release, and a UTF-8
// copy of the text. If the bytes cannot be converted, the copy holds them unchanged.
Value Host::NewString(const std::string& bytes, uint32_t encoding) {
    Entity* e = state_->NewString(bytes, encoding);
    state_->HostRetain(e);
    Value v;
    v.kind = Value::Kind::String;
    if (!ConvertText(bytes, encoding, kEncodingUTF8, &v.text)) v.text = bytes;
    v.handle = e->handle;
    return v;
}

// Gives back one host reference, so it is called once for each Value that came with one, not for
// each copy of it. Values without a handle are ignored.
void Host::Release(const Value& value) {
    if (value.handle != nullptr) state_->HostRelease(state_->Find(value.handle));
}

std::string Host::ClassNameOf(void* handle) const {
    const Entity* e = state_->Find(handle);
    return e != nullptr && (e->kind == HandleKind::Object || e->kind == HandleKind::Array) ? e->className : "";
}

// Either output may be null when it is not wanted. On failure both are left untouched.
bool Host::StringContents(void* handle, std::string* bytes, uint32_t* encoding) const {
    const Entity* e = state_->Find(handle);
    if (e == nullptr || e->kind != HandleKind::String) return false;
    if (bytes != nullptr) *bytes = e->bytes;
    if (encoding != nullptr) *encoding = e->encoding;
    return true;
}

// The address stays valid only while the string entity lives and its bytes are unchanged.
const void* Host::StringBytesAddress(void* handle) const {
    const Entity* e = state_->Find(handle);
    return e != nullptr && e->kind == HandleKind::String ? e->bytes.c_str() : nullptr;
}

// Plugin fields start 48 bytes into the block. A block of exactly 48 bytes gives a non-null
// pointer past its end, with no data behind it to read or write.
void* Host::InstanceData(void* handle) const {
    Entity* e = state_->Find(handle);
    if (e == nullptr || e->kind != HandleKind::Object || e->block.size() < 48) return nullptr;
    return e->block.data() + 48;
}

Value Host::HostProperty(void* handle, const std::string& name) const {
    const Entity* e = state_->Find(handle);
    if (e == nullptr) return Value::Nil();
    for (const auto& p : e->props) {
        if (Lower(p.first) != Lower(name)) continue;
        Value v = p.second;
        // A string property may have been stored with a handle and an empty text, as a folder
        // item's "NativePath" is, so the text is read afresh from the string entity. Only the
        // returned copy gets it.
        if (v.kind == Value::Kind::String && v.handle != nullptr)
            if (const Entity* s = state_->Find(v.handle))
                if (!ConvertText(s->bytes, s->encoding, kEncodingUTF8, &v.text)) v.text = s->bytes;
        return v;
    }
    return Value::Nil();
}

// Adds the references of both sides. An unknown handle gives -1, which sets it apart from a known
// entity with a count of 0.
int64_t Host::RefCount(void* handle) const {
    const Entity* e = state_->Find(handle);
    return e == nullptr ? -1 : e->hostRefs + e->pluginRefs;
}

Value Host::NeutralValue(const std::string& type) {
    // Strings are tested first because their C type is a pointer, and the switch would turn them
    // into Nil instead of the empty string.
    if (IsStringType(type)) return Value::String("");
    switch (CTypeOfDeclared(type)) {
        case CType::Bool: return Value::Bool(false);
        case CType::Float:
        case CType::Double: return Value::Double(0.0);
        case CType::Pointer:
        case CType::Void: return Value::Nil();
        default: return Value::Integer(0);
    }
}

// --- calling members --------------------------------------------------------------

namespace {

// Arguments by the declared parameters; missing trailing arguments take the
// neutral value of their type.
bool PrepareArgs(Host::State& s, const MethodModel& m, const std::vector<Value>& args, size_t skip,
                 std::vector<RawValue>* raw, std::vector<Entity*>* temps, std::string* error) {
    if (m.declaration.name.empty()) {
        *error = "its declaration \"" + m.declarationText + "\" did not parse";
        return false;
    }
    const auto& params = m.declaration.parameters;
    // The skipped parameters are added to the arguments instead of being subtracted from the
    // parameter count, since these sizes are unsigned and a subtraction could wrap around.
    if (args.size() + skip > params.size()) {
        *error = "given " + std::to_string(args.size()) + " arguments for " + std::to_string(params.size() - skip);
        return false;
    }
    for (size_t i = skip; i < params.size(); ++i) {
        // With 2 arguments for 3 parameters, the last being a Double, the third pass supplies 0.0.
        // A failure further on leaves the strings already made in temps for the caller to release.
        const Value v = i - skip < args.size() ? args[i - skip] : Host::NeutralValue(params[i].type);
        RawValue r;
        if (!s.PrepareArg(params[i].type, v, &r, temps, error)) return false;
        raw->push_back(r);
    }
    return true;
}

RawValue PointerArg(void* p) {
    RawValue r;
    r.type = CType::Pointer;
    r.i = reinterpret_cast<int64_t>(p);
    return r;
}

}  // namespace

// The property `name` of an instance's class or of its parents (the class's
// own first), with the class that declares it; {nullptr, nullptr} when none.
static std::pair<const ClassModel*, const PropertyModel*> FindOnChain(Host::State& s, const Entity& e,
                                                                      const std::string& name) {
    std::vector<int> chain = s.ClassChain(e.classIndex);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const ClassModel& c = s.classes[static_cast<size_t>(*it)];
        if (const PropertyModel* p = FindProperty(c.properties, name)) return {&c, p};
    }
    return {nullptr, nullptr};
}

// Passes the offset as registered, without the 48 bytes that ReadStandard adds, so one getter or
// setter can serve several properties and tell them apart by it.
static RawValue OffsetArg(const PropertyModel& p) {
    RawValue r;
    r.type = CType::Int64;
    r.i = static_cast<int64_t>(p.offset);
    return r;
}

CallResult Host::GetProperty(const Value& instance, const std::string& name) {
    State& s = *state_;
    Entity* e = s.Find(instance.handle);
    if (e == nullptr || e->classIndex < 0) return NotCalled("not an instance of a registered class");
    const auto [c, p] = FindOnChain(s, *e, name);
    if (p == nullptr) return NotCalled("no property \"" + name + "\"");
    // A standard getter involves no plugin code, so there is no step and the result has no debug
    // lines or exceptions.
    if (p->standardGetter) {
        CallResult r;
        r.called = true;
        r.hasResult = true;
        r.result = s.ReadStandard(e, *p);
        return r;
    }
    return s.Call(c->name + "." + p->name + " get", p->getter, p->type, {PointerArg(instance.handle), OffsetArg(*p)},
                  {});
}

CallResult Host::SetProperty(const Value& instance, const std::string& name, const Value& value) {
    State& s = *state_;
    Entity* e = s.Find(instance.handle);
    if (e == nullptr || e->classIndex < 0) return NotCalled("not an instance of a registered class");
    const auto [c, p] = FindOnChain(s, *e, name);
    if (p == nullptr) return NotCalled("no property \"" + name + "\"");
    if (!p->Writable()) return NotCalled("property \"" + p->name + "\" is read-only");
    if (p->standardSetter) {
        s.WriteStandard(e, *p, value);
        CallResult r;
        r.called = true;
        return r;
    }
    // The order is fixed by the setter's shape: instance, offset, then the value appended below.
    std::vector<RawValue> raw = {PointerArg(instance.handle), OffsetArg(*p)};
    std::vector<Entity*> temps;
    RawValue v;
    std::string error;
    if (!s.PrepareArg(p->type, value, &v, &temps, &error)) return NotCalled(error);
    raw.push_back(v);
    return s.Call(c->name + "." + p->name + " set", p->setter, "", raw, temps);
}

CallResult Host::CallMethod(const Value& instance, const std::string& name, const std::vector<Value>& args) {
    State& s = *state_;
    Entity* e = s.Find(instance.handle);
    if (e == nullptr || e->classIndex < 0) return NotCalled("not an instance of a registered class");
    std::vector<int> chain = s.ClassChain(e->classIndex);
    // The nearest class with any method of that name decides, and the parents are not searched for
    // a better fit. If a subclass has a 1-parameter overload and its parent a 2-parameter one, a
    // call with 2 arguments is refused.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::vector<const MethodModel*> found;
        for (const MethodModel& m : s.classes[static_cast<size_t>(*it)].methods)
            if (Matches(m, name)) found.push_back(&m);
        if (const MethodModel* m = Select(found, args.size())) return CallMethod(instance, *m, args);
    }
    return NotCalled("no method \"" + name + "\"");
}

// Calls `method` with `target` as its first argument; `owner` names the call's step.
static CallResult CallOnObject(Host::State& s, const Value& target, const std::string& owner,
                               const MethodModel& method, const std::vector<Value>& args, const char* notObject) {
    // Requires an object but not one of a registered class, so extension methods can run on
    // instances of the host's own classes. Strings and arrays are turned away.
    Entity* e = s.Find(target.handle);
    if (e == nullptr || e->kind != HandleKind::Object) return NotCalled(notObject);
    std::vector<RawValue> raw = {PointerArg(target.handle)};
    std::vector<Entity*> temps;
    std::string error;
    // If preparation fails, Call is not reached and the temporaries have to be released here;
    // after success Call releases them.
    if (!PrepareArgs(s, method, args, 0, &raw, &temps, &error)) {
        for (Entity* t : temps) s.HostRelease(t);
        return NotCalled(error);
    }
    // Without an owner the step is named after the instance's actual class, even when the method
    // was declared by a parent.
    return s.Call((owner.empty() ? e->className : owner) + "." + method.declaration.name, method.function,
                  method.declaration.resultType, raw, temps);
}

// Does not check that the method belongs to the instance's class; the caller must pass one taken
// from that class's chain.
CallResult Host::CallMethod(const Value& instance, const MethodModel& method, const std::vector<Value>& args) {
    return CallOnObject(*state_, instance, "", method, args, "not an instance");
}

CallResult Host::CallSharedMethod(const std::string& className, const std::string& name,
                                  const std::vector<Value>& args) {
    // Only this class's own shared methods are searched; those of its parents are not.
    const ClassModel* c = FindClass(className);
    if (c == nullptr) return NotCalled("no class \"" + className + "\"");
    std::vector<const MethodModel*> found;
    for (const MethodModel& m : c->sharedMethods)
        if (Matches(m, name)) found.push_back(&m);
    const MethodModel* m = Select(found, args.size());
    if (m == nullptr) return NotCalled("no shared method \"" + name + "\"");
    return CallSharedMethod(*c, *m, args);
}

namespace {

// A method with no instance, of a class (shared) or a module, named for the
// log by its owner.
CallResult CallFreeMethod(Host::State& s, const std::string& owner, const MethodModel& method,
                          const std::vector<Value>& args) {
    std::vector<RawValue> raw;
    std::vector<Entity*> temps;
    std::string error;
    if (!PrepareArgs(s, method, args, 0, &raw, &temps, &error)) {
        for (Entity* t : temps) s.HostRelease(t);
        return NotCalled(error);
    }
    return s.Call(owner + "." + method.declaration.name, method.function, method.declaration.resultType, raw, temps);
}

}  // namespace

CallResult Host::CallSharedMethod(const ClassModel& cls, const MethodModel& method, const std::vector<Value>& args) {
    return CallFreeMethod(*state_, cls.name, method, args);
}

namespace {

CallResult GetFreeProperty(Host::State& s, const std::string& owner, const PropertyModel* p) {
    if (p->standardGetter) {
        CallResult r;
        r.called = true;
        r.hasResult = true;
        // The key uses the name as declared, so reads and writes in any spelling meet at the same
        // entry. A property not yet written reads as the neutral value of its type.
        auto it = s.moduleStorage.find(owner + "." + p->name);
        r.result = it != s.moduleStorage.end() ? it->second : Host::NeutralValue(p->type);
        return r;
    }
    return s.Call(owner + "." + p->name + " get", p->getter, p->type, {}, {});
}

CallResult SetFreeProperty(Host::State& s, const std::string& owner, const PropertyModel* p, const Value& value) {
    if (!p->Writable()) return NotCalled("property \"" + p->name + "\" is read-only");
    if (p->standardSetter) {
        // The value is stored as given, without conversion to the declared type, and
        // GetFreeProperty returns it in the same form.
        s.moduleStorage[owner + "." + p->name] = value;
        CallResult r;
        r.called = true;
        return r;
    }
    std::vector<Entity*> temps;
    RawValue v;
    std::string error;
    if (!s.PrepareArg(p->type, value, &v, &temps, &error)) return NotCalled(error);
    return s.Call(owner + "." + p->name + " set", p->setter, "", {v}, temps);
}

}  // namespace

CallResult Host::GetSharedProperty(const ClassModel& cls, const std::string& name) {
    const PropertyModel* p = FindProperty(cls.sharedProperties, name);
    if (p == nullptr) return NotCalled("no shared property \"" + name + "\"");
    return GetFreeProperty(*state_, cls.name, p);
}

CallResult Host::SetSharedProperty(const ClassModel& cls, const std::string& name, const Value& value) {
    const PropertyModel* p = FindProperty(cls.sharedProperties, name);
    if (p == nullptr) return NotCalled("no shared property \"" + name + "\"");
    return SetFreeProperty(*state_, cls.name, p, value);
}

CallResult Host::CallModuleMethod(const ModuleModel& module, const std::string& name, const std::vector<Value>& args) {
    std::vector<const MethodModel*> found;
    for (const MethodModel& m : module.methods)
        if (Matches(m, name)) found.push_back(&m);
    const MethodModel* m = Select(found, args.size());
    if (m == nullptr) return NotCalled("no method \"" + name + "\" in module " + module.name);
    return CallModuleMethod(module, *m, args);
}

CallResult Host::CallModuleMethod(const ModuleModel& module, const MethodModel& method, const std::vector<Value>& args) {
    return CallFreeMethod(*state_, module.name, method, args);
}

CallResult Host::GetModuleProperty(const ModuleModel& module, const std::string& name) {
    const PropertyModel* p = FindProperty(module.properties, name);
    if (p == nullptr) return NotCalled("no property \"" + name + "\" in module " + module.name);
    return GetFreeProperty(*state_, module.name, p);
}

CallResult Host::SetModuleProperty(const ModuleModel& module, const std::string& name, const Value& value) {
    const PropertyModel* p = FindProperty(module.properties, name);
    if (p == nullptr) return NotCalled("no property \"" + name + "\" in module " + module.name);
    return SetFreeProperty(*state_, module.name, p, value);
}

CallResult Host::CallExtensionMethod(const Value& target, const ClassModel& extension, const MethodModel& method,
                                     const std::vector<Value>& args) {
    // The step carries the extension's name, not that of the target's class. Whether the target is
    // of the extended class is not checked here; it only has to be an object.
    return CallOnObject(*state_, target, extension.name, method, args, "not an object");
}

}  // namespace standin
