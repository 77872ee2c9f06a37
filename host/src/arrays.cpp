// arrays.cpp - host arrays: their layout in memory, the array services and the element procedures.
//
// An array is an entity whose block is the array object the plugin reads at
// fixed offsets (see ArrayLayout in standin_host.h) and whose elements lie in
// a storage of exactly the bytes they take. The host keeps the elements where
// it knows them whatever the layout shows, so the services and element
// functions work alike in every layout and on every host generation; only the
// fields the plugin reads for itself differ.
//
// Element procedures answer, per array, the element function of their kind
// (a plain function per kind and operation, dispatching to the current host
// like every service). The table of kinds below says which arrays each kind
// serves and in which C type its values pass.
//
// References: a string or object element holds one reference that belongs to
// the array (Host::State::ArrayTake and ArrayDrop). The array's reference on a
// new value is taken before the one on the value it replaces is given back.
//
// Rules for what the plugin gets wrong (each a finding; nothing is done, and a
// read answers 0 or none):
//   - none, or a handle that is no array, given to a procedure, an element
//     function or a read service;
//   - an element function given an array of a kind it does not serve (a
//     function kept from another array's procedure);
//   - an index outside 0 to the upper bound for get, set and the two reads;
//   - a value that is no string for String and Text elements, or no object
//     for object elements; a handle whose last reference is gone;
//   - a type code the host does not know, an upper bound below -1.
// An insert outside 0 to the upper bound + 1 is a host program's fault: the
// host raises "OutOfBoundsException", as it would in the running program.
#include <cstring>
#include <type_traits>

#include "services.h"

namespace standin {
namespace {

using services::ElementKind;

// Arrays larger than this are more than the host has room for: none, as from a host out of memory.
constexpr int64_t kMaxElementBytes = int64_t{256} << 20;

bool IsHandleCode(int32_t code) { return code == kArrayString || code == kArrayText || code == kArrayObject; }
bool IsStringCode(int32_t code) { return code == kArrayString || code == kArrayText; }

// --- layout -------------------------------------------------------------------

template <typename T>
void Put(unsigned char* block, size_t at, T value) {
    std::memcpy(block + at, &value, sizeof value);
}

template <typename T>
T Get(const unsigned char* block, size_t at) {
    T value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
}

constexpr size_t kArrayBlockBytes = 128;  // the plugin reads up to 88; Foreign keeps its fields at 96

// Writes the fields of `e` as its layout places them.
void WriteFields(const HostOptions& options, Entity* e) {
    unsigned char* b = e->block.data();
    std::memset(b + 16, 0, kArrayBlockBytes - 16);
    const int64_t refs = e->hostRefs + e->pluginRefs + (e->layout == ArrayLayout::RefCountOff ? 1 : 0);
    void* shown = e->elements;
    if (e->layout == ArrayLayout::NoStorage) shown = nullptr;
    if (e->layout == ArrayLayout::StaleStorage) shown = e->staleElements;
    const int64_t dims = e->layout == ArrayLayout::DimensionsNotOne ? 2 : 1;
    const int32_t boundField = static_cast<int32_t>(e->upperBound + (e->layout == ArrayLayout::UpperBoundOff ? 1 : 0));
    if (e->layout == ArrayLayout::Foreign) {
        Put<int64_t>(b, 96, refs);
        Put<void*>(b, 104, shown);
        Put<int32_t>(b, 112, static_cast<int32_t>(dims));
        Put<int32_t>(b, 116, boundField);
        return;
    }
    bool from2021 = options.version >= 2021.0;
    if (e->layout == ArrayLayout::OtherGeneration) from2021 = !from2021;
    Put<int64_t>(b, 24, refs);
    Put<void*>(b, 56, shown);
    if (from2021) {
        Put<int64_t>(b, 64, dims);
        Put<int64_t>(b, 72, e->upperBound);
        Put<int32_t>(b, 84, boundField);
    } else {
        Put<int32_t>(b, 64, static_cast<int32_t>(dims));
        Put<int32_t>(b, 68, static_cast<int32_t>(e->upperBound));
        Put<int32_t>(b, 76, boundField);
    }
}

unsigned char* Slot(const Entity* e, int64_t index) { return e->elements + index * e->stride; }

void* HandleAt(const Entity* e, int64_t index) { return Get<void*>(Slot(e, index), 0); }

// Fresh zero-filled storage for `count` elements, kept until the Host goes away.
unsigned char* NewStorage(Entity* e, int64_t count) {
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(count * e->stride)]());
    unsigned char* at = bytes.get();
    e->elementAllocations.push_back(std::move(bytes));
    return at;
}

