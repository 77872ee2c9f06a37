// class_tables.cpp - definition tables of the animation classes.
//
// One static record per class with its member tables, each table in the
// order the host lists the members. Rows are built by the helpers below so
// that every row reads as name, type or declaration, function and flags.
// The member functions are in class_members.h: neutral answers shared by
// shape, the "Constructor" check and `sublayers`.
//
// Properties other than "Handle" get a getter (and, when writable, a setter)
// of their own: NeutralGetter and IgnoringSetter are instantiated per class
// and row number, so no two records share an accessor address. The cost is
// nil (one template), and each record keeps naming exactly one property, as
// it will when an engine stands behind the class. Methods have no such need
// and share one function per call shape.
//
// The helpers cannot be constexpr (a function address becomes the records'
// void* only through reinterpret_cast), so the tables are filled when the
// library is loaded, before the host can ask for them.
#include "classes/class_tables.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

namespace vrx {
namespace {

constexpr uint32_t kClassFlags = 4;
constexpr uint32_t kPropertyFlags = 6;
constexpr uint32_t kMethodFlags = 4;
constexpr uint32_t kTransactionMethodFlags = 132;
constexpr uint32_t kPictureMethodFlags = 512;
constexpr uint32_t kAutoresizingFlags = 778;  // hosts below 2020.02 receive 6 (AdaptFlags)

// A root class keeps its Handle in 8 bytes of data; a subclass adds none and
// uses its parent's field at the same offset.
constexpr int64_t kRootDataSize = 8;
constexpr int64_t kSubclassDataSize = 0;

template <typename R, typename... A>
void* Fn(R (*function)(A...) noexcept) noexcept {
    return reinterpret_cast<void*>(function);
}

PropertyDefinition Property(const char* name, const char* type, void* getter, void* setter,
                            uint32_t flags) noexcept {
    PropertyDefinition property{};
    property.name = name;
    property.type = type;
    property.flags = flags;
    property.getter = getter;
    property.setter = setter;
    return property;
}

/// "Handle": the host reads and writes the Handle field itself (offset 0).
PropertyDefinition HandleProperty() noexcept {
    return Property("Handle", "Integer", kStandardAccessor, kStandardAccessor, kPropertyFlags);
}

/// Property rows of one class; `Row` is the property's place in its table.
template <typename Class>
struct Properties {
    template <int Row, typename T>
    static PropertyDefinition ReadWrite(const char* name, const char* type,
                                        uint32_t flags = kPropertyFlags) noexcept {
        return Property(name, type, Fn(&NeutralGetter<T, Class, Row>), Fn(&IgnoringSetter<T, Class, Row>),
                        flags);
    }
    template <int Row, typename T>
    static PropertyDefinition ReadOnly(const char* name, const char* type,
                                       uint32_t flags = kPropertyFlags) noexcept {
        return Property(name, type, Fn(&NeutralGetter<T, Class, Row>), nullptr, flags);
    }
};

template <typename R, typename... A>
MethodDefinition Method(const char* declaration, R (*function)(A...) noexcept,
                        uint32_t flags = kMethodFlags) noexcept {
    MethodDefinition method{};
    method.function = Fn(function);
    method.declaration = declaration;
    method.flags = flags;
    return method;
}

ConstantDefinition Constant(const char* declaration) noexcept {
    ConstantDefinition constant{};
    constant.declaration = declaration;
    return constant;
}

ClassDefinition Class(const char* name, const char* superName, int64_t dataSize) noexcept {
    ClassDefinition definition{};
    definition.version = kStaticRecordVersion;
    definition.name = name;
    definition.superName = superName;
    definition.dataSize = dataSize;
    definition.flags = kClassFlags;
    return definition;
}

void WithLifecycle(ClassDefinition& definition) noexcept {
    definition.constructor = Fn(&ClassInstanceCreated);
    definition.destructor = Fn(&ClassInstanceDestroyed);
}

template <size_t N>
void WithProperties(ClassDefinition& definition, PropertyDefinition (&rows)[N]) noexcept {
    definition.properties = rows;
    definition.propertyCount = static_cast<int64_t>(N);
}

template <size_t N>
void WithMethods(ClassDefinition& definition, MethodDefinition (&rows)[N]) noexcept {
    definition.methods = rows;
    definition.methodCount = static_cast<int64_t>(N);
}

template <size_t N>
void WithSharedMethods(ClassDefinition& definition, MethodDefinition (&rows)[N]) noexcept {
    definition.sharedMethods = rows;
    definition.sharedMethodCount = static_cast<int64_t>(N);
}

template <size_t N>
void WithConstants(ClassDefinition& definition, ConstantDefinition (&rows)[N]) noexcept {
    definition.constants = rows;
    definition.constantCount = static_cast<int64_t>(N);
}

// Shapes of the calls, by host calling convention: instance members take the
// instance first, shared members only their arguments.
using Instance = HostObject;

// CATransactionVRX ---------------------------------------------------------------

PropertyDefinition kTransactionProperties[] = {
    HandleProperty(),
};

MethodDefinition kTransactionMethods[] = {
    Method("_exception as NSExceptionVRX", &Neutral<HostObject, Instance>, kTransactionMethodFlags),
    Method("Constructor", &ConstructorCheck, kTransactionMethodFlags),
};

MethodDefinition kTransactionSharedMethods[] = {
    Method("kCATransactionAnimationDuration as string", &Neutral<HostString>),
    Method("kCATransactionDisableActions as string", &Neutral<HostString>),
    Method("valueForKey(key as string) as variant", &Neutral<HostVariant, HostString>),
    Method("setValue(value as variant, key as string)", &Neutral<void, HostVariant, HostString>),
    Method("available as boolean", &Neutral<bool>),
    Method("begin", &Neutral<void>),
    Method("commit", &Neutral<void>),
    Method("flush", &Neutral<void>),
    Method("animationDuration as double", &Neutral<double>),
    Method("setAnimationDuration(value as double)", &Neutral<void, double>),
};

ClassDefinition kTransactionClass = [] {
    ClassDefinition definition = Class("CATransactionVRX", nullptr, kRootDataSize);
    WithLifecycle(definition);
    WithProperties(definition, kTransactionProperties);
    WithMethods(definition, kTransactionMethods);
    WithSharedMethods(definition, kTransactionSharedMethods);
    return definition;
}();

// CALayerVRX ----------------------------------------------------------------------

using Layer = Properties<struct LayerTag>;

PropertyDefinition kLayerProperties[] = {
    Layer::ReadWrite<1, bool>("shouldRasterize", "Boolean"),
    Layer::ReadWrite<2, double>("rasterizationScale", "Double"),
    HandleProperty(),
    Layer::ReadOnly<4, HostString>("ClassName", "String"),
    Layer::ReadOnly<5, HostString>("ClassPath", "String"),
    Layer::ReadWrite<6, HostObject>("shadowOffset", "CGSizeVRX"),
    Layer::ReadWrite<7, double>("shadowRadius", "Double"),
    Layer::ReadWrite<8, HostVariant>("shadowColor", "Variant"),
    Layer::ReadWrite<9, HostVariant>("shadowPath", "Variant"),
    Layer::ReadWrite<10, HostVariant>("contents", "Variant"),
    Layer::ReadWrite<11, HostObject>("affineTransform", "CGAffineTransformVRX"),
    Layer::ReadWrite<12, HostObject>("contentsCenter", "CGRectVRX"),
    Layer::ReadWrite<13, HostObject>("contentsRect", "CGRectVRX"),
    Layer::ReadWrite<14, HostObject>("anchorPoint", "CGRectVRX"),
    Layer::ReadWrite<15, HostObject>("position", "CGRectVRX"),
    Layer::ReadWrite<16, HostVariant>("borderColor", "Variant"),
    Layer::ReadWrite<17, HostVariant>("backgroundColor", "Variant"),
    Layer::ReadWrite<18, int64_t>("AutoresizingMask", "integer", kAutoresizingFlags),
    Layer::ReadWrite<19, double>("shadowOpacity", "double"),
    Layer::ReadWrite<20, double>("opacity", "double"),
    Layer::ReadWrite<21, double>("cornerRadius", "double"),
    Layer::ReadWrite<22, double>("borderWidth", "double"),
    Layer::ReadWrite<23, bool>("drawsAsynchronously", "boolean"),
    Layer::ReadWrite<24, bool>("needsDisplayOnBoundsChange", "boolean"),
    Layer::ReadWrite<25, HostObject>("bounds", "CGRectVRX"),
    Layer::ReadWrite<26, double>("zPosition", "double"),
    Layer::ReadWrite<27, double>("anchorPointZ", "double"),
    Layer::ReadWrite<28, bool>("Hidden", "boolean"),
    Layer::ReadWrite<29, bool>("Opaque", "boolean"),
    Layer::ReadWrite<30, bool>("DoubleSided", "boolean"),
    Layer::ReadWrite<31, HostObject>("frame", "CGRectVRX"),
    Layer::ReadWrite<32, double>("contentsScale", "double"),
    Layer::ReadWrite<33, double>("minificationFilterBias", "double"),
    Layer::ReadOnly<34, bool>("needsLayout", "Boolean"),
    Layer::ReadOnly<35, bool>("needsDisplay", "Boolean"),
    Layer::ReadWrite<36, bool>("masksToBounds", "Boolean"),
    Layer::ReadOnly<37, HostObject>("modelLayer", "CALayerVRX"),
    Layer::ReadOnly<38, HostObject>("superlayer", "CALayerVRX"),
    Layer::ReadOnly<39, HostObject>("presentationLayer", "CALayerVRX"),
    Layer::ReadWrite<40, HostObject>("mask", "CALayerVRX"),
    Layer::ReadOnly<41, HostObject>("preferredFrameSize", "CGSizeVRX"),
};

MethodDefinition kLayerMethods[] = {
    Method("sublayers as CALayerVRX()", &LayerSublayers),
    Method("removeAllAnimations", &Neutral<void, Instance>),
    Method("setNeedsDisplayInRect(r as CGRectVRX)", &Neutral<void, Instance, HostObject>),
    Method("layoutSublayers", &Neutral<void, Instance>),
    Method("layoutIfNeeded", &Neutral<void, Instance>),
    Method("setNeedsLayout", &Neutral<void, Instance>),
    Method("displayIfNeeded", &Neutral<void, Instance>),
    Method("display", &Neutral<void, Instance>),
    Method("setNeedsDisplay", &Neutral<void, Instance>),
    Method("removeFromSuperlayer", &Neutral<void, Instance>),
    Method("addSublayer(layer as CALayerVRX)", &Neutral<void, Instance, HostObject>),
    Method("Constructor", &ConstructorCheck),
    Method("renderInContext(CGContextHandle as Integer) as boolean", &Neutral<bool, Instance, int64_t>),
    Method("renderInPicture(Pic as Picture) as boolean", &Neutral<bool, Instance, HostPicture>,
           kPictureMethodFlags),
};

MethodDefinition kLayerSharedMethods[] = {
    Method("available as boolean", &Neutral<bool>),
    Method("layer as CALayerVRX", &Neutral<HostObject>),
    Method("layerFromHandle(Handle as Integer) as CALayerVRX", &Neutral<HostObject, int64_t>),
    Method("layerFromHandle(Handle as Ptr) as CALayerVRX", &Neutral<HostObject, void*>),
};

// The first seven are the bits of an autoresizing mask; the edge bits reuse 1 to 8.
ConstantDefinition kLayerConstants[] = {
    Constant("kCALayerNotSizable = 0"),
    Constant("kCALayerMinXMargin = 1"),
    Constant("kCALayerWidthSizable = 2"),
    Constant("kCALayerMaxXMargin = 4"),
    Constant("kCALayerMinYMargin = 8"),
    Constant("kCALayerHeightSizable = 16"),
    Constant("kCALayerMaxYMargin = 32"),
    Constant("kCALayerLeftEdge = 1"),
    Constant("kCALayerRightEdge = 2"),
    Constant("kCALayerBottomEdge = 4"),
    Constant("kCALayerTopEdge = 8"),
};

ClassDefinition kLayerClass = [] {
    ClassDefinition definition = Class("CALayerVRX", nullptr, kRootDataSize);
    WithLifecycle(definition);
    WithProperties(definition, kLayerProperties);
    WithMethods(definition, kLayerMethods);
    WithConstants(definition, kLayerConstants);
    WithSharedMethods(definition, kLayerSharedMethods);
    return definition;
}();

// CATextLayerVRX ------------------------------------------------------------------

using TextLayer = Properties<struct TextLayerTag>;

PropertyDefinition kTextLayerProperties[] = {
    TextLayer::ReadWrite<1, HostVariant>("String", "Variant"),
    TextLayer::ReadWrite<2, double>("fontSize", "Double"),
    TextLayer::ReadWrite<3, HostVariant>("foregroundColor", "Variant"),
    TextLayer::ReadWrite<4, HostString>("truncationMode", "String"),
    TextLayer::ReadWrite<5, HostString>("alignmentMode", "String"),
    TextLayer::ReadWrite<6, bool>("Wrapped", "Boolean"),
    TextLayer::ReadWrite<7, HostVariant>("font", "Variant"),
    TextLayer::ReadWrite<8, bool>("allowsFontSubpixelQuantization", "Boolean"),
};

// The Handle the check reads is the one of the instance's CALayerVRX part.
MethodDefinition kTextLayerMethods[] = {
    Method("Constructor", &ConstructorCheck),
};

MethodDefinition kTextLayerSharedMethods[] = {
    Method("kCATruncationNone as String", &Neutral<HostString>),
    Method("kCATruncationStart as String", &Neutral<HostString>),
    Method("kCATruncationEnd as String", &Neutral<HostString>),
    Method("kCATruncationMiddle as String", &Neutral<HostString>),
    Method("kCAAlignmentNatural as String", &Neutral<HostString>),
    Method("kCAAlignmentLeft as String", &Neutral<HostString>),
    Method("kCAAlignmentRight as String", &Neutral<HostString>),
    Method("kCAAlignmentCenter as String", &Neutral<HostString>),
    Method("kCAAlignmentJustified as String", &Neutral<HostString>),
};

ClassDefinition kTextLayerClass = [] {
    ClassDefinition definition = Class("CATextLayerVRX", "CALayerVRX", kSubclassDataSize);
    WithProperties(definition, kTextLayerProperties);
    WithMethods(definition, kTextLayerMethods);
    WithSharedMethods(definition, kTextLayerSharedMethods);
    return definition;
}();

// CAAnimationVRX (not registered) ----------------------------------------------------

PropertyDefinition kAnimationProperties[] = {
    HandleProperty(),
};

MethodDefinition kAnimationMethods[] = {
    Method("Constructor", &ConstructorCheck),
};

MethodDefinition kAnimationSharedMethods[] = {
    Method("available as boolean", &Neutral<bool>),
    Method("defaultValueForKey(key as string) as variant", &Neutral<HostVariant, HostString>),
};

ClassDefinition kAnimationClass = [] {
    ClassDefinition definition = Class("CAAnimationVRX", nullptr, kRootDataSize);
    WithProperties(definition, kAnimationProperties);
    WithMethods(definition, kAnimationMethods);
    WithSharedMethods(definition, kAnimationSharedMethods);
    return definition;
}();

// CATransitionVRX (not registered) ---------------------------------------------------

using Transition = Properties<struct TransitionTag>;

PropertyDefinition kTransitionProperties[] = {
    Transition::ReadWrite<1, HostString>("type", "String"),
    Transition::ReadWrite<2, HostString>("subtype", "String"),
    Transition::ReadWrite<3, double>("startProgress", "Double"),
    Transition::ReadWrite<4, double>("endProgress", "Double"),
};

MethodDefinition kTransitionMethods[] = {
    Method("Constructor", &ConstructorCheck),
};

MethodDefinition kTransitionSharedMethods[] = {
    Method("kCATransitionFade as string", &Neutral<HostString>),
    Method("kCATransitionMoveIn as string", &Neutral<HostString>),
    Method("kCATransitionPush as string", &Neutral<HostString>),
    Method("kCATransitionReveal as string", &Neutral<HostString>),
    Method("kCATransitionFromRight as string", &Neutral<HostString>),
    Method("kCATransitionFromLeft as string", &Neutral<HostString>),
    Method("kCATransitionFromTop as string", &Neutral<HostString>),
    Method("kCATransitionFromBottom as string", &Neutral<HostString>),
};

ClassDefinition kTransitionClass = [] {
    ClassDefinition definition = Class("CATransitionVRX", "CAAnimationVRX", kSubclassDataSize);
    WithLifecycle(definition);
    WithProperties(definition, kTransitionProperties);
    WithMethods(definition, kTransitionMethods);
    WithSharedMethods(definition, kTransitionSharedMethods);
    return definition;
}();

// Per-class routines ------------------------------------------------------------------

// Every class carries the same three; one record each keeps them per class.
constexpr ClassRoutines kFamilyRoutines = {&ClassInstanceData, &ClassRaiseUnsupported, &ClassZeroResult};
constexpr ClassRoutines kTransactionRoutines = kFamilyRoutines;
constexpr ClassRoutines kLayerRoutines = kFamilyRoutines;
constexpr ClassRoutines kTextLayerRoutines = kFamilyRoutines;
constexpr ClassRoutines kAnimationRoutines = kFamilyRoutines;
constexpr ClassRoutines kTransitionRoutines = kFamilyRoutines;

#ifdef VRX_TEST_HOOKS
// A copy of every table as written, taken at load time, before anything
// could register (and so change) it. Defined after the tables, so that it
// is initialised after them.
class PristineTables {
public:
    PristineTables() {
        Keep(kTransactionProperties);
        Keep(kTransactionMethods);
        Keep(kTransactionSharedMethods);
        Keep(kTransactionClass);
        Keep(kLayerProperties);
        Keep(kLayerMethods);
        Keep(kLayerSharedMethods);
        Keep(kLayerConstants);
        Keep(kLayerClass);
        Keep(kTextLayerProperties);
        Keep(kTextLayerMethods);
        Keep(kTextLayerSharedMethods);
        Keep(kTextLayerClass);
        Keep(kAnimationProperties);
        Keep(kAnimationMethods);
        Keep(kAnimationSharedMethods);
        Keep(kAnimationClass);
        Keep(kTransitionProperties);
        Keep(kTransitionMethods);
        Keep(kTransitionSharedMethods);
        Keep(kTransitionClass);
    }
    void Restore() const noexcept {
        for (const Kept& kept : kept_) std::memcpy(kept.live, kept.bytes.data(), kept.bytes.size());
    }

private:
    struct Kept {
        void* live;
        std::vector<unsigned char> bytes;
    };
    template <typename Table>
    void Keep(Table& table) {
        const auto* first = reinterpret_cast<const unsigned char*>(&table);
        kept_.push_back(Kept{&table, std::vector<unsigned char>(first, first + sizeof table)});
    }
    std::vector<Kept> kept_;
};

const PristineTables kPristineTables;
#endif

}  // namespace

ClassDefinition& TransactionClass() noexcept { return kTransactionClass; }
ClassDefinition& LayerClass() noexcept { return kLayerClass; }
ClassDefinition& TextLayerClass() noexcept { return kTextLayerClass; }
ClassDefinition& AnimationClass() noexcept { return kAnimationClass; }
ClassDefinition& TransitionClass() noexcept { return kTransitionClass; }

const ClassRoutines& TransactionRoutines() noexcept { return kTransactionRoutines; }
const ClassRoutines& LayerRoutines() noexcept { return kLayerRoutines; }
const ClassRoutines& TextLayerRoutines() noexcept { return kTextLayerRoutines; }
const ClassRoutines& AnimationRoutines() noexcept { return kAnimationRoutines; }
const ClassRoutines& TransitionRoutines() noexcept { return kTransitionRoutines; }

#ifdef VRX_TEST_HOOKS
void RestoreClassTablesForTesting() noexcept { kPristineTables.Restore(); }
#endif

}  // namespace vrx
