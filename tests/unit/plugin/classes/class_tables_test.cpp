// class_tables_test.cpp - the class records and member tables as the host reads them.
//
// The expected tables below are written out independently of the source
// tables: names, type spellings, flags, order, access and counts.
#include "classes/class_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "classes/control_extensions.h"
#include "core/plugin.h"
#include "registration/pipeline.h"
#include "standin_host.h"
#include "unit/host_fixture.h"

namespace vrx {
namespace {

// How a property is reached: kStandard puts kStandardAccessor in both slots, kReadWrite needs a
// getter and a setter of the plugin's own, and kReadOnly has a getter and a null setter.
enum class Access { kStandard, kReadWrite, kReadOnly };

// One expected property. Name and type are compared with their case, and the position in its list
// is checked too.
struct PropertyRow {
    const char* name;
    const char* type;
    Access access;
    uint32_t flags;
};

// One expected method. The whole declaration is the key, so a changed parameter name counts as a
// difference just like a changed type.
struct MethodRow {
    const char* declaration;
    uint32_t flags;
};

// Short aliases that keep each table row on one line.
constexpr Access kStd = Access::kStandard;
constexpr Access kRW = Access::kReadWrite;
constexpr Access kRO = Access::kReadOnly;

// Used for both CATransactionVRX and CAAnimationVRX, whose only property is the Handle.
const std::vector<PropertyRow> kHandleOnly = {{"Handle", "Integer", kStd, 6}};

// Order is part of the expectation. The registration tests address entries by index: 2 is
// "Handle", the one row with the standard accessor, and 17 is "AutoresizingMask", the one row
// whose flags are not 6. Inserting a row above either means adjusting those indices.
const std::vector<PropertyRow> kLayerProperties = {
    {"shouldRasterize", "Boolean", kRW, 6},
    {"rasterizationScale", "Double", kRW, 6},
    {"Handle", "Integer", kStd, 6},
    {"ClassName", "String", kRO, 6},
    {"ClassPath", "String", kRO, 6},
    {"shadowOffset", "CGSizeVRX", kRW, 6},
    {"shadowRadius", "Double", kRW, 6},
    {"shadowColor", "Variant", kRW, 6},
    {"shadowPath", "Variant", kRW, 6},
    {"contents", "Variant", kRW, 6},
    {"affineTransform", "CGAffineTransformVRX", kRW, 6},
    {"contentsCenter", "CGRectVRX", kRW, 6},
    {"contentsRect", "CGRectVRX", kRW, 6},
    {"anchorPoint", "CGRectVRX", kRW, 6},
    {"position", "CGRectVRX", kRW, 6},
    {"borderColor", "Variant", kRW, 6},
    {"backgroundColor", "Variant", kRW, 6},
    {"AutoresizingMask", "integer", kRW, 778},
    {"shadowOpacity", "double", kRW, 6},
    {"opacity", "double", kRW, 6},
    {"cornerRadius", "double", kRW, 6},
    {"borderWidth", "double", kRW, 6},
    {"drawsAsynchronously", "boolean", kRW, 6},
    {"needsDisplayOnBoundsChange", "boolean", kRW, 6},
    {"bounds", "CGRectVRX", kRW, 6},
    {"zPosition", "double", kRW, 6},
    {"anchorPointZ", "double", kRW, 6},
    {"Hidden", "boolean", kRW, 6},
    {"Opaque", "boolean", kRW, 6},
    {"DoubleSided", "boolean", kRW, 6},
    {"frame", "CGRectVRX", kRW, 6},
    {"contentsScale", "double", kRW, 6},
    {"minificationFilterBias", "double", kRW, 6},
    {"needsLayout", "Boolean", kRO, 6},
    {"needsDisplay", "Boolean", kRO, 6},
    {"masksToBounds", "Boolean", kRW, 6},
    {"modelLayer", "CALayerVRX", kRO, 6},
    {"superlayer", "CALayerVRX", kRO, 6},
    {"presentationLayer", "CALayerVRX", kRO, 6},
    {"mask", "CALayerVRX", kRW, 6},
    {"preferredFrameSize", "CGSizeVRX", kRO, 6},
};

// Has no Handle row, because the class inherits that property from CALayerVRX;
// RegisteredMembersThroughTheHost reads and sets it on a text layer.
const std::vector<PropertyRow> kTextLayerProperties = {
    {"String", "Variant", kRW, 6},
    {"fontSize", "Double", kRW, 6},
    {"foregroundColor", "Variant", kRW, 6},
    {"truncationMode", "String", kRW, 6},
    {"alignmentMode", "String", kRW, 6},
    {"Wrapped", "Boolean", kRW, 6},
    {"font", "Variant", kRW, 6},
    {"allowsFontSubpixelQuantization", "Boolean", kRW, 6},
};

// Likewise without a Handle: the superclass CAAnimationVRX declares it.
const std::vector<PropertyRow> kTransitionProperties = {
    {"type", "String", kRW, 6},
    {"subtype", "String", kRW, 6},
    {"startProgress", "Double", kRW, 6},
    {"endProgress", "Double", kRW, 6},
};

// Both rows carry 132, including "Constructor", which has flags 4 in the other classes. That is
// why this class cannot share kConstructorOnly.
const std::vector<MethodRow> kTransactionMethods = {
    {"_exception as NSExceptionVRX", 132},
    {"Constructor", 132},
};

const std::vector<MethodRow> kTransactionShared = {
    {"kCATransactionAnimationDuration as string", 4},
    {"kCATransactionDisableActions as string", 4},
    {"valueForKey(key as string) as variant", 4},
    {"setValue(value as variant, key as string)", 4},
    {"available as boolean", 4},
    {"begin", 4},
    {"commit", 4},
    {"flush", 4},
    {"animationDuration as double", 4},
    {"setAnimationDuration(value as double)", 4},
};

// The last row is the only one here with flags 512; all the others have 4. "Constructor" stands in
// the middle of the list, so code that looks for it has to search by declaration and not rely on a
// position.
const std::vector<MethodRow> kLayerMethods = {
    {"sublayers as CALayerVRX()", 4},
    {"removeAllAnimations", 4},
    {"setNeedsDisplayInRect(r as CGRectVRX)", 4},
    {"layoutSublayers", 4},
    {"layoutIfNeeded", 4},
    {"setNeedsLayout", 4},
    {"displayIfNeeded", 4},
    {"display", 4},
    {"setNeedsDisplay", 4},
    {"removeFromSuperlayer", 4},
    {"addSublayer(layer as CALayerVRX)", 4},
    {"Constructor", 4},
    {"renderInContext(CGContextHandle as Integer) as boolean", 4},
    {"renderInPicture(Pic as Picture) as boolean", 512},
};

// The two layerFromHandle rows share a name and differ only in the parameter type, so the full
// declaration is what tells them apart.
const std::vector<MethodRow> kLayerShared = {
    {"available as boolean", 4},
    {"layer as CALayerVRX", 4},
    {"layerFromHandle(Handle as Integer) as CALayerVRX", 4},
    {"layerFromHandle(Handle as Ptr) as CALayerVRX", 4},
};

// Shared by the text layer, the animation and the transition, which declare no other instance
// method.
const std::vector<MethodRow> kConstructorOnly = {{"Constructor", 4}};

// The result type is spelled "String" here but "string" in the transaction and transition tables;
// the comparison keeps that difference.
const std::vector<MethodRow> kTextLayerShared = {
    {"kCATruncationNone as String", 4},   {"kCATruncationStart as String", 4},
    {"kCATruncationEnd as String", 4},    {"kCATruncationMiddle as String", 4},
    {"kCAAlignmentNatural as String", 4}, {"kCAAlignmentLeft as String", 4},
    {"kCAAlignmentRight as String", 4},   {"kCAAlignmentCenter as String", 4},
    {"kCAAlignmentJustified as String", 4},
};

const std::vector<MethodRow> kAnimationShared = {
    {"available as boolean", 4},
    {"defaultValueForKey(key as string) as variant", 4},
};

const std::vector<MethodRow> kTransitionShared = {
    {"kCATransitionFade as string", 4},       {"kCATransitionMoveIn as string", 4},
    {"kCATransitionPush as string", 4},       {"kCATransitionReveal as string", 4},
    {"kCATransitionFromRight as string", 4},  {"kCATransitionFromLeft as string", 4},
    {"kCATransitionFromTop as string", 4},    {"kCATransitionFromBottom as string", 4},
};

// The value is part of the declaration text and is compared as text. Several names share a value,
// for example kCALayerMinXMargin and kCALayerLeftEdge are both 1, so a repeated number in this
// list is expected.
const std::vector<const char*> kLayerConstants = {
    "kCALayerNotSizable = 0",   "kCALayerMinXMargin = 1", "kCALayerWidthSizable = 2",
    "kCALayerMaxXMargin = 4",   "kCALayerMinYMargin = 8", "kCALayerHeightSizable = 16",
    "kCALayerMaxYMargin = 32",  "kCALayerLeftEdge = 1",   "kCALayerRightEdge = 2",
    "kCALayerBottomEdge = 4",   "kCALayerTopEdge = 8",
};

// Everything expected of one class record. The lists are held by pointer, so classes with the same
// members can refer to one list.
struct ClassCase {
    const char* name;
    ClassDefinition& (*definition)() noexcept;
    const ClassRoutines& (*routines)() noexcept;
    const char* superName;  // nullptr for a root class
    // Size of the class's own instance data as written in the record: 8 bytes for a root class
    // that holds the Handle, 0 for a subclass that relies on its superclass for it.
    int64_t dataSize;
    // Does not follow from the superclass: of the two subclasses the transition has the pair and
    // the text layer does not, and of the three root classes the animation lacks it.
    bool lifecycle;  // class-level constructor and destructor present
    const std::vector<PropertyRow>* properties;
    const std::vector<MethodRow>* methods;
    const std::vector<MethodRow>* shared;
    const std::vector<const char*>* constants;  // nullptr for none
};

// One row per class record. Nearly every test below loops over these rows, so a new class gets
// checked for its record, properties, methods, constructor and routines by adding one.
const ClassCase kClassCases[] = {
    {"CATransactionVRX", &TransactionClass, &TransactionRoutines, nullptr, 8, true, &kHandleOnly,
     &kTransactionMethods, &kTransactionShared, nullptr},
    {"CALayerVRX", &LayerClass, &LayerRoutines, nullptr, 8, true, &kLayerProperties, &kLayerMethods,
     &kLayerShared, &kLayerConstants},
    {"CATextLayerVRX", &TextLayerClass, &TextLayerRoutines, "CALayerVRX", 0, false, &kTextLayerProperties,
     &kConstructorOnly, &kTextLayerShared, nullptr},
    {"CAAnimationVRX", &AnimationClass, &AnimationRoutines, nullptr, 8, false, &kHandleOnly,
     &kConstructorOnly, &kAnimationShared, nullptr},
    {"CATransitionVRX", &TransitionClass, &TransitionRoutines, "CAAnimationVRX", 0, true,
     &kTransitionProperties, &kConstructorOnly, &kTransitionShared, nullptr},
};

// Compares byte by byte, so it suits fields of any type or size and also notices nonzero padding.
// A size of 0 counts as all zero.
bool AllZero(const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Other tests in this program register these very tables, which changes
// them in place; start each test from the tables as written.
class ClassTablesTest : public test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Needed on the way in as well, because an earlier test from another fixture may have
        // registered the tables without restoring them.
        RestoreClassTablesForTesting();
    }
    void TearDown() override {
        HostTest::TearDown();
        // Runs after the base class has finished its teardown, and leaves the tables as written
        // for whichever test comes next in this program.
        RestoreClassTablesForTesting();
    }
};

// Checks the plain fields of each record before any registration. The host fields and paddings
// must be zero and the version must still be the static one, which registration replaces.
TEST_F(ClassTablesTest, ClassRecordsAsWritten) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const ClassDefinition& d = c.definition();
        // The value the record holds in the source. Once registered, the host sees
        // GetHostApiLevel() instead, as the registration test below checks.
        EXPECT_EQ(d.version, kStaticRecordVersion);
        EXPECT_EQ(d.versionPadding, 0);
        EXPECT_STREQ(d.name, c.name);
        if (c.superName == nullptr) {
            // A root class has a null pointer here and not an empty string.
            EXPECT_EQ(d.superName, nullptr);
        } else {
            EXPECT_STREQ(d.superName, c.superName);
        }
        EXPECT_EQ(d.dataSize, c.dataSize);
        EXPECT_EQ(d.forSystemUse, 0);
        EXPECT_EQ(d.flags, 4u);
        EXPECT_EQ(d.flagsPadding, 0u);
        // Compares presence only. Constructor and destructor are held to the same flag, so a
        // record with just one of them fails.
        EXPECT_EQ(d.constructor != nullptr, c.lifecycle);
        EXPECT_EQ(d.destructor != nullptr, c.lifecycle);
        EXPECT_EQ(d.propertyCount, static_cast<int64_t>(c.properties->size()));
        EXPECT_EQ(d.methodCount, static_cast<int64_t>(c.methods->size()));
        EXPECT_EQ(d.sharedMethodCount, static_cast<int64_t>(c.shared->size()));
        const size_t constants = c.constants != nullptr ? c.constants->size() : 0;
        EXPECT_EQ(d.constantCount, static_cast<int64_t>(constants));
        // The pointer is null exactly when the count is 0, so a table without a count, or a count
        // without a table, fails.
        EXPECT_EQ(d.constants == nullptr, constants == 0);
        EXPECT_EQ(d.sharedProperties, nullptr);
        EXPECT_EQ(d.sharedPropertyCount, 0);
        EXPECT_TRUE(AllZero(d.hostFields1, sizeof d.hostFields1));
        EXPECT_TRUE(AllZero(d.hostFields2, sizeof d.hostFields2));
    }
}