// --- element kinds --------------------------------------------------------------

template <ElementKind K> struct Kind;
#define STANDIN_KIND(kind, type, code, alsoCode)               \
    template <> struct Kind<ElementKind::kind> {                \
        using T = type;                                         \
        static constexpr const char* kName = #kind;             \
        static bool Serves(int32_t c) { return c == (code) || c == (alsoCode); } \
    };
// kind, the C type of its values, the arrays it serves (-1: no second one)
STANDIN_KIND(Boolean, uint8_t, kArrayBoolean, -1)
STANDIN_KIND(Color, uint32_t, kArrayColor, -1)
STANDIN_KIND(Currency, int64_t, kArrayCurrency, -1)
STANDIN_KIND(Double, double, kArrayDouble, -1)
STANDIN_KIND(Int16, int16_t, kArrayInt16, -1)
STANDIN_KIND(Int32, int32_t, kArrayInt32, -1)
STANDIN_KIND(Int64, int64_t, kArrayInt64, -1)
STANDIN_KIND(Int8, int8_t, kArrayInt8, kArrayBoolean)
STANDIN_KIND(Integer, int64_t, kArrayInt64, -1)
STANDIN_KIND(Object, void*, kArrayObject, -1)
STANDIN_KIND(Single, float, kArraySingle, -1)
STANDIN_KIND(String, void*, kArrayString, -1)
STANDIN_KIND(Text, void*, kArrayText, -1)
STANDIN_KIND(UInt16, uint16_t, kArrayUInt16, -1)
STANDIN_KIND(UInt32, uint32_t, kArrayUInt32, -1)
STANDIN_KIND(UInt64, uint64_t, kArrayUInt64, -1)
STANDIN_KIND(UInt8, uint8_t, kArrayUInt8, -1)
STANDIN_KIND(UInteger, uint64_t, kArrayUInt64, -1)
#undef STANDIN_KIND

enum Operation { kGet, kInsert, kSet };

// The names calls are counted and findings are reported under: the procedure,
// and its element function ("PluginDoubleArraySetProc function").
template <ElementKind K>
const char* Name(Operation op, bool function) {
    static const std::string kNames[2][3] = {
        {std::string("Plugin") + Kind<K>::kName + "ArrayGetProc", std::string("Plugin") + Kind<K>::kName + "ArrayInsertProc",
         std::string("Plugin") + Kind<K>::kName + "ArraySetProc"},
        {std::string("Plugin") + Kind<K>::kName + "ArrayGetProc function",
         std::string("Plugin") + Kind<K>::kName + "ArrayInsertProc function",
         std::string("Plugin") + Kind<K>::kName + "ArraySetProc function"}};
    return kNames[function ? 1 : 0][op].c_str();
}

// The array behind `handle`, or none with a finding.
Entity* ArrayEntity(Host::State& s, const char* where, void* handle) {
    if (handle == nullptr) {
        s.AddFinding(Finding::Kind::BadCall, where, "given no array");
        return nullptr;
    }
    Entity* e = s.Find(handle);
    if (e == nullptr || e->kind != HandleKind::Array) {
        s.AddFinding(Finding::Kind::BadCall, where, e == nullptr ? "given a handle the host never gave out"
                                                                 : "given " + e->Describe() + " for an array");
        return nullptr;
    }
    return e;
}

bool InRange(Host::State& s, const char* where, const Entity* e, int64_t index) {
    if (index >= 0 && index <= e->upperBound) return true;
    s.AddFinding(Finding::Kind::BadCall, where,
                 "index " + std::to_string(index) + " outside 0 to " + std::to_string(e->upperBound) + " of " + e->Describe());
    return false;
}

