// pipeline_fuzz.cpp - libFuzzer target for the registration pipeline and the
// declaration rewriting.
//
// The input plays a stand-in host (its version, 0, negative, huge and not a
// number included; services it lacks; the allocation that fails) and then
// a run of registrations: classes, class extensions, modules, global
// methods, controls and interfaces built from the input, with declaration
// texts, flags, sizes and counts from it and now and then an array of none
// under a count, and the two declaration rewritings on their own. The host
// reads every registered record; what it finds wrong with a hostile record
// is its business, but the library must not crash, leave a sanitizer
// report or leak, and these promises must hold:
//   - a class or control reaches the host with its dataSize rounded up to a
//     multiple of 16 (left as it is where that would not fit) and the level
//     stamped; a control with 0x1000 loses its
//     first five events (or all, when it has fewer);
//   - a module reaches the host with non-zero flags and every member with a
//     scope;
//   - a rewritten declaration (memory permitting) carries "(extends ref as
//     <class>" right after the member's name; the assigning form carries
//     "assigns value" and, for a name without ")", starts with the name.
//
// Counts never exceed the arrays given: a record whose count runs past its
// array is the caller's fault. The records built here live as long as the
// host, as a real host keeps them; the modules the pipeline built and the
// host took are the host's, and are given back here when the host ends
// (as the end of the process would), so that LeakSanitizer reports only
// what the pipeline lost.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/records.h"
#include "fuzz_support.h"
#include "registration/pipeline.h"

namespace {

using vrx_fuzz::Require;

void MemberFunction() {}

constexpr double kVersions[] = {0.0,     -1.0,    2009.0,  2010.0,  2010.029, 2012.0, 2012.05,
                                2013.0,  2013.03, 2013.04, 2019.04, 2020.02,  2021.03, 2024.01,
                                2999.9,  3000.0,  1e300,   -1e300};

constexpr const char* kServices[] = {"PluginRegisterClass", "PluginRegisterClassExtension", "PluginRegisterModule",
                                     "PluginRegisterMethod", "PluginRegisterControl", "PluginRegisterInterface"};

// Flag words that reach every rule: the older forms, the scope bits, the
// control's event bit, and any other bits.
constexpr uint32_t kFlags[] = {0x0, 0x4, 0x10, 0x20, 0x40, 0x100, 0x308, 0x30A, 0x708, 0x1000, 0x40000, 0x40004};

// Everything one input builds: texts and arrays at their exact sizes (so that
// ASan sees a read past one), kept until after the host has gone.
class Arena {
public:
    explicit Arena(FuzzedDataProvider& input) : in_(input) {}

