// class_members_test.cpp - the member functions of the animation classes,
// called directly through their records with the host's calling convention.
#include "classes/class_members.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "classes/class_tables.h"
#include "core/host_services.h"
#include "standin_host.h"
#include "unit/host_fixture.h"
#include "values/arrays.h"

namespace vrx {
namespace {

// The exact text the raised exception must carry. The tests below compare it whole, so changing
// the wording in ConstructorCheck means changing it here too.
constexpr const char* kConstructorTwice = "Constructor called too often. Object is already initialized.";

// Pairs a class name with the function that returns its record. The record is fetched at the
// moment of use, so a test sees the table as SetUp restored it.
struct NamedClass {
    const char* name;
    ClassDefinition& (*definition)() noexcept;
};

// Covers five classes, including CAAnimationVRX and CATransitionVRX, because the members are
// reached through their records and no registration is needed first. A class added here is picked
// up by the property test, the Constructor test and the lifecycle test, which all loop over this
// array.
const NamedClass kAllClasses[] = {
    {"CATransactionVRX", &TransactionClass}, {"CALayerVRX", &LayerClass},
    {"CATextLayerVRX", &TextLayerClass},     {"CAAnimationVRX", &AnimationClass},
    {"CATransitionVRX", &TransitionClass},
};

// Folds a type spelling to lower case so that "Double" and "double" pick the same branch. The cast
// to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(const char* text) {
    std::string out = text;
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

/// Plugin data as the host lays it out: 48 host bytes, then the Handle.
struct FakeInstance {
    // 64 bytes are the 48 host bytes, 8 bytes of Handle at 48 to 55, and 8 spare bytes that
    // ConstructorReadsOnlyTheHandleField fills to catch a read too far along. Everything starts at
    // zero, so a fresh instance has Handle 0.
    alignas(16) unsigned char bytes[64] = {};
    // The result points into this object and owns nothing, so it must not outlive the
    // FakeInstance.
    HostObject handle() { return reinterpret_cast<HostObject>(bytes); }
    // Copies bytes instead of writing through a cast pointer, which keeps the access valid for an
    // unsigned char array.
    void SetHandle(int64_t value) { std::memcpy(bytes + 48, &value, sizeof value); }
    int64_t Handle() const {
        int64_t value = 0;
        std::memcpy(&value, bytes + 48, sizeof value);
        return value;
    }
};

// Starts each test from the class tables as written and with a running host. Members are then
// called straight through the records, and the host is consulted only for values, reference counts
// and logs.
class ClassMembersTest : public test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Registration changes the tables in place, so a test that ran earlier in the same program
        // could leave altered records behind. Restoring comes before the host starts.
        RestoreClassTablesForTesting();
        StartHost(2024.01);
    }

    // Looks a member up by its full declaration, with case, parameters and result type, because
    // overloads such as the two layerFromHandle members differ only there. A miss records a
    // failure without ending the test and returns nullptr, so a caller that loops can go on with
    // its next case.
    const MethodDefinition* Find(const MethodDefinition* methods, int64_t count, const char* declaration) {
        for (int64_t i = 0; i < count; ++i) {
            if (std::strcmp(methods[i].declaration, declaration) == 0) return &methods[i];
        }
        ADD_FAILURE() << "no member " << declaration;
        return nullptr;
    }
};

// --- properties -----------------------------------------------------------------

template <typename T>
T Get(const PropertyDefinition& p, HostObject instance) {
    // T has to match the declared type, since it decides how the result travels back: a double
    // returns in a floating-point register, while integers and handles do not. The second argument
    // is passed as 0 for every property.
    return reinterpret_cast<T (*)(HostObject, intptr_t)>(p.getter)(instance, 0);
}

// Counterpart of Get with the same leading arguments and the value last. A read-only property has
// a null setter, so callers test p.setter before coming here.
template <typename T>
void Set(const PropertyDefinition& p, HostObject instance, T value) {
    reinterpret_cast<void (*)(HostObject, intptr_t, T)>(p.setter)(instance, 0, value);
}