TEST_F(ClassTablesTest, PropertiesInOrderWithTheirAccess) {
    for (const ClassCase& c : kClassCases) {
        const ClassDefinition& d = c.definition();
        // Fatal, because the loop below indexes the record's table by the expected size; a shorter
        // table would otherwise be read past its end.
        ASSERT_EQ(d.propertyCount, static_cast<int64_t>(c.properties->size())) << c.name;
        for (size_t i = 0; i < c.properties->size(); ++i) {
            const PropertyRow& want = (*c.properties)[i];
            const PropertyDefinition& p = d.properties[i];
            SCOPED_TRACE(std::string(c.name) + "." + want.name);
            EXPECT_EQ(p.hostField, nullptr);
            EXPECT_STREQ(p.name, want.name);
            EXPECT_STREQ(p.type, want.type);  // case included: "double" and "Double" both occur
            EXPECT_EQ(p.flags, want.flags);
            EXPECT_EQ(p.flagsPadding, 0u);
            // The offset is 0 for every property, the Handle included, and enums, editor and
            // attributes are left empty throughout.
            EXPECT_EQ(p.offset, 0);
            EXPECT_EQ(p.editor, nullptr);
            EXPECT_EQ(p.enumCount, 0);
            EXPECT_EQ(p.enums, nullptr);
            EXPECT_EQ(p.attributeCount, 0);
            EXPECT_EQ(p.attributes, nullptr);
            // Checks which kind of accessor fills each slot. What the accessors do when called is
            // the subject of class_members_test.cpp.
            switch (want.access) {
                case Access::kStandard:
                    EXPECT_EQ(p.getter, kStandardAccessor);
                    EXPECT_EQ(p.setter, kStandardAccessor);
                    break;
                case Access::kReadWrite:
                    EXPECT_NE(p.getter, nullptr);
                    EXPECT_NE(p.getter, kStandardAccessor);
                    EXPECT_NE(p.setter, nullptr);
                    EXPECT_NE(p.setter, kStandardAccessor);
                    break;
                case Access::kReadOnly:
                    EXPECT_NE(p.getter, nullptr);
                    EXPECT_NE(p.getter, kStandardAccessor);
                    // A null setter is how the record says read-only, and the property test in
                    // class_members_test.cpp relies on it to skip the set.
                    EXPECT_EQ(p.setter, nullptr);
                    break;
            }
        }
    }
}

