// validator_fuzz.cpp - libFuzzer target for the definition validator and the
// instance data-access checks.
//
// The input builds member lists of every kind (methods, properties,
// constants, events, delegates, attributes, listed values) with texts that
// may be none, flags, offsets, accessors of -1, and counts and arrays of
// none from the input, and runs each entry on them, with the debug log on
// or off. The validator must not crash or leave a sanitizer report, and it
// changes no record: every byte it was given is as it was.
//
// How counts are bounded: the validator reads as many entries as a count
// says, up to its limit of 10000, and reads none of a longer list. So every
// count here is either at most the number of entries its array really has
// (each array is allocated at its exact size, so that ASan sees one more
// read) or above 10000, up to the largest unsigned value; a count between
// the two would make the validator read memory it was not given, which is
// the caller's fault and no finding. The nested counts (attributes of a
// member, listed values of a property) are bounded the same way.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "fuzz_support.h"
#include "registration/validator.h"

namespace {

using vrx_fuzz::Require;

void MemberFunction() {}

constexpr const char* kTypes[] = {"Integer", "double", "Double", "DOUBLE", "String", "Boolean", "", " double"};

class Arena {
public:
    explicit Arena(FuzzedDataProvider& input) : in_(input) {}

    const char* Text(size_t longest = 24) {
        if (in_.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
        const std::string text = in_.ConsumeRandomLengthString(longest);
        return Keep(text);
    }
    const char* Keep(const std::string& text) {
        auto copy = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
        const char* at = copy.get();
        texts_.push_back(std::move(copy));
        return at;
    }
    // A count for an array of `length` entries: within it, or past the
    // validator's limit where nothing is read.
    uint64_t CountFor(uint64_t length) {
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 0: return in_.ConsumeIntegralInRange<uint64_t>(vrx::kValidatorMaxEntries + 1,
                                                                 std::numeric_limits<uint64_t>::max());
            case 1: return vrx::kValidatorMaxEntries + 1;
            case 2: return std::numeric_limits<uint64_t>::max();  // -1 in a signed field
            default: return in_.ConsumeIntegralInRange<uint64_t>(0, length);
        }
    }
    // `length` zero-filled entries of T at their exact size, or none now and then.
    template <class T>
    T* Array(uint64_t& length, uint64_t most = 4) {
        length = in_.ConsumeIntegralInRange<uint64_t>(0, most);
        if (length == 0 || in_.ConsumeIntegralInRange(0, 5) == 0) {
            length = 0;
            return nullptr;
        }
        auto* entries = new T[length]();
        arrays_.push_back(std::shared_ptr<void>(entries, [](void* p) { delete[] static_cast<T*>(p); }));
        bytes_.push_back({entries, length * sizeof(T)});
        return entries;
    }
    void* Function() {
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0: return nullptr;
            case 1: return vrx::kStandardAccessor;
            default: return reinterpret_cast<void*>(&MemberFunction);
        }
    }
    const vrx::AttributeDefinition* Attributes(int64_t& count) {
        uint64_t length = 0;
        vrx::AttributeDefinition* attributes = Array<vrx::AttributeDefinition>(length);
        for (uint64_t i = 0; i < length; ++i) attributes[i] = {Text(12), in_.ConsumeBool() ? "" : Text(12)};
        count = static_cast<int64_t>(CountFor(length));
        return attributes;
    }
    const char* const* Values(int64_t& count) {
        uint64_t length = 0;
        const char** values = Array<const char*>(length);
        for (uint64_t i = 0; i < length; ++i) values[i] = in_.ConsumeBool() ? " leading blank" : Text(12);
        count = static_cast<int64_t>(CountFor(length));
        return values;
    }

    // Every byte of every array as it is now, for the check that nothing changed.
    std::vector<std::vector<uint8_t>> Snapshot() const {
        std::vector<std::vector<uint8_t>> copies;
        for (const auto& b : bytes_) {
            const auto* at = static_cast<const uint8_t*>(b.at);
            copies.emplace_back(at, at + b.size);
        }
        return copies;
    }

private:
    struct Span {
        const void* at;
        size_t size;
    };
    FuzzedDataProvider& in_;
    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<std::shared_ptr<void>> arrays_;
    std::vector<Span> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    vrx_fuzz::ResetLibrary();
    if (in.ConsumeBool()) vrx::SetDebugging(true);
    Arena arena(in);
    const char* className = arena.Text();