// Every getter answers the neutral value of its declared type, before and
// after its setter was given a value that is not neutral.
TEST_F(ClassMembersTest, GettersStayNeutralWhateverIsSet) {
    standin::Value text = host_->NewString("abc", standin::kEncodingUTF8);
    standin::Value object = host_->NewInstance("Picture");
    ASSERT_NE(text.handle, nullptr);
    ASSERT_NE(object.handle, nullptr);
    // The counts are taken before any setter runs and compared after the loop. A setter that kept
    // a reference, or released one it did not own, would make them differ.
    const int64_t textRefs = host_->RefCount(text.handle);
    const int64_t objectRefs = host_->RefCount(object.handle);

    FakeInstance instance;
    // Walks the property tables themselves, so a property added to a record is tested without any
    // change here.
    for (const NamedClass& c : kAllClasses) {
        const ClassDefinition& d = c.definition();
        for (int64_t i = 0; i < d.propertyCount; ++i) {
            const PropertyDefinition& p = d.properties[i];
            if (p.getter == kStandardAccessor) continue;  // "Handle": the host's own accessor
            SCOPED_TRACE(std::string(c.name) + "." + p.name + " as " + p.type);
            // The tables mix spellings, for example "Boolean" and "boolean" within CALayerVRX, and
            // the comparisons below need a single form.
            const std::string type = Lower(p.type);
            // Round 0 reads the untouched property and then sets it; round 1 reads again after
            // that set. With an integer the sequence is read 0, set 5, read 0, so a setter that
            // stored its value would fail in round 1.
            for (int round = 0; round < 2; ++round) {
                if (type == "boolean") {
                    EXPECT_FALSE(Get<bool>(p, instance.handle()));
                    if (p.setter != nullptr) Set<bool>(p, instance.handle(), true);
                } else if (type == "integer") {
                    EXPECT_EQ(Get<int64_t>(p, instance.handle()), 0);
                    if (p.setter != nullptr) Set<int64_t>(p, instance.handle(), 5);
                } else if (type == "double") {
                    // set first, so a getter that left the last double register alone shows
                    if (p.setter != nullptr) Set<double>(p, instance.handle(), 0.5);
                    // By now 0.5 has just been passed as an argument, so the getter must produce
                    // 0.0 itself; a leftover register value would read as 0.5. Read-only
                    // properties skip the set and are simply read.
                    EXPECT_EQ(Get<double>(p, instance.handle()), 0.0);
                } else if (type == "string") {
                    EXPECT_EQ(Get<HostString>(p, instance.handle()), nullptr);
                    if (p.setter != nullptr) Set<HostString>(p, instance.handle(), static_cast<HostString>(text.handle));
                } else {
                    // All remaining types land here, Variant as well as class types such as
                    // CGRectVRX and CALayerVRX, because each of them is handled as one pointer.
                    // The setter is given the same Picture whatever class it declares.
                    EXPECT_EQ(Get<void*>(p, instance.handle()), nullptr);
                    if (p.setter != nullptr) Set<void*>(p, instance.handle(), object.handle);
                }
            }
        }
    }
    // the setters kept nothing and the instance data stayed untouched
    EXPECT_EQ(host_->RefCount(text.handle), textRefs);
    EXPECT_EQ(host_->RefCount(object.handle), objectRefs);
    // One instance served every property of every class, so a single write to its Handle anywhere
    // in the loop would show here.
    EXPECT_EQ(instance.Handle(), 0);
    // Released only after the counts were compared, as releasing changes them.
    host_->Release(text);
    host_->Release(object);
    EXPECT_TRUE(host_->Exceptions().empty());
}

// --- methods ----------------------------------------------------------------------