TEST_F(ClassTablesTest, EveryPropertyButHandleHasAccessorsOfItsOwn) {
    // One set for all classes and for getters and setters alike, so an accessor reused in another
    // class or in the wrong slot is found. Their answers could not reveal such a mix-up, since
    // getters of the same type all return the same neutral value.
    std::set<void*> seen;
    for (const ClassCase& c : kClassCases) {
        const ClassDefinition& d = c.definition();
        for (int64_t i = 0; i < d.propertyCount; ++i) {
            const PropertyDefinition& p = d.properties[i];
            // The standard accessor is meant to be shared by every Handle, so it must not enter
            // the set.
            if (p.getter == kStandardAccessor) continue;
            SCOPED_TRACE(std::string(c.name) + "." + p.name);
            // insert reports false in second when the address is already present, which means some
            // earlier property uses the same function.
            EXPECT_TRUE(seen.insert(p.getter).second) << "getter shared with another property";
            if (p.setter != nullptr) {
                EXPECT_TRUE(seen.insert(p.setter).second) << "setter shared";
            }
        }
    }
}

void ExpectMethods(const char* what, const MethodDefinition* methods, int64_t count,
                   const std::vector<MethodRow>& want) {
    // A fatal check leaves only this helper. The caller carries on, so a wrong count in the
    // methods still lets the shared methods be examined.
    ASSERT_EQ(count, static_cast<int64_t>(want.size())) << what;
    ASSERT_NE(methods, nullptr) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        const MethodDefinition& m = methods[i];
        SCOPED_TRACE(std::string(what) + " " + want[i].declaration);
        EXPECT_STREQ(m.declaration, want[i].declaration);
        EXPECT_EQ(m.flags, want[i].flags);
        EXPECT_EQ(m.flagsPadding, 0u);
        // Every row needs a function, while the setter slot stays empty for methods.
        EXPECT_NE(m.function, nullptr);
        EXPECT_EQ(m.setterFunction, nullptr);
        EXPECT_EQ(m.attributeCount, 0);
        EXPECT_EQ(m.attributes, nullptr);
    }
}

