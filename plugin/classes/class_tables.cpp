// class_tables.cpp - definition tables of the animation classes.
//
// One static record per class with its member tables, each table in the
// order the host lists the members, one row per member: name, type or
// declaration, function and flags. The member functions are in
// class_members.h: neutral answers shared by shape, the "Constructor" check
// and `sublayers`.
//
// Properties other than "Handle" get a getter (and, when writable, a setter)
// of their own: NeutralGetter and IgnoringSetter are instantiated per class
// and row number, so no two records share an accessor address. The cost is
// nil (one template), and each record keeps naming exactly one property, as
// it will when an engine stands behind the class. Methods have no such need
// and share one function per call shape.
//
// Every table is data that the compiler lays down in the library file:
// loading the library runs nothing of its own, and the exports check reads
// the built plugin to make sure of it. A function address becomes a record's
// void* only through reinterpret_cast, which no constexpr function may use,
// so the rows are written with macros (the library's row macros of
// core/definition_rows.h, and this file's own below). Each expands to a brace
// initialiser of constants and addresses, the one form the compiler is sure
// to lay down as data; a row built by a function call would be filled in by
// code run at load time instead.
#include "classes/class_tables.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/definition_rows.h"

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

constexpr ConstantDefinition Constant(const char* declaration) noexcept {
    return {declaration, nullptr, nullptr, 0, nullptr};
}

// clang-format off

/// A property row; every field not named here is empty.
#define VRX_PROPERTY(name, type, getter, setter, flags) VRX_PROPERTY_ROW(name, type, flags, getter, setter)

/// A property of class `Class` (a tag type) at place `Row` of its table, of
/// value type `T`, with a getter and setter of its own.
#define VRX_READ_WRITE_FLAGS(Class, Row, T, name, type, flags)                         \
    VRX_PROPERTY(name, type, reinterpret_cast<void*>(&NeutralGetter<T, Class, Row>), \
                 reinterpret_cast<void*>(&IgnoringSetter<T, Class, Row>), flags)
#define VRX_READ_WRITE(Class, Row, T, name, type) \
    VRX_READ_WRITE_FLAGS(Class, Row, T, name, type, kPropertyFlags)
/// As VRX_READ_WRITE, with no setter.
#define VRX_READ_ONLY(Class, Row, T, name, type) \
    VRX_PROPERTY(name, type, reinterpret_cast<void*>(&NeutralGetter<T, Class, Row>), nullptr, kPropertyFlags)

/// "Handle": the host reads and writes the Handle field itself (offset 0).
/// Both accessors are kStandardAccessor, written out as its value -1: read
/// from the variable, the row would be filled in at load time.
#define VRX_HANDLE_PROPERTY                                                  \
    VRX_PROPERTY("Handle", "Integer", reinterpret_cast<void*>(~uintptr_t{0}), \
                 reinterpret_cast<void*>(~uintptr_t{0}), kPropertyFlags)

/// A method or shared method row: declaration, flags and the function, last
/// so that the commas of a template's arguments may stand in it.
#define VRX_FLAGGED_METHOD(declaration, flags, ...) VRX_METHOD_ROW(declaration, flags, __VA_ARGS__)
#define VRX_METHOD(declaration, ...) VRX_FLAGGED_METHOD(declaration, kMethodFlags, __VA_ARGS__)

/// The class-level constructor and destructor, for VRX_CLASS.
#define VRX_LIFECYCLE \
    reinterpret_cast<void*>(&ClassInstanceCreated), reinterpret_cast<void*>(&ClassInstanceDestroyed)
#define VRX_NO_LIFECYCLE nullptr, nullptr

/// A class record: name, super class (or nullptr), data size, lifecycle, and
/// the tables of properties, methods, constants and shared methods (nullptr
/// for a table the class has not). No events, shared properties, delegates or
/// enums.
#define VRX_CLASS(name, superName, dataSize, lifecycle, properties, methods, constants, sharedMethods) \
    VRX_CLASS_ROW(name, superName, dataSize, kClassFlags, lifecycle, properties, methods, constants, sharedMethods)

// clang-format on

// Shapes of the calls, by host calling convention: instance members take the
// instance first, shared members only their arguments.
using Instance = HostObject;

// CATransactionVRX ---------------------------------------------------------------

PropertyDefinition kTransactionProperties[] = {
    VRX_HANDLE_PROPERTY,
};