enum class Shape {
    // Each value names one C++ signature. MethodsAnswerNeutrally casts the untyped function
    // pointer according to it, so a shape that disagrees with the member's real signature would
    // make the call itself invalid instead of just failing an expectation.
    kAction,               // void (instance)
    kActionWithObject,     // void (instance, object)
    kObjectResult,         // object (instance)
    kBooleanOfInteger,     // bool (instance, Integer)
    kBooleanOfPicture,     // bool (instance, Picture)
    // From here on the shapes belong to shared members, which receive no instance; their first
    // declared parameter is also the first C++ argument.
    kSharedAction,         // void ()
    kSharedBoolean,        // bool ()
    kSharedDouble,         // double ()
    kSharedString,         // String ()
    kSharedObject,         // object ()
    // The Integer and Ptr overloads of layerFromHandle get a shape each, as one takes an int64_t
    // and the other a void pointer.
    kSharedObjectOfInteger,// object (Integer)
    kSharedObjectOfPtr,    // object (Ptr)
    kSharedVariantOfString,// Variant (String)
    kSharedSetValue,       // void (Variant, String)
    kSharedSetDouble,      // void (Double)
};

// The class name selects the record, the shared flag selects which of its two member tables to
// search, and the declaration is the exact key within that table.
struct MethodCase {
    const char* className;
    bool shared;
    const char* declaration;
    Shape shape;
};

// Lists the members of all five records except "Constructor" and "sublayers as CALayerVRX()",
// which have tests of their own further down. The test loops over these rows and not over the
// records, so a member added to a table is only called here once it gets a row.
const MethodCase kMethodCases[] = {
    {"CATransactionVRX", false, "_exception as NSExceptionVRX", Shape::kObjectResult},
    {"CATransactionVRX", true, "kCATransactionAnimationDuration as string", Shape::kSharedString},
    {"CATransactionVRX", true, "kCATransactionDisableActions as string", Shape::kSharedString},
    {"CATransactionVRX", true, "valueForKey(key as string) as variant", Shape::kSharedVariantOfString},
    {"CATransactionVRX", true, "setValue(value as variant, key as string)", Shape::kSharedSetValue},
    {"CATransactionVRX", true, "available as boolean", Shape::kSharedBoolean},
    {"CATransactionVRX", true, "begin", Shape::kSharedAction},
    {"CATransactionVRX", true, "commit", Shape::kSharedAction},
    {"CATransactionVRX", true, "flush", Shape::kSharedAction},
    {"CATransactionVRX", true, "animationDuration as double", Shape::kSharedDouble},
    {"CATransactionVRX", true, "setAnimationDuration(value as double)", Shape::kSharedSetDouble},
    {"CALayerVRX", false, "removeAllAnimations", Shape::kAction},
    {"CALayerVRX", false, "setNeedsDisplayInRect(r as CGRectVRX)", Shape::kActionWithObject},
    {"CALayerVRX", false, "layoutSublayers", Shape::kAction},
    {"CALayerVRX", false, "layoutIfNeeded", Shape::kAction},
    {"CALayerVRX", false, "setNeedsLayout", Shape::kAction},
    {"CALayerVRX", false, "displayIfNeeded", Shape::kAction},
    {"CALayerVRX", false, "display", Shape::kAction},
    {"CALayerVRX", false, "setNeedsDisplay", Shape::kAction},
    {"CALayerVRX", false, "removeFromSuperlayer", Shape::kAction},
    {"CALayerVRX", false, "addSublayer(layer as CALayerVRX)", Shape::kActionWithObject},
    {"CALayerVRX", false, "renderInContext(CGContextHandle as Integer) as boolean", Shape::kBooleanOfInteger},
    {"CALayerVRX", false, "renderInPicture(Pic as Picture) as boolean", Shape::kBooleanOfPicture},
    {"CALayerVRX", true, "available as boolean", Shape::kSharedBoolean},
    {"CALayerVRX", true, "layer as CALayerVRX", Shape::kSharedObject},
    {"CALayerVRX", true, "layerFromHandle(Handle as Integer) as CALayerVRX", Shape::kSharedObjectOfInteger},
    {"CALayerVRX", true, "layerFromHandle(Handle as Ptr) as CALayerVRX", Shape::kSharedObjectOfPtr},
    {"CATextLayerVRX", true, "kCATruncationNone as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCATruncationStart as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCATruncationEnd as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCATruncationMiddle as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCAAlignmentNatural as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCAAlignmentLeft as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCAAlignmentRight as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCAAlignmentCenter as String", Shape::kSharedString},
    {"CATextLayerVRX", true, "kCAAlignmentJustified as String", Shape::kSharedString},
    {"CAAnimationVRX", true, "available as boolean", Shape::kSharedBoolean},
    {"CAAnimationVRX", true, "defaultValueForKey(key as string) as variant", Shape::kSharedVariantOfString},
    {"CATransitionVRX", true, "kCATransitionFade as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionMoveIn as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionPush as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionReveal as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionFromRight as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionFromLeft as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionFromTop as string", Shape::kSharedString},
    {"CATransitionVRX", true, "kCATransitionFromBottom as string", Shape::kSharedString},
};