    uint64_t methodCount = 0;
    vrx::MethodDefinition* methods = arena.Array<vrx::MethodDefinition>(methodCount);
    for (uint64_t i = 0; i < methodCount; ++i) {
        methods[i].function = arena.Function();
        methods[i].declaration = arena.Text();
        methods[i].flags = in.ConsumeIntegral<uint32_t>();
        methods[i].attributes = arena.Attributes(methods[i].attributeCount);
    }
    methodCount = arena.CountFor(methodCount);

    uint64_t propertyCount = 0;
    vrx::PropertyDefinition* properties = arena.Array<vrx::PropertyDefinition>(propertyCount);
    for (uint64_t i = 0; i < propertyCount; ++i) {
        vrx::PropertyDefinition& p = properties[i];
        p.name = arena.Text();
        p.type = in.ConsumeBool() ? in.PickValueInArray(kTypes) : arena.Text();
        p.getter = arena.Function();
        p.setter = arena.Function();
        p.offset = in.ConsumeIntegral<int64_t>();
        p.editor = in.ConsumeIntegralInRange(0, 7) == 0 ? reinterpret_cast<void*>(&MemberFunction) : nullptr;
        p.enums = arena.Values(p.enumCount);
        p.attributes = arena.Attributes(p.attributeCount);
    }
    propertyCount = arena.CountFor(propertyCount);

    uint64_t constantCount = 0;
    vrx::ConstantDefinition* constants = arena.Array<vrx::ConstantDefinition>(constantCount);
    for (uint64_t i = 0; i < constantCount; ++i) {
        constants[i].declaration = arena.Text();
        constants[i].attributes = arena.Attributes(constants[i].attributeCount);
    }
    constantCount = arena.CountFor(constantCount);

    uint64_t eventCount = 0;
    vrx::EventDefinition* events = arena.Array<vrx::EventDefinition>(eventCount);
    for (uint64_t i = 0; i < eventCount; ++i) {
        events[i].declaration = arena.Text();
        events[i].attributes = arena.Attributes(events[i].attributeCount);
    }
    eventCount = arena.CountFor(eventCount);

    uint64_t delegateCount = 0;
    vrx::DelegateDefinition* delegates = arena.Array<vrx::DelegateDefinition>(delegateCount);
    for (uint64_t i = 0; i < delegateCount; ++i) {
        delegates[i].declaration = arena.Text();
        delegates[i].flags = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
        delegates[i].attributes = arena.Attributes(delegates[i].attributeCount);
    }
    delegateCount = arena.CountFor(delegateCount);

    int64_t attributeCount = 0;
    const vrx::AttributeDefinition* attributes = arena.Attributes(attributeCount);
    int64_t valueCount = 0;
    const char* const* values = arena.Values(valueCount);
    const char* memberName = arena.Text();

    uint64_t one = 0;
    vrx::ClassDefinition* cls = arena.Array<vrx::ClassDefinition>(one, 1);
    if (cls != nullptr) {
        cls->dataSize = in.ConsumeIntegral<int64_t>();
        cls->forSystemUse = in.ConsumeBool() ? 48 : in.ConsumeIntegral<int64_t>();
    }
    vrx::ControlDefinition* control = arena.Array<vrx::ControlDefinition>(one, 1);
    if (control != nullptr) {
        control->dataSize = in.ConsumeIntegral<int64_t>();
        control->forSystemUse = in.ConsumeBool() ? 48 : in.ConsumeIntegral<int64_t>();
    }
    // the checks never read the instance: an address no object lives at
    auto* instance = in.ConsumeBool() ? reinterpret_cast<vrx::HostObject>(uintptr_t{0x10}) : nullptr;

    const auto before = arena.Snapshot();
    vrx::ValidateMethods(className, methods, methodCount);
    vrx::ValidateProperties(className, properties, propertyCount);
    vrx::ValidateConstants(className, constants, constantCount);
    vrx::ValidateEvents(className, events, eventCount);
    vrx::ValidateDelegates(className, delegates, delegateCount);
    vrx::ValidateAttributes(className, memberName, attributes, static_cast<uint64_t>(attributeCount));
    vrx::ValidatePropertyEnums(className, memberName, values, static_cast<uint64_t>(valueCount));
    if (cls != nullptr) vrx::CheckClassDataAccess(instance, *cls);
    if (control != nullptr) vrx::CheckControlDataAccess(instance, *control);
    Require(arena.Snapshot() == before);
    vrx_fuzz::ResetLibrary();
    return 0;
}