// The array an element function of kind K may work on, or none with a finding.
template <ElementKind K>
Entity* ServedArray(Host::State& s, const char* where, void* handle) {
    Entity* e = ArrayEntity(s, where, handle);
    if (e == nullptr) return nullptr;
    if (Kind<K>::Serves(e->elementType)) return e;
    s.AddFinding(Finding::Kind::BadCall, where, "given " + e->Describe() + ", which it does not serve");
    return nullptr;
}

// True when `handle` may be stored into an array of type `code` (none may always).
bool StorableHandle(Host::State& s, const char* where, int32_t code, void* handle) {
    if (handle == nullptr) return true;
    const Entity* v = s.Find(handle);
    const bool wantString = IsStringCode(code);
    std::string why;
    if (v == nullptr) why = "given a handle the host never gave out";
    else if (wantString && v->kind != HandleKind::String) why = "given " + v->Describe() + " for a string element";
    else if (!wantString && v->kind != HandleKind::Object && v->kind != HandleKind::Array)
        why = "given " + v->Describe() + " for an object element";
    else if (v->destroyed) why = "given " + v->Describe() + " after its last reference was given back";
    if (why.empty()) return true;
    s.AddFinding(Finding::Kind::BadCall, where, why);
    return false;
}

// Room for one more element at `index` (0 to the upper bound + 1), zero-filled.
void OpenSlot(Host::State& s, Entity* e, int64_t index) {
    const int64_t count = e->upperBound + 1;
    unsigned char* grown = NewStorage(e, count + 1);
    std::memcpy(grown, e->elements, static_cast<size_t>(index * e->stride));
    std::memcpy(grown + (index + 1) * e->stride, Slot(e, index), static_cast<size_t>((count - index) * e->stride));
    e->elements = grown;
    ++e->upperBound;
    WriteFields(s.options, e);
}

// --- element functions ----------------------------------------------------------

template <ElementKind K>
typename Kind<K>::T ElementGet(void* array, int64_t index) {
    using T = typename Kind<K>::T;
    const char* where = Name<K>(kGet, true);
    return services::Guard<T>(where, T{}, [&](Host::State& s) -> T {
        Entity* e = ServedArray<K>(s, where, array);
        if (e == nullptr || !InRange(s, where, e, index)) return T{};
        const T value = Get<T>(Slot(e, index), 0);
        if constexpr (std::is_pointer<T>::value) {
            // the caller receives a reference of its own
            if (value != nullptr) s.GivePlugin(s.Find(value));
        }
        return value;
    });
}

template <ElementKind K>
void ElementInsert(void* array, int64_t index, typename Kind<K>::T value) {
    using T = typename Kind<K>::T;
    const char* where = Name<K>(kInsert, true);
    services::GuardVoid(where, [&](Host::State& s) {
        Entity* e = ServedArray<K>(s, where, array);
        if (e == nullptr) return;
        if (index < 0 || index > e->upperBound + 1) {
            s.RaiseHostException("OutOfBoundsException", "Index " + std::to_string(index) + " is outside 0 to " +
                                                             std::to_string(e->upperBound + 1) + " for an insert.");
            return;
        }
        if constexpr (std::is_pointer<T>::value) {
            if (!StorableHandle(s, where, e->elementType, value)) return;
            s.ArrayTake(s.Find(value));
        }
        OpenSlot(s, e, index);
        Put<T>(Slot(e, index), 0, value);
    });
}

template <ElementKind K>
void ElementSet(void* array, typename Kind<K>::T value, int64_t index) {
    using T = typename Kind<K>::T;
    const char* where = Name<K>(kSet, true);
    services::GuardVoid(where, [&](Host::State& s) {
        Entity* e = ServedArray<K>(s, where, array);
        if (e == nullptr || !InRange(s, where, e, index)) return;
        if constexpr (std::is_pointer<T>::value) {
            if (!StorableHandle(s, where, e->elementType, value)) return;
            void* old = HandleAt(e, index);
            s.ArrayTake(s.Find(value));  // first the new, so that a handle stored over itself stays alive
            Put<T>(Slot(e, index), 0, value);
            s.ArrayDrop(old);
        } else {
            Put<T>(Slot(e, index), 0, value);
        }
    });
}