// Returns the live record, not a copy. An unknown name gives nullptr, which the caller turns into
// a fatal failure.
ClassDefinition* ClassNamed(const char* name) {
    for (const NamedClass& c : kAllClasses) {
        if (std::strcmp(c.name, name) == 0) return &c.definition();
    }
    return nullptr;
}

// Every action does nothing and every result is neutral, with neutral and
// with telling arguments alike (a nil picture and a real one, handle 0 and 5).
TEST_F(ClassMembersTest, MethodsAnswerNeutrally) {
    standin::Value key = host_->NewString("key", standin::kEncodingUTF8);
    standin::Value picture = host_->NewInstance("Picture");
    ASSERT_NE(picture.handle, nullptr);
    const auto keyString = static_cast<HostString>(key.handle);
    const auto pictureObject = static_cast<HostObject>(picture.handle);
    FakeInstance instance;

    // Every case shares one instance, one key and one picture, so the checks after the loop cover
    // all the calls together.
    for (const MethodCase& c : kMethodCases) {
        SCOPED_TRACE(std::string(c.className) + " " + c.declaration);
        ClassDefinition* d = ClassNamed(c.className);
        ASSERT_NE(d, nullptr);
        const MethodDefinition* m = c.shared ? Find(d->sharedMethods, d->sharedMethodCount, c.declaration)
                                             : Find(d->methods, d->methodCount, c.declaration);
        // Find has already recorded the failure, so the remaining cases can still run.
        if (m == nullptr) continue;
        void* fn = m->function;
        const HostObject self = instance.handle();
        for (int round = 0; round < 2; ++round) {
            // Round 0 passes neutral arguments and round 1 telling ones. Shapes without a declared
            // parameter are simply called twice, which also shows that a repeated call answers the
            // same.
            const bool telling = round == 1;
            switch (c.shape) {
                case Shape::kAction:
                    reinterpret_cast<void (*)(HostObject)>(fn)(self);
                    break;
                case Shape::kActionWithObject:
                    // The members of this shape declare a CGRectVRX or a CALayerVRX, yet are given
                    // nil and then a Picture. Neither call may raise or change the instance.
                    reinterpret_cast<void (*)(HostObject, HostObject)>(fn)(self, telling ? pictureObject : nullptr);
                    break;
                case Shape::kObjectResult:
                    EXPECT_EQ(reinterpret_cast<HostObject (*)(HostObject)>(fn)(self), nullptr);
                    break;
                case Shape::kBooleanOfInteger:
                    // 5 is not the address of anything, so a member that followed the number as a
                    // context handle would not get through this call.
                    EXPECT_FALSE(reinterpret_cast<bool (*)(HostObject, int64_t)>(fn)(self, telling ? 5 : 0));
                    break;
                case Shape::kBooleanOfPicture:
                    EXPECT_FALSE(reinterpret_cast<bool (*)(HostObject, HostPicture)>(fn)(
                        self, telling ? reinterpret_cast<HostPicture>(picture.handle) : nullptr));
                    break;
                case Shape::kSharedAction:
                    reinterpret_cast<void (*)()>(fn)();
                    break;
                case Shape::kSharedBoolean:
                    EXPECT_FALSE(reinterpret_cast<bool (*)()>(fn)());
                    break;
                case Shape::kSharedDouble:
                    EXPECT_EQ(reinterpret_cast<double (*)()>(fn)(), 0.0);
                    break;
                case Shape::kSharedString:
                    EXPECT_EQ(reinterpret_cast<HostString (*)()>(fn)(), nullptr);
                    break;
                case Shape::kSharedObject:
                    EXPECT_EQ(reinterpret_cast<HostObject (*)()>(fn)(), nullptr);
                    break;
                case Shape::kSharedObjectOfInteger:
                    EXPECT_EQ(reinterpret_cast<HostObject (*)(int64_t)>(fn)(telling ? 5 : 0), nullptr);
                    break;
                case Shape::kSharedObjectOfPtr:
                    // Unlike the Integer overload, this one gets the address of real memory in
                    // round 1, and must still answer nil.
                    EXPECT_EQ(reinterpret_cast<HostObject (*)(void*)>(fn)(telling ? instance.bytes : nullptr),
                              nullptr);
                    break;
                case Shape::kSharedVariantOfString:
                    EXPECT_EQ(reinterpret_cast<HostVariant (*)(HostString)>(fn)(telling ? keyString : nullptr),
                              nullptr);
                    break;
                case Shape::kSharedSetValue:
                    // Only the value alternates between nil and an object; the key is a real
                    // string in both rounds.
                    reinterpret_cast<void (*)(HostVariant, HostString)>(fn)(
                        telling ? reinterpret_cast<HostVariant>(picture.handle) : nullptr, keyString);
                    break;
                case Shape::kSharedSetDouble:
                    reinterpret_cast<void (*)(double)>(fn)(telling ? 0.5 : 0.0);
                    break;
            }
        }
    }
    // No instance member may store anything, so the Handle is still the 0 it started with.
    EXPECT_EQ(instance.Handle(), 0);
    EXPECT_TRUE(host_->Exceptions().empty());
    host_->Release(key);
    host_->Release(picture);
}