MethodDefinition kTransactionMethods[] = {
    VRX_FLAGGED_METHOD("_exception as NSExceptionVRX", kTransactionMethodFlags, &Neutral<HostObject, Instance>),
    VRX_FLAGGED_METHOD("Constructor", kTransactionMethodFlags, &ConstructorCheck),
};

MethodDefinition kTransactionSharedMethods[] = {
    VRX_METHOD("kCATransactionAnimationDuration as string", &Neutral<HostString>),
    VRX_METHOD("kCATransactionDisableActions as string", &Neutral<HostString>),
    VRX_METHOD("valueForKey(key as string) as variant", &Neutral<HostVariant, HostString>),
    VRX_METHOD("setValue(value as variant, key as string)", &Neutral<void, HostVariant, HostString>),
    VRX_METHOD("available as boolean", &Neutral<bool>),
    VRX_METHOD("begin", &Neutral<void>),
    VRX_METHOD("commit", &Neutral<void>),
    VRX_METHOD("flush", &Neutral<void>),
    VRX_METHOD("animationDuration as double", &Neutral<double>),
    VRX_METHOD("setAnimationDuration(value as double)", &Neutral<void, double>),
};

ClassDefinition kTransactionClass = VRX_CLASS(
    "CATransactionVRX", nullptr, kRootDataSize, VRX_LIFECYCLE,
    kTransactionProperties, kTransactionMethods, nullptr, kTransactionSharedMethods);

// CALayerVRX ----------------------------------------------------------------------

struct Layer;  // tells this class's accessors from those of the others

PropertyDefinition kLayerProperties[] = {
    VRX_READ_WRITE(Layer, 1, bool, "shouldRasterize", "Boolean"),
    VRX_READ_WRITE(Layer, 2, double, "rasterizationScale", "Double"),
    VRX_HANDLE_PROPERTY,
    VRX_READ_ONLY(Layer, 4, HostString, "ClassName", "String"),
    VRX_READ_ONLY(Layer, 5, HostString, "ClassPath", "String"),
    VRX_READ_WRITE(Layer, 6, HostObject, "shadowOffset", "CGSizeVRX"),
    VRX_READ_WRITE(Layer, 7, double, "shadowRadius", "Double"),
    VRX_READ_WRITE(Layer, 8, HostVariant, "shadowColor", "Variant"),
    VRX_READ_WRITE(Layer, 9, HostVariant, "shadowPath", "Variant"),
    VRX_READ_WRITE(Layer, 10, HostVariant, "contents", "Variant"),
    VRX_READ_WRITE(Layer, 11, HostObject, "affineTransform", "CGAffineTransformVRX"),
    VRX_READ_WRITE(Layer, 12, HostObject, "contentsCenter", "CGRectVRX"),
    VRX_READ_WRITE(Layer, 13, HostObject, "contentsRect", "CGRectVRX"),
    VRX_READ_WRITE(Layer, 14, HostObject, "anchorPoint", "CGRectVRX"),
    VRX_READ_WRITE(Layer, 15, HostObject, "position", "CGRectVRX"),
    VRX_READ_WRITE(Layer, 16, HostVariant, "borderColor", "Variant"),
    VRX_READ_WRITE(Layer, 17, HostVariant, "backgroundColor", "Variant"),
    VRX_READ_WRITE_FLAGS(Layer, 18, int64_t, "AutoresizingMask", "integer", kAutoresizingFlags),
    VRX_READ_WRITE(Layer, 19, double, "shadowOpacity", "double"),
    VRX_READ_WRITE(Layer, 20, double, "opacity", "double"),
    VRX_READ_WRITE(Layer, 21, double, "cornerRadius", "double"),
    VRX_READ_WRITE(Layer, 22, double, "borderWidth", "double"),
    VRX_READ_WRITE(Layer, 23, bool, "drawsAsynchronously", "boolean"),
    VRX_READ_WRITE(Layer, 24, bool, "needsDisplayOnBoundsChange", "boolean"),
    VRX_READ_WRITE(Layer, 25, HostObject, "bounds", "CGRectVRX"),
    VRX_READ_WRITE(Layer, 26, double, "zPosition", "double"),
    VRX_READ_WRITE(Layer, 27, double, "anchorPointZ", "double"),
    VRX_READ_WRITE(Layer, 28, bool, "Hidden", "boolean"),
    VRX_READ_WRITE(Layer, 29, bool, "Opaque", "boolean"),
    VRX_READ_WRITE(Layer, 30, bool, "DoubleSided", "boolean"),
    VRX_READ_WRITE(Layer, 31, HostObject, "frame", "CGRectVRX"),
    VRX_READ_WRITE(Layer, 32, double, "contentsScale", "double"),
    VRX_READ_WRITE(Layer, 33, double, "minificationFilterBias", "double"),
    VRX_READ_ONLY(Layer, 34, bool, "needsLayout", "Boolean"),
    VRX_READ_ONLY(Layer, 35, bool, "needsDisplay", "Boolean"),
    VRX_READ_WRITE(Layer, 36, bool, "masksToBounds", "Boolean"),
    VRX_READ_ONLY(Layer, 37, HostObject, "modelLayer", "CALayerVRX"),
    VRX_READ_ONLY(Layer, 38, HostObject, "superlayer", "CALayerVRX"),
    VRX_READ_ONLY(Layer, 39, HostObject, "presentationLayer", "CALayerVRX"),
    VRX_READ_WRITE(Layer, 40, HostObject, "mask", "CALayerVRX"),
    VRX_READ_ONLY(Layer, 41, HostObject, "preferredFrameSize", "CGSizeVRX"),
};