template <ElementKind K>
void* Procedure(void* array, Operation op, void* function) {
    const char* name = Name<K>(op, false);
    return services::Guard<void*>(name, nullptr, [&](Host::State& s) -> void* {
        Entity* e = ArrayEntity(s, name, array);
        if (e == nullptr) return nullptr;
        return Kind<K>::Serves(e->elementType) ? function : nullptr;
    });
}

// --- host-side values -----------------------------------------------------------

Value ReadElement(const Host::State& s, const Entity* e, int64_t index) {
    const unsigned char* at = Slot(e, index);
    switch (e->elementType) {
        case kArrayBoolean: return Value::Bool(at[0] != 0);
        case kArrayInt8: return Value::Integer(Get<int8_t>(at, 0));
        case kArrayUInt8: return Value::Integer(Get<uint8_t>(at, 0));
        case kArrayInt16: return Value::Integer(Get<int16_t>(at, 0));
        case kArrayUInt16: return Value::Integer(Get<uint16_t>(at, 0));
        case kArrayInt32: return Value::Integer(Get<int32_t>(at, 0));
        case kArrayUInt32:
        case kArrayColor: return Value::Integer(Get<uint32_t>(at, 0));
        case kArraySingle: return Value::Double(Get<float>(at, 0));
        case kArrayDouble: return Value::Double(Get<double>(at, 0));
        case kArrayString:
        case kArrayText: {
            Value v = Value::String("");
            if (const Entity* str = s.Find(HandleAt(e, index))) {
                if (!ConvertText(str->bytes, str->encoding, kEncodingUTF8, &v.text)) v.text = str->bytes;
                v.handle = str->handle;
            }
            return v;
        }
        case kArrayObject: return Value::Object(HandleAt(e, index));
        default: return Value::Integer(Get<int64_t>(at, 0));  // Int64, UInt64, Currency
    }
}

}  // namespace

int64_t ArrayElementSize(int32_t code) noexcept {
    switch (code) {
        case kArrayBoolean: case kArrayInt8: case kArrayUInt8: return 1;
        case kArrayInt16: case kArrayUInt16: return 2;
        case kArrayInt32: case kArrayUInt32: case kArrayColor: case kArraySingle: return 4;
        case kArrayInt64: case kArrayUInt64: case kArrayCurrency: case kArrayDouble:
        case kArrayString: case kArrayText: case kArrayObject: return 8;
        default: return 0;
    }
}

// --- the object model -------------------------------------------------------------

Entity* Host::State::NewArray(int32_t elementType, int64_t upperBound) {
    const int64_t size = ArrayElementSize(elementType);
    if (size == 0 || upperBound < -1) return nullptr;
    auto e = std::make_unique<Entity>();
    e->kind = HandleKind::Array;
    e->className = "Array";
    e->elementType = elementType;
    e->upperBound = upperBound;
    e->layout = options.arrayLayout;
    e->elementSize = size;
    e->stride = e->layout == ArrayLayout::WideElements ? 2 * size : size;
    if (upperBound + 1 > kMaxElementBytes / e->stride) return nullptr;
    e->elements = NewStorage(e.get(), upperBound + 1);
    // what a stale address shows: the storage as it was made, and never again written
    if (e->layout == ArrayLayout::StaleStorage) e->staleElements = NewStorage(e.get(), upperBound + 1);
    e->block.assign(kArrayBlockBytes, 0);
    Entity* added = AddEntity(std::move(e));
    WriteFields(options, added);
    return added;
}

void Host::State::SyncArrayRefCount(Entity* e) {
    if (e->kind == HandleKind::Array) WriteFields(options, e);
}

void Host::State::ArrayTake(Entity* element) {
    if (element == nullptr) return;
    ++element->pluginRefs;
    element->everHeld = true;
    SyncArrayRefCount(element);
}