// Setting a value and then reading it back: the value is dropped.
TEST_F(ClassMembersTest, TransactionForgetsWhatItIsGiven) {
    // MethodsAnswerNeutrally calls setters and getters as separate cases. Here each pair runs back
    // to back, so a value that survived even until the next call would be seen.
    ClassDefinition& d = TransactionClass();
    auto setDuration = reinterpret_cast<void (*)(double)>(
        Find(d.sharedMethods, d.sharedMethodCount, "setAnimationDuration(value as double)")->function);
    auto duration = reinterpret_cast<double (*)()>(
        Find(d.sharedMethods, d.sharedMethodCount, "animationDuration as double")->function);
    auto setValue = reinterpret_cast<void (*)(HostVariant, HostString)>(
        Find(d.sharedMethods, d.sharedMethodCount, "setValue(value as variant, key as string)")->function);
    auto valueForKey = reinterpret_cast<HostVariant (*)(HostString)>(
        Find(d.sharedMethods, d.sharedMethodCount, "valueForKey(key as string) as variant")->function);

    standin::Value key = host_->NewString("duration", standin::kEncodingUTF8);
    standin::Value value = host_->NewInstance("Picture");
    // Sets 2.5 and expects 0.0 back, the same answer as before any set.
    setDuration(2.5);
    EXPECT_EQ(duration(), 0.0);
    // Writing and reading use the same key string, so a nil answer cannot come from a key that
    // fails to match. As the result is nil, there is no returned reference to release.
    setValue(reinterpret_cast<HostVariant>(value.handle), static_cast<HostString>(key.handle));
    EXPECT_EQ(valueForKey(static_cast<HostString>(key.handle)), nullptr);
    host_->Release(key);
    host_->Release(value);
}