TEST_F(ClassTablesTest, MethodsAndSharedMethodsInOrder) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const ClassDefinition& d = c.definition();
        ExpectMethods("method", d.methods, d.methodCount, *c.methods);
        ExpectMethods("shared method", d.sharedMethods, d.sharedMethodCount, *c.shared);
    }
}

TEST_F(ClassTablesTest, EveryConstructorMethodIsTheCheck) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const ClassDefinition& d = c.definition();
        int found = 0;
        for (int64_t i = 0; i < d.methodCount; ++i) {
            if (std::strcmp(d.methods[i].declaration, "Constructor") != 0) continue;
            ++found;
            EXPECT_EQ(d.methods[i].function, reinterpret_cast<void*>(&ConstructorCheck));
        }
        // Exactly one per class: 0 would leave the class without the check, and 2 would declare
        // the same method twice.
        EXPECT_EQ(found, 1);
    }
}

// Name and value both live in the declaration string. The two host fields and the attributes must
// be empty before registration.
TEST_F(ClassTablesTest, LayerConstantsHoldOnlyTheirDeclaration) {
    const ClassDefinition& d = LayerClass();
    ASSERT_EQ(d.constantCount, static_cast<int64_t>(kLayerConstants.size()));
    for (size_t i = 0; i < kLayerConstants.size(); ++i) {
        SCOPED_TRACE(kLayerConstants[i]);
        const ConstantDefinition& k = d.constants[i];
        EXPECT_STREQ(k.declaration, kLayerConstants[i]);
        EXPECT_EQ(k.hostField1, nullptr);
        EXPECT_EQ(k.hostField2, nullptr);
        EXPECT_EQ(k.attributeCount, 0);
        EXPECT_EQ(k.attributes, nullptr);
    }
}