MethodDefinition kLayerMethods[] = {
    VRX_METHOD("sublayers as CALayerVRX()", &LayerSublayers),
    VRX_METHOD("removeAllAnimations", &Neutral<void, Instance>),
    VRX_METHOD("setNeedsDisplayInRect(r as CGRectVRX)", &Neutral<void, Instance, HostObject>),
    VRX_METHOD("layoutSublayers", &Neutral<void, Instance>),
    VRX_METHOD("layoutIfNeeded", &Neutral<void, Instance>),
    VRX_METHOD("setNeedsLayout", &Neutral<void, Instance>),
    VRX_METHOD("displayIfNeeded", &Neutral<void, Instance>),
    VRX_METHOD("display", &Neutral<void, Instance>),
    VRX_METHOD("setNeedsDisplay", &Neutral<void, Instance>),
    VRX_METHOD("removeFromSuperlayer", &Neutral<void, Instance>),
    VRX_METHOD("addSublayer(layer as CALayerVRX)", &Neutral<void, Instance, HostObject>),
    VRX_METHOD("Constructor", &ConstructorCheck),
    VRX_METHOD("renderInContext(CGContextHandle as Integer) as boolean", &Neutral<bool, Instance, int64_t>),
    VRX_FLAGGED_METHOD("renderInPicture(Pic as Picture) as boolean", kPictureMethodFlags,
                       &Neutral<bool, Instance, HostPicture>),
};