// --- the Constructor check --------------------------------------------------------

struct ConstructorCase {
    const char* name;
    // Written into the instance's Handle before the call. Zero means not yet initialised; any
    // other value means the constructor has run before.
    int64_t handle;
    bool raises;
};

// The rows pin the test to "not zero" over the full 64 bits. -1 would slip past a check for values
// above zero, and INT64_MIN has only its top bit set, so a check that read just the low 32 bits
// would see 0 and stay silent.
const ConstructorCase kConstructorCases[] = {
    {"new_instance", 0, false},
    {"handle_set", 5, true},
    {"negative_handle", -1, true},
    {"only_high_bits", INT64_MIN, true},
};

TEST_F(ClassMembersTest, ConstructorRaisesOnlyOnAnInitialisedInstance) {
    for (const NamedClass& k : kAllClasses) {
        ClassDefinition& d = k.definition();
        // The constructor is taken from each class's own table, which shows that all five records
        // lead to the same behaviour.
        const MethodDefinition* ctor = Find(d.methods, d.methodCount, "Constructor");
        ASSERT_NE(ctor, nullptr) << k.name;
        auto call = reinterpret_cast<void (*)(HostObject)>(ctor->function);
        for (const ConstructorCase& c : kConstructorCases) {
            SCOPED_TRACE(std::string(k.name) + " " + c.name);
            // Empties the exception log so that the count of 1 below belongs to this call alone
            // and not to an earlier case.
            host_->ClearLogs();
            // A new instance for each case keeps one Handle value from reaching the next.
            FakeInstance instance;
            instance.SetHandle(c.handle);
            call(instance.handle());
            EXPECT_EQ(instance.Handle(), c.handle);  // left as it was
            if (!c.raises) {
                EXPECT_TRUE(host_->Exceptions().empty());
                continue;
            }
            // Fatal on purpose: the next line takes element 0, which must exist.
            ASSERT_EQ(host_->Exceptions().size(), 1u);
            const standin::RaisedException& e = host_->Exceptions()[0];
            EXPECT_EQ(e.className, "UnsupportedOperationException");
            EXPECT_EQ(e.message, kConstructorTwice);
            EXPECT_EQ(e.errorNumber, 0);
        }
    }
}

// The Handle lies at instance + 48, not in the host's bytes before it.
TEST_F(ClassMembersTest, ConstructorReadsOnlyTheHandleField) {
    // Bytes 0 to 47 and 56 to 63 become 0xFF while the Handle between them stays zero. A check
    // that read at any other offset, even one byte off, would meet a nonzero byte and raise in the
    // first call.
    FakeInstance instance;
    std::memset(instance.bytes, 0xFF, 48);
    std::memset(instance.bytes + 56, 0xFF, 8);
    ConstructorCheck(instance.handle());
    EXPECT_TRUE(host_->Exceptions().empty());
    // The host runs little-endian, so byte 55 is the top byte of the Handle and the field now
    // reads 0x0100000000000000. That is nonzero although its low seven bytes are all zero, so the
    // second call has to raise.
    instance.bytes[55] = 0x01;  // the Handle's highest byte
    ConstructorCheck(instance.handle());
    EXPECT_EQ(host_->Exceptions().size(), 1u);
}

// A null instance yields a null data address, not the address 48 that plain pointer arithmetic
// would give. The Handle then counts as 0, and so the constructor check has no reason to raise.
TEST_F(ClassMembersTest, ConstructorWithoutInstanceDoesNothing) {
    ConstructorCheck(nullptr);
    EXPECT_TRUE(host_->Exceptions().empty());
    EXPECT_EQ(ClassInstanceData(nullptr), nullptr);
    EXPECT_EQ(ClassHandle(nullptr), 0);
}