// Compares function addresses and not results, so every class is shown to use the very same three
// functions.
TEST_F(ClassTablesTest, EveryClassCarriesTheSharedRoutines) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const ClassRoutines& r = c.routines();
        EXPECT_EQ(r.dataAddress, &ClassInstanceData);
        EXPECT_EQ(r.raiseUnsupported, &ClassRaiseUnsupported);
        EXPECT_EQ(r.zeroResult, &ClassZeroResult);
    }
}

// --- registration, as a host sees it ---------------------------------------------

struct RegistrationCase {
    const char* name;
    // The host version handed to StartHost; the rows differ in what the plugin registers and
    // adapts for it.
    double version;
    std::vector<std::string> classes;  // class registrations, in order
    uint32_t autoresizingFlags;        // as the host receives "AutoresizingMask"
};

// The versions lie on both sides of each change. Control is expected at 2012.5 and again at
// 3000.0, where DesktopControl joins it, but in none of the rows between. The mask flags arrive as
// 6 up to the 2019.04 row and as 778 from the 2020.02 row on.
const RegistrationCase kRegistrationCases[] = {
    {"before_2013", 2012.5, {"Control", "CATransactionVRX", "CALayerVRX", "CATextLayerVRX"}, 6},
    {"old_flag_form", 2019.04, {"CATransactionVRX", "CALayerVRX", "CATextLayerVRX"}, 6},
    {"flag_form_known", 2020.02, {"CATransactionVRX", "CALayerVRX", "CATextLayerVRX"}, 778},
    {"desktop_controls", 2021.03, {"CATransactionVRX", "CALayerVRX", "CATextLayerVRX"}, 778},
    {"from_3000", 3000.0,
     {"Control", "DesktopControl", "CATransactionVRX", "CALayerVRX", "CATextLayerVRX"}, 778},
};