    // A text from the input, or none now and then.
    const char* Text(size_t longest = 80) {
        if (in_.ConsumeIntegralInRange(0, 15) == 0) return nullptr;
        const std::string text = in_.ConsumeRandomLengthString(longest);
        auto copy = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
        const char* at = copy.get();
        texts_.insert(at);
        keep_.push_back(std::shared_ptr<void>(copy.release(), [](void* p) { delete[] static_cast<char*>(p); }));
        return at;
    }
    uint32_t Flags() {
        return in_.ConsumeBool() ? in_.PickValueInArray(kFlags) : in_.ConsumeIntegral<uint32_t>();
    }
    void* Function() {
        switch (in_.ConsumeIntegralInRange(0, 5)) {
            case 0: return nullptr;
            case 1: return vrx::kStandardAccessor;
            default: return reinterpret_cast<void*>(&MemberFunction);
        }
    }
    // `count` records of T at their exact size, or none (with the count
    // kept) now and then; the count is what the array holds.
    template <class T>
    T* Array(int64_t& count, int64_t most = 4) {
        count = in_.ConsumeIntegralInRange<int64_t>(0, most);
        if (in_.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
        if (count == 0) return nullptr;
        auto* records = new T[static_cast<size_t>(count)]();
        keep_.push_back(std::shared_ptr<void>(records, [](void* p) { delete[] static_cast<T*>(p); }));
        return records;
    }
    template <class T>
    T* One() {
        auto* record = new T();
        keep_.push_back(std::shared_ptr<void>(record, [](void* p) { delete static_cast<T*>(p); }));
        return record;
    }
    const vrx::AttributeDefinition* Attributes(int64_t& count) {
        vrx::AttributeDefinition* attributes = Array<vrx::AttributeDefinition>(count, 2);
        for (int64_t i = 0; attributes != nullptr && i < count; ++i) attributes[i] = {Text(12), Text(12)};
        return attributes;
    }
    vrx::MethodDefinition* Methods(int64_t& count) {
        vrx::MethodDefinition* methods = Array<vrx::MethodDefinition>(count);
        for (int64_t i = 0; methods != nullptr && i < count; ++i) {
            vrx::MethodDefinition& m = methods[i];
            m.function = Function();
            m.setterFunction = in_.ConsumeBool() ? Function() : nullptr;
            m.declaration = Text();
            m.flags = Flags();
            m.attributes = Attributes(m.attributeCount);
        }
        return methods;
    }
    vrx::PropertyDefinition* Properties(int64_t& count) {
        vrx::PropertyDefinition* properties = Array<vrx::PropertyDefinition>(count);
        for (int64_t i = 0; properties != nullptr && i < count; ++i) {
            vrx::PropertyDefinition& p = properties[i];
            p.name = Text(16);
            p.type = Text(16);
            p.flags = Flags();
            p.getter = Function();
            p.setter = Function();
            p.offset = in_.ConsumeIntegral<int64_t>();
            p.attributes = Attributes(p.attributeCount);
        }
        return properties;
    }
    vrx::ConstantDefinition* Constants(int64_t& count) {
        vrx::ConstantDefinition* constants = Array<vrx::ConstantDefinition>(count);
        for (int64_t i = 0; constants != nullptr && i < count; ++i) {
            constants[i].declaration = Text(24);
            constants[i].attributes = Attributes(constants[i].attributeCount);
        }
        return constants;
    }
    vrx::EnumDefinition* Enums(int64_t& count) {
        vrx::EnumDefinition* enums = Array<vrx::EnumDefinition>(count);
        for (int64_t i = 0; enums != nullptr && i < count; ++i) enums[i].flags = Flags();
        return enums;
    }
    vrx::EventDefinition* Events(int64_t& count) {
        vrx::EventDefinition* events = Array<vrx::EventDefinition>(count, 9);
        static constexpr const char* kOlderEvents[] = {"EnableMenuItems", "GotFocus", "LostFocus", "GotFocusX"};
        for (int64_t i = 0; events != nullptr && i < count; ++i) {
            events[i].declaration = in_.ConsumeBool() ? in_.PickValueInArray(kOlderEvents) : Text(24);
            events[i].attributes = Attributes(events[i].attributeCount);
        }
        return events;
    }
    int64_t DataSize() {
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0: return in_.ConsumeIntegral<int64_t>();
            default: return in_.ConsumeIntegralInRange<int64_t>(-64, 4096);
        }
    }
    // Whether `text` is one of the texts built here (and so not the pipeline's).
    bool Owns(const void* text) const { return texts_.count(text) != 0; }
    void KeepModule(const void* module) { modules_.insert(module); }
    bool OwnsModule(const void* module) const { return modules_.count(module) != 0; }

private:
    FuzzedDataProvider& in_;
    std::vector<std::shared_ptr<void>> keep_;
    std::set<const void*> texts_;
    std::set<const void*> modules_;
};

// The rewritten declaration of a member `declaration` of `className`.
void CheckRewriting(const char* declaration, const char* className, bool allocationMayFail) {
    const std::string_view text(declaration != nullptr ? declaration : "");
    const std::string name(className != nullptr ? className : "");
    const std::string head(text.substr(0, text.find_first_of("( ")));
    char* reading = vrx::ExtensionDeclaration(declaration, className);
    Require(reading != nullptr || allocationMayFail);
    if (reading != nullptr) {
        const std::string_view rewritten(reading);
        Require(rewritten.substr(0, head.size()) == head);
        Require(rewritten.substr(head.size()).rfind("(extends ref as " + name, 0) == 0);
    }
    vrx::FreeBlock(reading);
    char* assigning = vrx::ExtensionSetterDeclaration(declaration, className);
    if (assigning != nullptr) {
        // the value goes before the first ")" of the reading form, wherever
        // that is: only a name without one keeps its place
        const std::string_view rewritten(assigning);
        if (head.find(')') == std::string::npos) Require(rewritten.substr(0, head.size()) == head);
        Require(rewritten.find(", assigns value") != std::string_view::npos ||
                rewritten.find("(assigns value") != std::string_view::npos);
    }
    vrx::FreeBlock(assigning);
}

// A size rounded up to the next multiple of 16 (a negative one: to some multiple).
bool RoundedAsPromised(int64_t before, int64_t after) {
    // a size whose rounding would not fit is left as it is
    if (before > INT64_MAX - 15) return after == before;
    if (after % 16 != 0) return false;
    return before < 0 || (after >= before && after - before < 16);
}

// Gives back a module the pipeline built and the host took: its name, its
// rewritten declarations and its method array (the "Debugging" property is
// a static record).
void GiveBackModule(const Arena& arena, const vrx::ModuleDefinition* module) {
    for (int64_t i = 0; module->methods != nullptr && i < module->methodCount; ++i) {
        const char* declaration = module->methods[i].declaration;
        if (declaration != nullptr && !arena.Owns(declaration)) vrx::FreeBlock(const_cast<char*>(declaration));
    }
    vrx::FreeBlock(module->methods);
    vrx::FreeBlock(const_cast<char*>(module->name));
    vrx::FreeBlock(const_cast<vrx::ModuleDefinition*>(module));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    standin::HostOptions options;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: options.version = in.ConsumeFloatingPoint<double>(); break;
        case 1: {
            // any bit pattern: infinities and NaNs too
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            std::memcpy(&options.version, &bits, sizeof(bits));
            break;
        }
        default: options.version = in.PickValueInArray(kVersions);
    }
    options.hasVersionService = in.ConsumeIntegralInRange(0, 7) != 0;
    for (const char* service : kServices) {
        if (in.ConsumeIntegralInRange(0, 15) == 0) options.missingServices.insert(service);
    }
    // The arena outlives the host, which keeps the records registered.
    Arena arena(in);
    {
        vrx_fuzz::BoundHost host(options);
        // the identity is the plugin's own constant: never none
        const char* pluginName = in.ConsumeBool() ? "DudaDererover" : arena.Text(120);
        vrx::SetPluginIdentity(pluginName != nullptr ? pluginName : "", "fuzz");
        if (in.ConsumeIntegralInRange(0, 3) == 0) vrx::SetDebugging(true);
        const int64_t failAt = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 12) : 0;
        vrx::platform::FailAllocationAfterForTesting(failAt);
        const bool allocationMayFail = failAt != 0;
        const int32_t level = vrx::GetHostApiLevel();