// When the host does not know UnsupportedOperationException, the raise falls back to
// RuntimeException with the message unchanged, so the error still reaches the caller.
TEST_F(ClassMembersTest, ConstructorFallsBackToRuntimeException) {
    standin::HostOptions options;
    options.missingClasses.insert("UnsupportedOperationException");
    // Starts over with a host that lacks the class, in place of the one SetUp started; it has to
    // happen before the check runs.
    StartHost(options);
    FakeInstance instance;
    instance.SetHandle(5);
    ConstructorCheck(instance.handle());
    ASSERT_EQ(host_->Exceptions().size(), 1u);
    EXPECT_EQ(host_->Exceptions()[0].className, "RuntimeException");
    EXPECT_EQ(host_->Exceptions()[0].message, kConstructorTwice);
}

// These are the record's lifecycle entries, separate from the "Constructor" method tested above:
// they neither set nor clear the Handle and raise nothing, even when it is already in use.
TEST_F(ClassMembersTest, ClassLevelConstructorAndDestructorTouchNothing) {
    for (const NamedClass& k : kAllClasses) {
        SCOPED_TRACE(k.name);
        ClassDefinition& d = k.definition();
        // CATextLayerVRX and CAAnimationVRX have no lifecycle pair. Testing the constructor alone
        // is enough, because the class table test holds both entries to being present or absent
        // together.
        if (d.constructor == nullptr) continue;
        FakeInstance instance;
        // 7 is neither 0 nor the 5 used elsewhere, so a constructor that reset the field or a
        // destructor that cleared it would both be noticed.
        instance.SetHandle(7);
        reinterpret_cast<void (*)(HostObject)>(d.constructor)(instance.handle());
        reinterpret_cast<void (*)(HostObject)>(d.destructor)(instance.handle());
        EXPECT_EQ(instance.Handle(), 7);
    }
    EXPECT_TRUE(host_->Exceptions().empty());
}

// --- the per-class routines -------------------------------------------------------

TEST_F(ClassMembersTest, RoutinesGiveTheDataRaiseAndZero) {
    // Testing the layer's routines covers the other classes as well, since class_tables_test.cpp
    // checks that each record carries the same three functions.
    const ClassRoutines& r = LayerRoutines();
    FakeInstance instance;
    // The data address is where the Handle starts, just past the 48 host bytes.
    EXPECT_EQ(r.dataAddress(instance.handle()), instance.bytes + 48);
    EXPECT_EQ(r.zeroResult(), 0);
    // The two bytes C3 A9 form one character in UTF-8. Read in a single-byte encoding they would
    // turn into two characters, and the message would no longer match.
    r.raiseUnsupported("Not on this platform \xC3\xA9");
    ASSERT_EQ(host_->Exceptions().size(), 1u);
    EXPECT_EQ(host_->Exceptions()[0].className, "UnsupportedOperationException");
    EXPECT_EQ(host_->Exceptions()[0].message, "Not on this platform \xC3\xA9");  // taken as UTF-8
    EXPECT_EQ(host_->Exceptions()[0].errorNumber, 0);
}

// --- sublayers and NewArray ------------------------------------------------------

HostArray CallSublayers(HostObject self) {
    // A free function cannot use the fixture's Find, so it searches the instance methods itself.
    // The trailing "()" in the declaration marks an array result. The caller owns the returned
    // array and has to unlock it.
    ClassDefinition& d = LayerClass();
    for (int64_t i = 0; i < d.methodCount; ++i) {
        if (std::strcmp(d.methods[i].declaration, "sublayers as CALayerVRX()") == 0) {
            return reinterpret_cast<HostArray (*)(HostObject)>(d.methods[i].function)(self);
        }
    }
    ADD_FAILURE() << "no sublayers member";
    return nullptr;
}