MethodDefinition kLayerSharedMethods[] = {
    VRX_METHOD("available as boolean", &Neutral<bool>),
    VRX_METHOD("layer as CALayerVRX", &Neutral<HostObject>),
    VRX_METHOD("layerFromHandle(Handle as Integer) as CALayerVRX", &Neutral<HostObject, int64_t>),
    VRX_METHOD("layerFromHandle(Handle as Ptr) as CALayerVRX", &Neutral<HostObject, void*>),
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

ClassDefinition kLayerClass = VRX_CLASS(
    "CALayerVRX", nullptr, kRootDataSize, VRX_LIFECYCLE,
    kLayerProperties, kLayerMethods, kLayerConstants, kLayerSharedMethods);

// CATextLayerVRX ------------------------------------------------------------------

struct TextLayer;  // tells this class's accessors from those of the others

PropertyDefinition kTextLayerProperties[] = {
    VRX_READ_WRITE(TextLayer, 1, HostVariant, "String", "Variant"),
    VRX_READ_WRITE(TextLayer, 2, double, "fontSize", "Double"),
    VRX_READ_WRITE(TextLayer, 3, HostVariant, "foregroundColor", "Variant"),
    VRX_READ_WRITE(TextLayer, 4, HostString, "truncationMode", "String"),
    VRX_READ_WRITE(TextLayer, 5, HostString, "alignmentMode", "String"),
    VRX_READ_WRITE(TextLayer, 6, bool, "Wrapped", "Boolean"),
    VRX_READ_WRITE(TextLayer, 7, HostVariant, "font", "Variant"),
    VRX_READ_WRITE(TextLayer, 8, bool, "allowsFontSubpixelQuantization", "Boolean"),
};

// The Handle the check reads is the one of the instance's CALayerVRX part.
MethodDefinition kTextLayerMethods[] = {
    VRX_METHOD("Constructor", &ConstructorCheck),
};

MethodDefinition kTextLayerSharedMethods[] = {
    VRX_METHOD("kCATruncationNone as String", &Neutral<HostString>),
    VRX_METHOD("kCATruncationStart as String", &Neutral<HostString>),
    VRX_METHOD("kCATruncationEnd as String", &Neutral<HostString>),
    VRX_METHOD("kCATruncationMiddle as String", &Neutral<HostString>),
    VRX_METHOD("kCAAlignmentNatural as String", &Neutral<HostString>),
    VRX_METHOD("kCAAlignmentLeft as String", &Neutral<HostString>),
    VRX_METHOD("kCAAlignmentRight as String", &Neutral<HostString>),
    VRX_METHOD("kCAAlignmentCenter as String", &Neutral<HostString>),
    VRX_METHOD("kCAAlignmentJustified as String", &Neutral<HostString>),
};

ClassDefinition kTextLayerClass = VRX_CLASS(
    "CATextLayerVRX", "CALayerVRX", kSubclassDataSize, VRX_NO_LIFECYCLE,
    kTextLayerProperties, kTextLayerMethods, nullptr, kTextLayerSharedMethods);

// CAAnimationVRX (not registered) ----------------------------------------------------

PropertyDefinition kAnimationProperties[] = {
    VRX_HANDLE_PROPERTY,
};

MethodDefinition kAnimationMethods[] = {
    VRX_METHOD("Constructor", &ConstructorCheck),
};

MethodDefinition kAnimationSharedMethods[] = {
    VRX_METHOD("available as boolean", &Neutral<bool>),
    VRX_METHOD("defaultValueForKey(key as string) as variant", &Neutral<HostVariant, HostString>),
};

ClassDefinition kAnimationClass = VRX_CLASS(
    "CAAnimationVRX", nullptr, kRootDataSize, VRX_NO_LIFECYCLE,
    kAnimationProperties, kAnimationMethods, nullptr, kAnimationSharedMethods);

// CATransitionVRX (not registered) ---------------------------------------------------

struct Transition;  // tells this class's accessors from those of the others

PropertyDefinition kTransitionProperties[] = {
    VRX_READ_WRITE(Transition, 1, HostString, "type", "String"),
    VRX_READ_WRITE(Transition, 2, HostString, "subtype", "String"),
    VRX_READ_WRITE(Transition, 3, double, "startProgress", "Double"),
    VRX_READ_WRITE(Transition, 4, double, "endProgress", "Double"),
};

MethodDefinition kTransitionMethods[] = {
    VRX_METHOD("Constructor", &ConstructorCheck),
};

MethodDefinition kTransitionSharedMethods[] = {
    VRX_METHOD("kCATransitionFade as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionMoveIn as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionPush as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionReveal as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionFromRight as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionFromLeft as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionFromTop as string", &Neutral<HostString>),
    VRX_METHOD("kCATransitionFromBottom as string", &Neutral<HostString>),
};

ClassDefinition kTransitionClass = VRX_CLASS(
    "CATransitionVRX", "CAAnimationVRX", kSubclassDataSize, VRX_LIFECYCLE,
    kTransitionProperties, kTransitionMethods, nullptr, kTransitionSharedMethods);

// Per-class routines ------------------------------------------------------------------

// Every class carries the same three; one record each keeps them per class.
constexpr ClassRoutines kFamilyRoutines = {&ClassInstanceData, &ClassRaiseUnsupported, &ClassZeroResult};
constexpr ClassRoutines kTransactionRoutines = kFamilyRoutines;
constexpr ClassRoutines kLayerRoutines = kFamilyRoutines;
constexpr ClassRoutines kTextLayerRoutines = kFamilyRoutines;
constexpr ClassRoutines kAnimationRoutines = kFamilyRoutines;
constexpr ClassRoutines kTransitionRoutines = kFamilyRoutines;

#ifdef VRX_TEST_HOOKS
// A copy of every table as written, taken when the test program starts,
// before anything could register (and so change) it. Test builds only: the
// plugin itself runs nothing at load time.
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

#undef VRX_PROPERTY
#undef VRX_READ_WRITE_FLAGS
#undef VRX_READ_WRITE
#undef VRX_READ_ONLY
#undef VRX_HANDLE_PROPERTY
#undef VRX_FLAGGED_METHOD
#undef VRX_METHOD
#undef VRX_LIFECYCLE
#undef VRX_NO_LIFECYCLE
#undef VRX_CLASS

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