TEST_F(ClassTablesTest, EntryRegistersTheThreeClassesAfterTheExtensions) {
    for (const RegistrationCase& c : kRegistrationCases) {
        SCOPED_TRACE(c.name);
        // Needed inside the loop too, because each run adapts the tables in place. The 2019.04
        // case leaves the mask flags at 6, and without the restore the 2020.02 case would start
        // from 6 instead of the 778 it expects.
        RestoreClassTablesForTesting();
        StartHost(c.version);
        // Runs the plugin's real entry point, so the order of registrations is the one a host
        // program would get.
        host_->RunEntry(&REALPluginMain);

        std::vector<std::string> names;
        for (const standin::ClassModel& m : host_->Classes()) names.push_back(m.name);
        EXPECT_EQ(names, c.classes);
        // the classes come after every extension and module
        const auto& registrations = host_->Registrations();
        // Guards the subtraction in the next line: with fewer than three entries the unsigned size
        // would wrap around.
        ASSERT_GE(registrations.size(), 3u);
        // With ten registrations this looks at index 7, so the three animation classes must fill
        // the last three places, from CATransactionVRX to CATextLayerVRX.
        EXPECT_EQ(registrations[registrations.size() - 3].name, "CATransactionVRX");
        EXPECT_EQ(registrations.back().name, "CATextLayerVRX");

        // Both classes have complete records, tested above, but the entry point does not register
        // them, so the host must not find them.
        EXPECT_EQ(host_->FindClass("CAAnimationVRX"), nullptr);
        EXPECT_EQ(host_->FindClass("CATransitionVRX"), nullptr);

        const standin::ClassModel* layer = host_->FindClass("CALayerVRX");
        ASSERT_NE(layer, nullptr);
        // The static version from the source has been replaced by the level of the running host.
        EXPECT_EQ(layer->version, GetHostApiLevel());
        EXPECT_EQ(layer->dataSize, 16u);  // 8 rounded up
        ASSERT_EQ(layer->properties.size(), kLayerProperties.size());
        EXPECT_EQ(layer->properties[17].name, "AutoresizingMask");
        // The only layer property in these tables whose flags depend on the host version.
        EXPECT_EQ(layer->properties[17].flags, c.autoresizingFlags);
        // The host has to recognise kStandardAccessor in both slots of the Handle and serve the
        // property itself.
        EXPECT_TRUE(layer->properties[2].standardGetter);
        EXPECT_TRUE(layer->properties[2].standardSetter);

        const standin::ClassModel* text = host_->FindClass("CATextLayerVRX");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->superName, "CALayerVRX");
        // Rounding leaves 0 at 0, so the subclass adds no data of its own next to that of
        // CALayerVRX.
        EXPECT_EQ(text->dataSize, 0u);
        EXPECT_EQ(host_->FindClass("CATransactionVRX")->dataSize, 16u);
    }
}