TEST_F(ClassMembersTest, SublayersIsANewEmptyObjectArrayEveryTime) {
    FakeInstance instance;
    HostArray first = CallSublayers(instance.handle());
    HostArray second = CallSublayers(instance.handle());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both arrays are alive at this point, so different addresses prove two separate arrays and
    // not one that was freed and reused.
    EXPECT_NE(first, second);
    for (HostArray array : {first, second}) {
        standin::ArrayInfo info;
        ASSERT_TRUE(host_->InspectArray(array, &info));
        EXPECT_EQ(info.elementType, 4);
        EXPECT_EQ(info.dimensions, 1);
        // The upper bound is the last valid index, so -1 means an array without elements, where 0
        // would mean one element.
        EXPECT_EQ(info.upperBound, -1);
        EXPECT_EQ(info.pluginRefs, 1);  // the one reference that passes to the caller
        // Gives back the single reference the caller received. Without it each run would leave two
        // arrays alive in the host.
        REALUnlockObject(reinterpret_cast<HostObject>(array));
    }
}

TEST_F(ClassMembersTest, SublayersIsNilWithoutTheArrayService) {
    // The second argument names a host function that this host does not offer. Arrays cannot be
    // created then, and the member answers nil without raising.
    StartHost(2024.01, {"RuntimeArrayCreateSingleDimBoundedArray"});
    FakeInstance instance;
    EXPECT_EQ(CallSublayers(instance.handle()), nullptr);
    EXPECT_TRUE(host_->Exceptions().empty());
}

struct NewArrayCase {
    const char* name;
    ArrayElementType type;
    // The number the host must receive for the element type, written out here so that a changed
    // enum value is caught.
    int32_t code;
    // Last valid index, so an array with bound 9 holds ten elements and one with bound -1 holds
    // none.
    int64_t upperBound;
};

// kInteger and kInt64 both arrive as 11, while kInt32 has its own code, 0. The bounds start at -1,
// the smallest the host accepts.
const NewArrayCase kNewArrayCases[] = {
    {"empty_objects", ArrayElementType::kObject, 4, -1},
    {"one_object", ArrayElementType::kObject, 4, 0},
    {"integers", ArrayElementType::kInteger, 11, 9},
    {"int64_shares_integer", ArrayElementType::kInt64, 11, 2},
    {"int32", ArrayElementType::kInt32, 0, 3},
    {"strings", ArrayElementType::kString, 3, 1},
    {"doubles", ArrayElementType::kDouble, 2, 4},
    {"booleans", ArrayElementType::kBoolean, 16, 7},
    {"uint8", ArrayElementType::kUInt8, 5, 0},
};

TEST_F(ClassMembersTest, NewArrayPassesTypeCodeAndBound) {
    for (const NewArrayCase& c : kNewArrayCases) {
        SCOPED_TRACE(c.name);
        HostArray array = NewArray(c.type, c.upperBound);
        ASSERT_NE(array, nullptr);
        standin::ArrayInfo info;
        ASSERT_TRUE(host_->InspectArray(array, &info));
        EXPECT_EQ(info.elementType, c.code);
        EXPECT_EQ(info.dimensions, 1);
        EXPECT_EQ(info.upperBound, c.upperBound);
        // Asks for the bound a second time through the call plugin code uses, so the host's
        // inspection and RuntimeUBound have to agree.
        EXPECT_EQ(RuntimeUBound(array), c.upperBound);
        REALUnlockObject(reinterpret_cast<HostObject>(array));
    }
}

// Two separate ways to get no array: the host refuses the bound, or the host lacks the creating
// function. Both must come back as nullptr.
TEST_F(ClassMembersTest, NewArrayGivesNoneWhenTheHostHasNone) {
    // a bound the host refuses
    EXPECT_EQ(NewArray(ArrayElementType::kObject, -2), nullptr);
    ASSERT_EQ(host_->Findings().size(), 1u);  // the host says why it refused
    host_->ClearLogs();
    StartHost(2024.01, {"RuntimeArrayCreateSingleDimBoundedArray"});
    // -1 and 10 are valid bounds, as the cases above show for -1, so nullptr here comes from the
    // absent function and not from a refusal.
    EXPECT_EQ(NewArray(ArrayElementType::kObject, -1), nullptr);
    EXPECT_EQ(NewArray(ArrayElementType::kInteger, 10), nullptr);
}

}  // namespace
}  // namespace vrx