        for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
            switch (in.ConsumeIntegralInRange(0, 7)) {
                case 0: {
                    auto* c = arena.One<vrx::ClassDefinition>();
                    c->version = vrx::kStaticRecordVersion;
                    c->name = arena.Text(24);
                    c->superName = in.ConsumeBool() ? nullptr : arena.Text(24);
                    c->dataSize = arena.DataSize();
                    c->flags = arena.Flags();
                    c->constructor = arena.Function();
                    c->destructor = arena.Function();
                    c->properties = arena.Properties(c->propertyCount);
                    c->methods = arena.Methods(c->methodCount);
                    c->constants = arena.Constants(c->constantCount);
                    c->sharedProperties = arena.Properties(c->sharedPropertyCount);
                    c->sharedMethods = arena.Methods(c->sharedMethodCount);
                    const int64_t before = c->dataSize;
                    vrx::RegisterClass(*c);
                    Require(RoundedAsPromised(before, c->dataSize) && c->version == level);
                    break;
                }
                case 1:
                case 2: {
                    auto* e = arena.One<vrx::ClassExtensionDefinition>();
                    e->version = vrx::kStaticRecordVersion;
                    e->name = arena.Text(24);
                    e->flags = arena.Flags();
                    e->methods = arena.Methods(e->methodCount);
                    if (in.ConsumeBool()) {
                        vrx::RegisterClassExtension(*e);
                    } else {
                        vrx::RegisterExtensionModule(*e);
                    }
                    break;
                }
                case 3: {
                    auto* m = arena.One<vrx::ModuleDefinition>();
                    arena.KeepModule(m);
                    m->version = vrx::kStaticRecordVersion;
                    m->name = arena.Text(24);
                    m->flags = in.ConsumeBool() ? 0 : arena.Flags();
                    m->methods = arena.Methods(m->methodCount);
                    m->properties = arena.Properties(m->propertyCount);
                    m->enums = arena.Enums(m->enumCount);
                    if (vrx::RegisterModule(*m)) {
                        Require(m->flags != 0 && m->version == level);
                        for (int64_t i = 0; m->methods != nullptr && i < m->methodCount; ++i) {
                            Require((m->methods[i].flags & vrx::kFlagScopeMask) != 0);
                        }
                        for (int64_t i = 0; m->properties != nullptr && i < m->propertyCount; ++i) {
                            Require((m->properties[i].flags & vrx::kFlagScopeMask) != 0);
                        }
                    }
                    break;
                }
                case 4: {
                    int64_t count = 0;
                    vrx::MethodDefinition* methods = arena.Methods(count);
                    vrx::RegisterGlobalMethods(methods, count);
                    break;
                }
                case 5: {
                    auto* c = arena.One<vrx::ControlDefinition>();
                    c->version = vrx::kStaticRecordVersion;
                    c->dataSize = arena.DataSize();
                    c->flags = arena.Flags();
                    c->events = arena.Events(c->eventCount);
                    const int64_t before = c->dataSize;
                    const int64_t events = c->eventCount;
                    const bool drops = (c->flags & vrx::kFlagControlDropsFirstEvents) != 0 && c->events != nullptr;
                    vrx::RegisterControl(*c);
                    Require(RoundedAsPromised(before, c->dataSize) && c->version == level);
                    if (drops) Require(c->eventCount == (events >= 5 ? events - 5 : 0));
                    break;
                }
                case 6: {
                    auto* record = in.ConsumeBool() ? arena.One<vrx::ClassDefinition>() : nullptr;
                    vrx::RegisterInterface(record);
                    break;
                }
                default:
                    CheckRewriting(arena.Text(200), arena.Text(40), allocationMayFail);
            }
        }
        vrx::platform::FailAllocationAfterForTesting(0);
        Require(host->Ledger().Clean());
        // the modules the pipeline built are the host's from here on
        for (const standin::Registration& r : host->Registrations()) {
            if (r.kind != standin::Registration::Kind::Module || arena.OwnsModule(r.record)) continue;
            GiveBackModule(arena, static_cast<const vrx::ModuleDefinition*>(r.record));
        }
    }
    return 0;
}