void Host::State::ArrayDrop(void* handle) {
    Entity* element = Find(handle);
    if (element == nullptr) return;
    if (element->pluginRefs <= 0) {
        // the plugin gave the array's reference back before
        LedgerOverRelease over;
        over.handle = handle;
        over.what = element->Describe();
        over.service = kArrayHoldsIt;
        over.everHeld = true;
        over.step = currentStep;
        overReleases.push_back(over);
        return;
    }
    --element->pluginRefs;
    SyncArrayRefCount(element);
    if (element->hostRefs + element->pluginRefs == 0 && !element->destroyed) Destroy(element);
}

std::vector<void*> Host::State::ArrayHandles(const Entity* array) const {
    std::vector<void*> handles;
    if (array->kind != HandleKind::Array || !IsHandleCode(array->elementType)) return handles;
    for (int64_t i = 0; i <= array->upperBound; ++i) handles.push_back(HandleAt(array, i));
    return handles;
}

void Host::State::ReleaseArrayElements(Entity* array) {
    for (void* h : ArrayHandles(array)) ArrayDrop(h);
}

// --- services -----------------------------------------------------------------------

namespace services {

void* RuntimeArrayCreateSingleDimBoundedArray(int32_t elementType, int64_t upperBound) {
    constexpr const char* kName = "RuntimeArrayCreateSingleDimBoundedArray";
    return Guard<void*>(kName, nullptr, [&](Host::State& s) -> void* {
        if (ArrayElementSize(elementType) == 0) {
            s.AddFinding(Finding::Kind::BadCall, kName, "unknown element type code " + std::to_string(elementType));
            return nullptr;
        }
        if (upperBound < -1) {
            s.AddFinding(Finding::Kind::BadCall, kName, "upper bound " + std::to_string(upperBound));
            return nullptr;
        }
        Entity* e = s.NewArray(elementType, upperBound);
        if (e == nullptr) return nullptr;  // no room for so many elements
        s.GivePlugin(e);
        return e->handle;
    });
}

int64_t RuntimeUBound(void* array) {
    return Guard<int64_t>("RuntimeUBound", -1, [&](Host::State& s) -> int64_t {
        if (array == nullptr) return -1;
        Entity* e = ArrayEntity(s, "RuntimeUBound", array);
        return e != nullptr ? e->upperBound + s.options.uboundOffBy : -1;
    });
}

// The element of a string or object array with one reference for the caller.
void* DirectRead(const char* name, void* array, int64_t index, bool strings) {
    return Guard<void*>(name, nullptr, [&](Host::State& s) -> void* {
        Entity* e = ArrayEntity(s, name, array);
        if (e == nullptr) return nullptr;
        if (strings ? !IsStringCode(e->elementType) : e->elementType != kArrayObject) {
            s.AddFinding(Finding::Kind::BadCall, name, "given " + e->Describe());
            return nullptr;
        }
        if (!InRange(s, name, e, index)) return nullptr;
        void* handle = HandleAt(e, index);
        if (handle != nullptr) s.GivePlugin(s.Find(handle));
        return handle;
    });
}

void* RuntimeDirectReadObjectArray(void* array, int64_t index) {
    return DirectRead("RuntimeDirectReadObjectArray", array, index, false);
}

void* RuntimeDirectReadStringArray(void* array, int64_t index) {
    return DirectRead("RuntimeDirectReadStringArray", array, index, true);
}

template <ElementKind K>
void* ArrayGetProc(void* array) {
    return Procedure<K>(array, kGet, reinterpret_cast<void*>(&ElementGet<K>));
}

template <ElementKind K>
void* ArrayInsertProc(void* array) {
    return Procedure<K>(array, kInsert, reinterpret_cast<void*>(&ElementInsert<K>));
}

template <ElementKind K>
void* ArraySetProc(void* array) {
    return Procedure<K>(array, kSet, reinterpret_cast<void*>(&ElementSet<K>));
}

#define STANDIN_INSTANTIATE(kind)                                \
    template void* ArrayGetProc<ElementKind::kind>(void*);      \
    template void* ArrayInsertProc<ElementKind::kind>(void*);   \
    template void* ArraySetProc<ElementKind::kind>(void*);
STANDIN_ELEMENT_KINDS(STANDIN_INSTANTIATE)
#undef STANDIN_INSTANTIATE

}  // namespace services