// The members as a host program reaches them once the classes are registered:
// the text layer's Constructor reads the Handle its CALayerVRX part holds.
TEST_F(ClassTablesTest, RegisteredMembersThroughTheHost) {
    StartHost(2024.01);
    host_->RunEntry(&REALPluginMain);
    for (const char* className : {"CATransactionVRX", "CALayerVRX", "CATextLayerVRX"}) {
        SCOPED_TRACE(className);
        // Clears what the previous class raised, as every pass provokes one exception on purpose.
        host_->ClearLogs();
        standin::Value instance = host_->NewInstance(className);
        ASSERT_NE(instance.handle, nullptr);
        EXPECT_EQ(host_->GetProperty(instance, "Handle").result.integer, 0);
        // With Handle 0 the constructor is silent. The same call is repeated below after the
        // Handle has changed, so the only difference between the two is that value.
        EXPECT_TRUE(host_->CallMethod(instance, "Constructor", {}).exceptions.empty());

        // The host writes 5 through its own accessor, and the plugin's check then reads it from
        // the instance data. The exception that follows proves that both sides agree on where the
        // Handle lies.
        ASSERT_TRUE(host_->SetProperty(instance, "Handle", standin::Value::Integer(5)).called);
        EXPECT_EQ(host_->GetProperty(instance, "Handle").result.integer, 5);
        const standin::CallResult second = host_->CallMethod(instance, "Constructor", {});
        // Separates a method the host could not call from one that ran and did not raise; the
        // host's error text is printed in the first case.
        ASSERT_TRUE(second.called) << second.error;
        ASSERT_EQ(second.exceptions.size(), 1u);
        EXPECT_EQ(second.exceptions[0].className, "UnsupportedOperationException");
        EXPECT_EQ(second.exceptions[0].message, "Constructor called too often. Object is already initialized.");
        EXPECT_EQ(second.exceptions[0].errorNumber, 0);
        host_->Release(instance);
    }

    // Uses a text layer to reach "sublayers" and "opacity", neither of which it declares, so both
    // must be found through its superclass CALayerVRX.
    standin::Value layer = host_->NewInstance("CATextLayerVRX");
    const standin::CallResult sublayers = host_->CallMethod(layer, "sublayers", {});
    ASSERT_TRUE(sublayers.called) << sublayers.error;
    ASSERT_NE(sublayers.result.handle, nullptr);
    // Starts at 0 so that the expected -1 can only come from the host's answer.
    int64_t upper = 0;
    EXPECT_TRUE(host_->ArrayUpperBound(sublayers.result.handle, &upper));
    EXPECT_EQ(upper, -1);
    const standin::CallResult opacity = host_->GetProperty(layer, "opacity");
    ASSERT_TRUE(opacity.called) << opacity.error;
    // The kind is checked along with the value, because the property is declared as "double" in
    // lower case and the host must still treat it as a Double.
    EXPECT_EQ(opacity.result.kind, standin::Value::Kind::Double);
    EXPECT_EQ(opacity.result.real, 0.0);
    // The returned array belongs to the caller, so it is released separately from the layer it
    // came from.
    host_->Release(sublayers.result);
    host_->Release(layer);
}

// Guards the reset that both fixtures depend on. The version 2019.04 is chosen from the cases
// above because it changes the mask flags as well as the data size.
TEST_F(ClassTablesTest, RestoringUndoesRegistration) {
    StartHost(2019.04);
    host_->RunEntry(&REALPluginMain);
    // These two are fatal because the rest proves nothing unless registration really changed the
    // record: the flags go from 778 to 6 and the size from 8 to 16.
    ASSERT_EQ(LayerClass().properties[17].flags, 6u);  // adapted in place
    ASSERT_EQ(LayerClass().dataSize, 16);
    RestoreClassTablesForTesting();
    // Flags, size and version all have to return to their source values, since each is changed by
    // registration in its own way.
    EXPECT_EQ(LayerClass().properties[17].flags, 778u);
    EXPECT_EQ(LayerClass().dataSize, 8);
    EXPECT_EQ(LayerClass().version, kStaticRecordVersion);
}

}  // namespace
}  // namespace vrx