// --- the host's side ------------------------------------------------------------------

Value Host::NewArray(int32_t typeCode, int64_t upperBound) {
    Entity* e = state_->NewArray(typeCode, upperBound);
    if (e == nullptr) return Value::Nil();
    state_->HostRetain(e);
    return Value::Object(e->handle);
}

bool Host::ArrayElement(void* array, int64_t index, Value* out) const {
    const Entity* e = state_->Find(array);
    if (e == nullptr || e->kind != HandleKind::Array || index < 0 || index > e->upperBound || out == nullptr)
        return false;
    *out = ReadElement(*state_, e, index);
    return true;
}

bool Host::SetArrayElement(void* array, int64_t index, const Value& value) {
    State& s = *state_;
    Entity* e = s.Find(array);
    if (e == nullptr || e->kind != HandleKind::Array || index < 0 || index > e->upperBound) return false;
    unsigned char* at = Slot(e, index);
    if (IsHandleCode(e->elementType)) {
        void* handle = value.handle;
        if (IsStringCode(e->elementType)) {
            if (value.kind != Value::Kind::String && value.kind != Value::Kind::Nil) return false;
            // text without a handle: a new string whose one reference is the array's
            if (handle == nullptr && !value.text.empty()) handle = s.NewString(value.text, kEncodingUTF8)->handle;
        } else if (value.kind != Value::Kind::Object && value.kind != Value::Kind::Nil) {
            return false;
        }
        const Entity* v = s.Find(handle);
        if (handle != nullptr && (v == nullptr || v->destroyed ||
                                  (IsStringCode(e->elementType) != (v->kind == HandleKind::String))))
            return false;
        void* old = HandleAt(e, index);
        s.ArrayTake(s.Find(handle));
        Put<void*>(at, 0, handle);
        s.ArrayDrop(old);
        return true;
    }
    const bool isFloat = e->elementType == kArraySingle || e->elementType == kArrayDouble;
    if (isFloat) {
        if (value.kind != Value::Kind::Double && value.kind != Value::Kind::Integer) return false;
        const double d = value.kind == Value::Kind::Integer ? static_cast<double>(value.integer) : value.real;
        if (e->elementType == kArraySingle) Put<float>(at, 0, static_cast<float>(d));
        else Put<double>(at, 0, d);
        return true;
    }
    if (value.kind != Value::Kind::Integer && value.kind != Value::Kind::Boolean) return false;
    const int64_t n = value.kind == Value::Kind::Boolean ? (value.boolean ? 1 : 0) : value.integer;
    std::memcpy(at, &n, static_cast<size_t>(e->elementSize));  // little-endian: the low bytes
    return true;
}

bool Host::ArrayUpperBound(void* handle, int64_t* upper) const {
    const Entity* e = state_->Find(handle);
    if (e == nullptr || e->kind != HandleKind::Array) return false;
    if (upper != nullptr) *upper = e->upperBound;
    return true;
}

bool Host::InspectArray(void* handle, ArrayInfo* out) const {
    const Entity* e = state_->Find(handle);
    if (e == nullptr || e->kind != HandleKind::Array || out == nullptr) return false;
    ArrayInfo info;
    info.elementType = e->elementType;
    info.upperBound = e->upperBound;
    info.refCount = e->hostRefs + e->pluginRefs;
    info.pluginRefs = e->pluginRefs;
    info.elementSize = e->elementSize;
    info.storage = e->elements;
    // the fields where the plugin reads them for this host's version, whatever the layout put there
    const unsigned char* b = e->block.data();
    if (state_->options.version >= 2021.0) {
        info.dimensions = Get<int64_t>(b, 64);
        info.firstDimensionWord = Get<int64_t>(b, 72);
    } else {
        info.dimensions = Get<int32_t>(b, 64);
        info.firstDimensionWord = Get<int32_t>(b, 68);
    }
    for (int64_t i = 0; i <= e->upperBound; ++i)
        info.bytes.append(reinterpret_cast<const char*>(Slot(e, i)), static_cast<size_t>(e->elementSize));
    *out = info;
    return true;
}

}  // namespace standin
