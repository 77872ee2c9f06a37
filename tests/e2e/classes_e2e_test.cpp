// classes_e2e_test.cpp - the animation classes as a host program sees them,
// through the built plugin file: what each host version registers, every
// property, method and shared method answering its neutral value, the
// "Constructor" check and its exceptions, and the empty arrays of `sublayers`.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin_file.h"
#include "standin_host.h"

namespace vrx::e2e {
namespace {

using standin::CallResult;
using standin::ClassModel;
using standin::Host;
using standin::HostOptions;
using standin::LoadedPlugin;
using standin::Registration;
using standin::Value;

constexpr const char* kTransaction = "CATransactionVRX";
constexpr const char* kLayer = "CALayerVRX";
constexpr const char* kTextLayer = "CATextLayerVRX";
// The message an instance raises when its Constructor runs with Handle already set. The
// constructor tests compare it whole, so a change of wording or punctuation in the plugin has to
// be made here too.
constexpr const char* kAlreadyInitialized = "Constructor called too often. Object is already initialized.";

// --- what every member answers ----------------------------------------------------

/// What a getter or method answers.
enum class Neutral {
    // None and Nil are told apart by hasResult. None wants no result at all, while Nil wants a
    // result whose kind is Nil, so a method declared without a return type must use None.
    None,      // no result
    False,     // Boolean false
    Zero,      // Integer 0
    ZeroReal,  // Double 0.0
    Empty,     // the empty string: no host string at all
    Nil,       // nil object, Variant or structure
    Array,     // a new empty object array
    Handle,    // the Handle field (standard accessor)
};

// Decides what the tests expect of a property. Standard wants both the standard getter and the
// standard setter marked, and counts as writable. ReadOnly wants a property that is not writable,
// and the test of setters skips it.
enum class Access { ReadWrite, ReadOnly, Standard };

// One expected property. The record test compares name and type letter for letter, so "Boolean"
// and "boolean" in the tables below are different spellings and must stay as they are. The
// fixture's Other lowers the type before it picks a value.
struct PropertyCase {
    const char* name;
    const char* type;  // spelled exactly as registered
    Access access;
    // ClassRecordsAsTheHostReceivesThem compares this only when it is 6. Another value depends on
    // the host version and needs its own test, as AutoresizingMask has.
    uint32_t flags;    // as a host from 2020.02 receives them
    Neutral neutral;
};

const PropertyCase kTransactionProperties[] = {
    {"Handle", "Integer", Access::Standard, 6, Neutral::Handle},
};

// The row order is part of the expectation: the record test pairs row i with the i-th property the
// host received. A property added to the plugin needs its row at the same position, or the rows
// after it are reported as different too.
const PropertyCase kLayerProperties[] = {
    {"shouldRasterize", "Boolean", Access::ReadWrite, 6, Neutral::False},
    {"rasterizationScale", "Double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"Handle", "Integer", Access::Standard, 6, Neutral::Handle},
    {"ClassName", "String", Access::ReadOnly, 6, Neutral::Empty},
    {"ClassPath", "String", Access::ReadOnly, 6, Neutral::Empty},
    {"shadowOffset", "CGSizeVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"shadowRadius", "Double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"shadowColor", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"shadowPath", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"contents", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"affineTransform", "CGAffineTransformVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"contentsCenter", "CGRectVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"contentsRect", "CGRectVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"anchorPoint", "CGRectVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"position", "CGRectVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"borderColor", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"backgroundColor", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"AutoresizingMask", "integer", Access::ReadWrite, 778, Neutral::Zero},
    {"shadowOpacity", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"opacity", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"cornerRadius", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"borderWidth", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"drawsAsynchronously", "boolean", Access::ReadWrite, 6, Neutral::False},
    {"needsDisplayOnBoundsChange", "boolean", Access::ReadWrite, 6, Neutral::False},
    {"bounds", "CGRectVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"zPosition", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"anchorPointZ", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"Hidden", "boolean", Access::ReadWrite, 6, Neutral::False},
    {"Opaque", "boolean", Access::ReadWrite, 6, Neutral::False},
    {"DoubleSided", "boolean", Access::ReadWrite, 6, Neutral::False},
    {"frame", "CGRectVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"contentsScale", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"minificationFilterBias", "double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"needsLayout", "Boolean", Access::ReadOnly, 6, Neutral::False},
    {"needsDisplay", "Boolean", Access::ReadOnly, 6, Neutral::False},
    {"masksToBounds", "Boolean", Access::ReadWrite, 6, Neutral::False},
    {"modelLayer", "CALayerVRX", Access::ReadOnly, 6, Neutral::Nil},
    {"superlayer", "CALayerVRX", Access::ReadOnly, 6, Neutral::Nil},
    {"presentationLayer", "CALayerVRX", Access::ReadOnly, 6, Neutral::Nil},
    {"mask", "CALayerVRX", Access::ReadWrite, 6, Neutral::Nil},
    {"preferredFrameSize", "CGSizeVRX", Access::ReadOnly, 6, Neutral::Nil},
};

// Holds what the text layer declares itself. The properties it inherits are not repeated here:
// PropertiesAnswerNeutralAndSettersChangeNothing finds them through superName and reads them on a
// text layer instance as well.
const PropertyCase kTextLayerProperties[] = {
    {"String", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"fontSize", "Double", Access::ReadWrite, 6, Neutral::ZeroReal},
    {"foregroundColor", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"truncationMode", "String", Access::ReadWrite, 6, Neutral::Empty},
    {"alignmentMode", "String", Access::ReadWrite, 6, Neutral::Empty},
    {"Wrapped", "Boolean", Access::ReadWrite, 6, Neutral::False},
    {"font", "Variant", Access::ReadWrite, 6, Neutral::Nil},
    {"allowsFontSubpixelQuantization", "Boolean", Access::ReadWrite, 6, Neutral::False},
};

// One expected method, used for instance and shared methods alike. The declaration serves twice:
// it is compared with the registered text, and it is passed to the host as the method to call.
struct MethodCase {
    const char* declaration;  // exactly as registered
    uint32_t flags;
    Neutral neutral;
};

const MethodCase kTransactionMethods[] = {
    {"_exception as NSExceptionVRX", 132, Neutral::Nil},
    {"Constructor", 132, Neutral::None},
};

const MethodCase kTransactionShared[] = {
    {"kCATransactionAnimationDuration as string", 4, Neutral::Empty},
    {"kCATransactionDisableActions as string", 4, Neutral::Empty},
    {"valueForKey(key as string) as variant", 4, Neutral::Nil},
    {"setValue(value as variant, key as string)", 4, Neutral::None},
    {"available as boolean", 4, Neutral::False},
    {"begin", 4, Neutral::None},
    {"commit", 4, Neutral::None},
    {"flush", 4, Neutral::None},
    {"animationDuration as double", 4, Neutral::ZeroReal},
    {"setAnimationDuration(value as double)", 4, Neutral::None},
};

// MethodsAnswerNeutral calls these rows with an empty argument list, in this order, on one
// instance. That instance's Handle is still 0, which is why the Constructor row can expect no
// exception.
const MethodCase kLayerMethods[] = {
    {"sublayers as CALayerVRX()", 4, Neutral::Array},
    {"removeAllAnimations", 4, Neutral::None},
    {"setNeedsDisplayInRect(r as CGRectVRX)", 4, Neutral::None},
    {"layoutSublayers", 4, Neutral::None},
    {"layoutIfNeeded", 4, Neutral::None},
    {"setNeedsLayout", 4, Neutral::None},
    {"displayIfNeeded", 4, Neutral::None},
    {"display", 4, Neutral::None},
    {"setNeedsDisplay", 4, Neutral::None},
    {"removeFromSuperlayer", 4, Neutral::None},
    {"addSublayer(layer as CALayerVRX)", 4, Neutral::None},
    {"Constructor", 4, Neutral::None},
    {"renderInContext(CGContextHandle as Integer) as boolean", 4, Neutral::False},
    {"renderInPicture(Pic as Picture) as boolean", 512, Neutral::False},
};

// The two layerFromHandle rows share a name and differ only in the parameter type, so a call has
// to give the full declaration to say which of them it means.
const MethodCase kLayerShared[] = {
    {"available as boolean", 4, Neutral::False},
    {"layer as CALayerVRX", 4, Neutral::Nil},
    {"layerFromHandle(Handle as Integer) as CALayerVRX", 4, Neutral::Nil},
    {"layerFromHandle(Handle as Ptr) as CALayerVRX", 4, Neutral::Nil},
};

const MethodCase kTextLayerMethods[] = {
    {"Constructor", 4, Neutral::None},
};

const MethodCase kTextLayerShared[] = {
    {"kCATruncationNone as String", 4, Neutral::Empty},    {"kCATruncationStart as String", 4, Neutral::Empty},
    {"kCATruncationEnd as String", 4, Neutral::Empty},     {"kCATruncationMiddle as String", 4, Neutral::Empty},
    {"kCAAlignmentNatural as String", 4, Neutral::Empty},  {"kCAAlignmentLeft as String", 4, Neutral::Empty},
    {"kCAAlignmentRight as String", 4, Neutral::Empty},    {"kCAAlignmentCenter as String", 4, Neutral::Empty},
    {"kCAAlignmentJustified as String", 4, Neutral::Empty},
};

// Compared as whole text and in this order, so the spaces around the equals sign count. Several
// names share a value, such as kCALayerMinXMargin and kCALayerLeftEdge with 1, so a value does not
// identify a constant.
const char* const kLayerConstants[] = {
    "kCALayerNotSizable = 0",  "kCALayerMinXMargin = 1",    "kCALayerWidthSizable = 2", "kCALayerMaxXMargin = 4",
    "kCALayerMinYMargin = 8",  "kCALayerHeightSizable = 16", "kCALayerMaxYMargin = 32", "kCALayerLeftEdge = 1",
    "kCALayerRightEdge = 2",   "kCALayerBottomEdge = 4",    "kCALayerTopEdge = 8",
};

// Refers to a table without owning it, which lets tables of different lengths sit in one ClassCase
// field. The array must outlive the Span; the tables here have static storage, so they do. The
// length N is deduced from the array, so adding a row needs no count to be changed.
template <typename T>
struct Span {
    const T* data = nullptr;
    size_t size = 0;
    template <size_t N>
    Span(const T (&a)[N]) : data(a), size(N) {}  // NOLINT: tables convert implicitly
    // Needed for the empty braces in kClassCases, where a class has no constants. A C++ array
    // cannot have zero elements, so an empty table could not be given through the other
    // constructor.
    Span() = default;
    const T* begin() const { return data; }
    const T* end() const { return data + size; }
};

// Ties the tables above to one class. Most tests below loop over these cases, so a class added
// here is covered by its records, its members and the Constructor check together.
struct ClassCase {
    const char* name;
    // Names another row's class, or is empty. The property test looks the parent up by this name,
    // one level up; a deeper chain of classes would need that search to be repeated.
    const char* superName;  // "" for none
    uint64_t dataSize;      // as the host receives it, rounded up to 16
    // One flag stands for both functions: the record test expects the class constructor and the
    // destructor to be both present or both absent.
    bool classConstructor;  // the class-level constructor and destructor are present
    Span<PropertyCase> properties;
    Span<MethodCase> methods;
    Span<MethodCase> shared;
    Span<const char*> constants;
};

const ClassCase kClassCases[] = {
    {kTransaction, "", 16, true, kTransactionProperties, kTransactionMethods, kTransactionShared, {}},
    {kLayer, "", 16, true, kLayerProperties, kLayerMethods, kLayerShared, kLayerConstants},
    {kTextLayer, kLayer, 0, false, kTextLayerProperties, kTextLayerMethods, kTextLayerShared, {}},
};

// Wording for the failure messages of Answers. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new Neutral value; the final return serves a value
// outside the enumeration.
const char* NeutralName(Neutral n) {
    switch (n) {
        case Neutral::None: return "no result";
        case Neutral::False: return "false";
        case Neutral::Zero: return "0";
        case Neutral::ZeroReal: return "0.0";
        case Neutral::Empty: return "the empty string";
        case Neutral::Nil: return "nil";
        case Neutral::Array: return "a new empty array";
        case Neutral::Handle: return "the Handle field";
    }
    return "?";
}

// --- the fixture ------------------------------------------------------------------

class ClassesTest : public ::testing::Test {
protected:
    // A fresh copy of the plugin loaded into a host that plays `options`;
    // the host before it is checked and dropped.
    void Start(const HostOptions& options) {
        // Lets a test call Start repeatedly in a loop over versions. The checks of the previous
        // host run here, inside the caller's SCOPED_TRACE, so a leak from one round is reported at
        // the start of the next one.
        Finish();
        host_ = std::make_unique<Host>(options);
        std::string error;
        plugin_ = LoadedPlugin::Load(PluginFilePath(), &error);
        // The ASSERT macros return from the enclosing function without a value, so Start has to be
        // void. RunMain comes after this check because it goes through the pointer.
        ASSERT_NE(plugin_, nullptr) << error;
        plugin_->RunMain(*host_);
    }

    // Shorthand for a host that differs from the default options in its version alone. Tests that
    // take away classes or services fill a HostOptions themselves and call the other overload.
    void Start(double version = 2024.01) {
        HostOptions options;
        options.version = version;
        Start(options);
    }

    // Checks what the plugin holds and what the host found wrong, then drops both.
    void Finish() {
        if (host_ != nullptr) {
            // The order matters: the values go back while their host still exists and before the
            // ledger is read, so that what the test itself was holding is not mistaken for
            // something the plugin kept.
            for (Value& v : owned_) host_->Release(v);
            EXPECT_TRUE(host_->Ledger().Clean()) << host_->Ledger().Describe();
            for (const auto& finding : host_->Findings()) ADD_FAILURE() << finding.ToString();
        }
        // These values belong to the host that is about to go. Left in the list, they would be
        // released to the next host, which did not make them.
        owned_.clear();
        // The plugin goes before the host, the reverse of the order in Start, because RunMain was
        // given a reference to that host.
        plugin_.reset();
        host_.reset();
    }

    // GoogleTest runs this even when a test body returned early on a failed ASSERT, so the last
    // host is checked and its values are given back in that case too.
    void TearDown() override { Finish(); }

    // A new instance that the fixture gives back at the end.
    Value New(const std::string& className) {
        Value v = host_->NewInstance(className);
        EXPECT_EQ(v.kind, Value::Kind::Object) << "no instance of " << className;
        owned_.push_back(v);
        return v;
    }

    // A value of `type` that is not its neutral value, for setters to ignore.
    Value Other(const std::string& type) {
        const std::string t = Lower(type);
        if (t == "boolean") return Value::Bool(true);
        if (t == "integer") return Value::Integer(7);
        if (t == "double") return Value::Double(0.5);
        if (t == "string") return Value::String("text");
        if (t == "variant") return New("Picture");
        if (t == "calayervrx") return New(kLayer);
        if (t == "picture") return New("Picture");
        return Value::Nil();  // a companion plugin's class: this host has none to give
    }

    static std::string Lower(std::string s) {
        // The cast to unsigned char is required: std::tolower has undefined behaviour for a
        // negative value other than EOF, and a plain char may be negative.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // Success when `r` was called, raised nothing and answered `expected`.
    ::testing::AssertionResult Answers(const CallResult& r, Neutral expected) {
        if (!r.called) return ::testing::AssertionFailure() << "not called: " << r.error;
        if (!r.exceptions.empty())
            return ::testing::AssertionFailure() << "raised " << r.exceptions[0].className << " \""
                                                 << r.exceptions[0].message << "\"";
        if (!r.debugLines.empty()) return ::testing::AssertionFailure() << "wrote \"" << r.debugLines[0] << "\"";
        const Value& v = r.result;
        bool ok = false;
        switch (expected) {
            case Neutral::None: ok = !r.hasResult; break;
            // The kind is tested as well as the value, so an Integer 0 does not pass for false,
            // nor a Double 0.0 for an Integer 0.
            case Neutral::False: ok = r.hasResult && v.kind == Value::Kind::Boolean && !v.boolean; break;
            case Neutral::Zero: ok = r.hasResult && v.kind == Value::Kind::Integer && v.integer == 0; break;
            case Neutral::ZeroReal: ok = r.hasResult && v.kind == Value::Kind::Double && v.real == 0.0; break;
            // the neutral string is no host string at all, not an empty one built for the call
            case Neutral::Empty:
                ok = r.hasResult && v.kind == Value::Kind::String && v.text.empty() && v.handle == nullptr;
                break;
            case Neutral::Nil: ok = r.hasResult && v.kind == Value::Kind::Nil; break;
            // The conditions run from left to right, so InspectArray is asked only about an
            // object, and info is read only after it was filled. With one dimension an upper bound
            // of -1 means no elements, since an array holding one element would have the bound 0.
            case Neutral::Array: {
                standin::ArrayInfo info;
                ok = r.hasResult && v.kind == Value::Kind::Object && host_->InspectArray(v.handle, &info) &&
                     info.elementType == 4 && info.dimensions == 1 && info.upperBound == -1;
                break;
            }
            // Checks the kind alone, because the right number depends on what the test stored in
            // Handle. Tests that know the number compare it themselves.
            case Neutral::Handle: ok = r.hasResult && v.kind == Value::Kind::Integer; break;
        }
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "answered " << (r.hasResult ? v.ToString() : "no result")
                                             << ", expected " << NeutralName(expected);
    }

    // Calls `m` with the neutral argument of each parameter.
    CallResult CallShared(const ClassModel& cls, const char* declaration, const std::vector<Value>& args = {}) {
        return host_->CallSharedMethod(cls.name, declaration, args);
    }

    // An unregistered class is recorded as a failure and answered with an empty model, so the
    // caller can go on without testing for null. That model is static because a reference to it is
    // returned. A reference from the host must not be used after the next Start.
    const ClassModel& Class(const char* name) {
        const ClassModel* c = host_->FindClass(name);
        if (c == nullptr) {
            ADD_FAILURE() << "class " << name << " is not registered";
            static const ClassModel kNone;
            return kNone;
        }
        return *c;
    }

    std::unique_ptr<Host> host_;
    // Declared after host_, so it is destroyed first even without Finish, since members are
    // destroyed in reverse order of declaration.
    std::unique_ptr<LoadedPlugin> plugin_;
    // Values to release in Finish: the instances from New and the arrays that tests take over from
    // sublayers. A value must be entered once, since each entry is released.
    std::vector<Value> owned_;
};

// --- registrations ----------------------------------------------------------------

struct OrderCase {
    const char* name;
    double version;
    std::vector<std::pair<Registration::Kind, std::string>> expected;
};

const auto kModule = Registration::Kind::Module;
const auto kExtension = Registration::Kind::ClassExtension;
const auto kClass = Registration::Kind::Class;

// The versions come in pairs on either side of a change. From 2012.5 to 2013.0 the Control
// extension gives way to a module, from 2021.02 to 2021.03 a second module joins it, and from
// 2999.9 to 3000.0 two class extensions replace both modules. The three classes follow in the same
// order throughout.
const OrderCase kOrderCases[] = {
    {"v0_0", 0.0, {{kExtension, "Control"}, {kClass, kTransaction}, {kClass, kLayer}, {kClass, kTextLayer}}},
    {"v2012_5", 2012.5, {{kExtension, "Control"}, {kClass, kTransaction}, {kClass, kLayer}, {kClass, kTextLayer}}},
    {"v2013_0",
     2013.0,
     {{kModule, "ControlDudaDereroverExtensionVRX"}, {kClass, kTransaction}, {kClass, kLayer}, {kClass, kTextLayer}}},
    {"v2021_02",
     2021.02,
     {{kModule, "ControlDudaDereroverExtensionVRX"}, {kClass, kTransaction}, {kClass, kLayer}, {kClass, kTextLayer}}},
    {"v2021_03",
     2021.03,
     {{kModule, "ControlDudaDereroverExtensionVRX"},
      {kModule, "DesktopControlDudaDereroverExtensionVRX"},
      {kClass, kTransaction},
      {kClass, kLayer},
      {kClass, kTextLayer}}},
    {"v2999_9",
     2999.9,
     {{kModule, "ControlDudaDereroverExtensionVRX"},
      {kModule, "DesktopControlDudaDereroverExtensionVRX"},
      {kClass, kTransaction},
      {kClass, kLayer},
      {kClass, kTextLayer}}},
    {"v3000_0",
     3000.0,
     {{kExtension, "Control"}, {kExtension, "DesktopControl"}, {kClass, kTransaction}, {kClass, kLayer},
      {kClass, kTextLayer}}},
};

TEST_F(ClassesTest, RegistersInOrderAtEachHostVersion) {
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        Start(c.version);
        // Refers to a list inside the current host, so it is valid until the next round's Start.
        // The size is asserted first because the loop indexes the expected list by the same i.
        const auto& regs = host_->Registrations();
        ASSERT_EQ(regs.size(), c.expected.size());
        for (size_t i = 0; i < regs.size(); ++i) {
            SCOPED_TRACE(c.expected[i].second);
            EXPECT_EQ(regs[i].kind, c.expected[i].first);
            EXPECT_EQ(regs[i].name, c.expected[i].second);
            EXPECT_TRUE(regs[i].readable);
            EXPECT_EQ(regs[i].version, host_->AnnouncedLevel());
        }
        // defined in the library, never handed to the host
        for (const char* never : {"CAAnimationVRX", "CATransitionVRX"}) {
            // Tests the absence in three ways: by looking the class up, by searching the
            // registrations for its name, and by asking for an instance, which has to come back as
            // Nil.
            EXPECT_EQ(host_->FindClass(never), nullptr) << never;
            for (const Registration& r : regs) EXPECT_NE(r.name, never);
            EXPECT_EQ(host_->NewInstance(never).kind, Value::Kind::Nil) << never;
        }
    }
}

TEST_F(ClassesTest, ClassRecordsAsTheHostReceivesThem) {
    for (double version : {2012.5, 2019.04, 2024.01}) {
        SCOPED_TRACE(version);
        Start(version);
        for (const ClassCase& c : kClassCases) {
            SCOPED_TRACE(c.name);
            const ClassModel& cls = Class(c.name);
            EXPECT_EQ(cls.superName, c.superName);
            EXPECT_EQ(cls.dataSize, c.dataSize);
            EXPECT_EQ(cls.flags, 4u);
            EXPECT_EQ(cls.version, host_->AnnouncedLevel());
            // Compares presence, not addresses. The text layer is expected to have neither
            // function, in keeping with its data size of 0.
            EXPECT_EQ(cls.constructor != nullptr, c.classConstructor);
            EXPECT_EQ(cls.destructor != nullptr, c.classConstructor);
            EXPECT_TRUE(cls.sharedProperties.empty());

            // An ASSERT, since the loop indexes both lists; a different count ends the whole test
            // here.
            ASSERT_EQ(cls.properties.size(), c.properties.size);
            for (size_t i = 0; i < c.properties.size; ++i) {
                const PropertyCase& want = c.properties.data[i];
                const standin::PropertyModel& got = cls.properties[i];
                SCOPED_TRACE(want.name);
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.type, want.type);
                EXPECT_EQ(got.standardGetter, want.access == Access::Standard);
                EXPECT_EQ(got.standardSetter, want.access == Access::Standard);
                EXPECT_EQ(got.Writable(), want.access != Access::ReadOnly);
                EXPECT_EQ(got.offset, 0u);
                EXPECT_TRUE(got.enums.empty());
                EXPECT_TRUE(got.attributes.empty());
                // The tables give flags as seen from 2020.02 on, but this test also runs older
                // hosts. At 2019.04 AutoresizingMask arrives with 6 instead of 778, so comparing
                // that row here would fail.
                if (want.flags == 6) {
                    EXPECT_EQ(got.flags, 6u);  // 778 has a test of its own
                }
            }
            // A failed ASSERT inside the lambda leaves only the lambda. When the instance methods
            // differ in number, the shared methods and the constants of the class are still
            // compared.
            auto sameMethods = [](const std::vector<standin::MethodModel>& got, Span<MethodCase> want) {
                ASSERT_EQ(got.size(), want.size);
                for (size_t i = 0; i < want.size; ++i) {
                    SCOPED_TRACE(want.data[i].declaration);
                    EXPECT_EQ(got[i].declarationText, want.data[i].declaration);
                    EXPECT_EQ(got[i].flags, want.data[i].flags);
                    EXPECT_NE(got[i].function, nullptr);
                    EXPECT_FALSE(got[i].declaration.name.empty()) << "the declaration does not parse";
                }
            };
            sameMethods(cls.methods, c.methods);
            sameMethods(cls.sharedMethods, c.shared);
            ASSERT_EQ(cls.constants.size(), c.constants.size);
            for (size_t i = 0; i < c.constants.size; ++i) EXPECT_EQ(cls.constants[i].declarationText, c.constants.data[i]);
        }
    }
}

// The record test compares the whole text of a constant; this one checks how it splits into name
// and value. "kCALayerHeightSizable = 16" has to yield the name without a trailing space and the
// value "16", which is kept as text.
TEST_F(ClassesTest, ConstantsCarryTheirValues) {
    Start();
    const struct { const char* name; const char* value; } kValues[] = {
        {"kCALayerNotSizable", "0"}, {"kCALayerWidthSizable", "2"}, {"kCALayerHeightSizable", "16"},
        {"kCALayerMaxYMargin", "32"}, {"kCALayerLeftEdge", "1"},     {"kCALayerTopEdge", "8"},
    };
    const ClassModel& layer = Class(kLayer);
    for (const auto& c : kValues) {
        SCOPED_TRACE(c.name);
        bool found = false;
        // The loop does not stop at the first match, so a name registered twice has both of its
        // values checked. The flag found catches a name that is absent, which would otherwise
        // compare nothing and pass.
        for (const auto& k : layer.constants)
            if (k.name == c.name) {
                found = true;
                EXPECT_EQ(k.value, c.value);
            }
        EXPECT_TRUE(found);
    }
}

// The change falls between 2020.01, where the property is registered with 6, and 2020.02, where it
// has 778. The two outer versions show that the value holds further away from that step.
TEST_F(ClassesTest, AutoresizingMaskFlagsFollowTheHostVersion) {
    const struct { const char* name; double version; uint32_t flags; } kCases[] = {
        {"v2019_04", 2019.04, 6}, {"v2020_01", 2020.01, 6}, {"v2020_02", 2020.02, 778}, {"v2021_03", 2021.03, 778},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Start(c.version);
        const standin::PropertyModel* mask = host_->FindInstanceProperty(kLayer, "AutoresizingMask");
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->flags, c.flags);
        // the text layer inherits the one record; it declares none of its own
        EXPECT_EQ(host_->FindInstanceProperty(kTextLayer, "AutoresizingMask"), mask);
    }
}

// --- members ------------------------------------------------------------------------

// Every property of the instance's class and of its parents, read, assigned a
// value that is not neutral, and read again.
TEST_F(ClassesTest, PropertiesAnswerNeutralAndSettersChangeNothing) {
    for (double version : {2019.04, 2024.01}) {
        SCOPED_TRACE(version);
        Start(version);
        for (const ClassCase& c : kClassCases) {
            SCOPED_TRACE(c.name);
            const Value instance = New(c.name);
            // Starts with the class's own table and adds the parent's. A text layer is thus tested
            // with its 8 properties and then with those of the layer, all on the same instance.
            std::vector<const ClassCase*> tables = {&c};
            if (*c.superName != '\0')
                for (const ClassCase& parent : kClassCases)
                    if (std::strcmp(parent.name, c.superName) == 0) tables.push_back(&parent);
            for (const ClassCase* table : tables) {
                for (const PropertyCase& p : table->properties) {
                    SCOPED_TRACE(p.name);
                    const CallResult first = host_->GetProperty(instance, p.name);
                    EXPECT_TRUE(Answers(first, p.neutral));
                    if (p.access == Access::Standard) {
                        EXPECT_EQ(first.result.integer, 0);  // the host cleared the new instance's data
                        // Handle is left out of the assignment because it does keep what is stored
                        // in it. ConstructorRaisesOnceHandleIsSet covers that.
                        continue;
                    }
                    if (p.access == Access::ReadOnly) continue;
                    const CallResult set = host_->SetProperty(instance, p.name, Other(p.type));
                    EXPECT_TRUE(Answers(set, Neutral::None));
                    // This second read is what shows that the setter stored nothing. After
                    // shouldRasterize was set to true, for example, it still has to answer false.
                    EXPECT_TRUE(Answers(host_->GetProperty(instance, p.name), p.neutral));
                }
            }
        }
    }
}

TEST_F(ClassesTest, MethodsAnswerNeutral) {
    Start();
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const Value instance = New(c.name);
        for (const MethodCase& m : c.methods) {
            SCOPED_TRACE(m.declaration);
            const CallResult r = host_->CallMethod(instance, m.declaration, {});
            EXPECT_TRUE(Answers(r, m.neutral));
            // The caller receives a reference to the new array, so it goes to owned_ for release.
            // Without this Finish would find the array still held.
            if (m.neutral == Neutral::Array) owned_.push_back(r.result);
        }
    }
    // the arguments, whatever they are, change nothing
    const Value layer = New(kLayer);
    const Value picture = New("Picture");
    EXPECT_TRUE(Answers(host_->CallMethod(layer, "renderInContext", {Value::Integer(12345)}), Neutral::False));
    EXPECT_TRUE(Answers(host_->CallMethod(layer, "renderInPicture", {picture}), Neutral::False));
    // A nil picture has to give the same answer as a real one, so the plugin may not depend on the
    // object being there.
    EXPECT_TRUE(Answers(host_->CallMethod(layer, "renderInPicture", {Value::Nil()}), Neutral::False));
    EXPECT_TRUE(Answers(host_->CallMethod(layer, "addSublayer", {New(kTextLayer)}), Neutral::None));
    const CallResult sublayers = host_->CallMethod(layer, "sublayers", {});
    EXPECT_TRUE(Answers(sublayers, Neutral::Array));
    owned_.push_back(sublayers.result);
}

TEST_F(ClassesTest, SharedMethodsAnswerNeutral) {
    Start();
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        const ClassModel& cls = Class(c.name);
        for (const MethodCase& m : c.shared) {
            SCOPED_TRACE(m.declaration);
            EXPECT_TRUE(Answers(CallShared(cls, m.declaration), m.neutral));
        }
    }
    // what was set is not kept
    const ClassModel& transaction = Class(kTransaction);
    EXPECT_TRUE(Answers(CallShared(transaction, "setAnimationDuration", {Value::Double(2.5)}), Neutral::None));
    EXPECT_TRUE(Answers(CallShared(transaction, "animationDuration"), Neutral::ZeroReal));
    EXPECT_TRUE(Answers(CallShared(transaction, "setValue", {New("Picture"), Value::String("key")}), Neutral::None));
    EXPECT_TRUE(Answers(CallShared(transaction, "valueForKey", {Value::String("key")}), Neutral::Nil));
    // The sequence is unbalanced on purpose: commit and flush come before the first begin, then
    // two begins are nested and closed again. None of these steps may raise an exception or write
    // a debug line.
    for (const char* step : {"commit", "flush", "begin", "begin", "commit", "commit"})
        EXPECT_TRUE(Answers(CallShared(transaction, step), Neutral::None)) << step;
    const ClassModel& layer = Class(kLayer);
    EXPECT_TRUE(Answers(CallShared(layer, "layerFromHandle(Handle as Integer) as CALayerVRX", {Value::Integer(5)}),
                        Neutral::Nil));
    EXPECT_TRUE(Answers(CallShared(layer, "layerFromHandle(Handle as Ptr) as CALayerVRX", {Value::Integer(5)}),
                        Neutral::Nil));
}

// --- sublayers ----------------------------------------------------------------------

TEST_F(ClassesTest, SublayersIsANewEmptyArrayOnEveryCall) {
    for (double version : {2020.02, 2024.01}) {
        SCOPED_TRACE(version);
        Start(version);
        for (const char* cls : {kLayer, kTextLayer}) {
            SCOPED_TRACE(cls);
            const Value layer = New(cls);
            const CallResult first = host_->CallMethod(layer, "sublayers", {});
            const CallResult second = host_->CallMethod(layer, "sublayers", {});
            // Asserted before the results go to owned_, so that what is stored there for release
            // is known to be an array object.
            ASSERT_TRUE(Answers(first, Neutral::Array));
            ASSERT_TRUE(Answers(second, Neutral::Array));
            owned_.push_back(first.result);
            owned_.push_back(second.result);
            // Both arrays are still held at this point. Had the first been released already, the
            // second might have received the same address, and equal handles would prove nothing.
            EXPECT_NE(first.result.handle, second.result.handle);
            standin::ArrayInfo info;
            ASSERT_TRUE(host_->InspectArray(first.result.handle, &info));
            EXPECT_EQ(info.refCount, 1);  // the host's alone: the plugin passed its reference on
            EXPECT_EQ(info.pluginRefs, 0);
        }
    }
}

// Without the service that creates arrays, the method still has to return a result, namely nil,
// and must neither raise an exception nor write a debug line.
TEST_F(ClassesTest, SublayersIsNilWithoutTheArrayService) {
    HostOptions options;
    options.missingServices = {"RuntimeArrayCreateSingleDimBoundedArray"};
    Start(options);
    for (const char* cls : {kLayer, kTextLayer}) {
        SCOPED_TRACE(cls);
        EXPECT_TRUE(Answers(host_->CallMethod(New(cls), "sublayers", {}), Neutral::Nil));
    }
}

// --- the Constructor check --------------------------------------------------------

TEST_F(ClassesTest, ConstructorRaisesOnceHandleIsSet) {
    for (double version : {2019.04, 2024.01}) {
        SCOPED_TRACE(version);
        Start(version);
        for (const ClassCase& c : kClassCases) {
            SCOPED_TRACE(c.name);
            const Value instance = New(c.name);
            // Points at the instance's own memory, which the host keeps. It is read directly below
            // to show where Handle lives, independently of the property accessor.
            const auto* data = static_cast<const unsigned char*>(host_->InstanceData(instance.handle));
            ASSERT_NE(data, nullptr);

            EXPECT_EQ(host_->GetProperty(instance, "Handle").result.integer, 0);
            EXPECT_TRUE(Answers(host_->CallMethod(instance, "Constructor", {}), Neutral::None));

            ASSERT_TRUE(host_->SetProperty(instance, "Handle", Value::Integer(5)).called);
            int64_t field = 0;
            // Copied with memcpy because the data is seen as plain bytes, and reading it through
            // an int64_t pointer would assume a type and an alignment.
            std::memcpy(&field, data, 8);  // the text layer's Handle is its parent's field at offset 0
            EXPECT_EQ(field, 5);
            EXPECT_EQ(host_->GetProperty(instance, "Handle").result.integer, 5);

            const CallResult again = host_->CallMethod(instance, "Constructor", {});
            ASSERT_TRUE(again.called) << again.error;
            EXPECT_FALSE(again.hasResult);
            ASSERT_EQ(again.exceptions.size(), 1u);
            EXPECT_EQ(again.exceptions[0].className, "UnsupportedOperationException");
            EXPECT_EQ(again.exceptions[0].message, kAlreadyInitialized);
            EXPECT_EQ(again.exceptions[0].errorNumber, 0);
            // The step names the class of the instance, not the class that declares Handle: for a
            // text layer it is "CATextLayerVRX.Constructor", although the field belongs to the
            // parent.
            EXPECT_EQ(again.exceptions[0].step, std::string(c.name) + ".Constructor");
            // the instance stays as it was
            EXPECT_EQ(host_->GetProperty(instance, "Handle").result.integer, 5);

            // Back at 0 the Constructor passes again, although it has run and raised before. The
            // check therefore goes by the current value of Handle and not by a memory of earlier
            // calls.
            ASSERT_TRUE(host_->SetProperty(instance, "Handle", Value::Integer(0)).called);
            EXPECT_TRUE(Answers(host_->CallMethod(instance, "Constructor", {}), Neutral::None));
        }
    }
}

// A host that lacks something the exception path uses, and what the program then receives. The
// empty sets and false mean that nothing is taken away in that respect.
struct FallbackCase {
    const char* name;
    std::set<std::string> missingClasses;
    bool noExceptionClasses;
    std::set<std::string> missingServices;
    const char* raised;  // the class the host program receives, or nullptr for none
};

// The first rows follow the fallback: without UnsupportedOperationException the plugin raises
// RuntimeException, and without both it raises nothing. Absent property services do not stop the
// exception; it arrives with its message unset.
const FallbackCase kFallbackCases[] = {
    {"without_unsupported_operation", {"UnsupportedOperationException"}, false, {}, "RuntimeException"},
    {"without_unsupported_and_runtime", {"UnsupportedOperationException", "RuntimeException"}, false, {}, nullptr},
    {"without_any_exception_class", {}, true, {}, nullptr},
    {"without_instance_service", {}, false, {"PluginNewInstance"}, nullptr},
    // no raise service: the object is made and given back, nothing reaches the program
    {"without_raise_service", {}, false, {"RuntimeRaiseException"}, nullptr},
    {"without_property_services", {}, false, {"REALSetPropValueString", "REALSetPropValueInteger"},
     "UnsupportedOperationException"},
};

TEST_F(ClassesTest, ConstructorFallsBackOrRaisesNothing) {
    for (const FallbackCase& f : kFallbackCases) {
        SCOPED_TRACE(f.name);
        HostOptions options;
        options.missingClasses = f.missingClasses;
        options.noExceptionClasses = f.noExceptionClasses;
        options.missingServices = f.missingServices;
        Start(options);
        for (const ClassCase& c : kClassCases) {
            SCOPED_TRACE(c.name);
            const Value instance = New(c.name);
            host_->SetProperty(instance, "Handle", Value::Integer(5));
            const CallResult r = host_->CallMethod(instance, "Constructor", {});
            ASSERT_TRUE(r.called) << r.error;
            EXPECT_FALSE(r.hasResult);
            if (f.raised == nullptr) {
                // Indexing the empty list is no problem here: GoogleTest evaluates the streamed
                // part only when the expectation fails, and then there is at least one exception.
                EXPECT_TRUE(r.exceptions.empty()) << r.exceptions[0].className;
                continue;
            }
            ASSERT_EQ(r.exceptions.size(), 1u);
            EXPECT_EQ(r.exceptions[0].className, f.raised);
            // Rows that raise nothing have already left through continue, so the one row with
            // absent services that gets here is the one without property services. A new row that
            // lacks some other service but still raises would need a finer test than this, as its
            // message would be set.
            const bool propertiesSet = f.missingServices.empty();
            EXPECT_EQ(r.exceptions[0].message, propertiesSet ? kAlreadyInitialized : "");
            EXPECT_EQ(r.exceptions[0].errorNumber, 0);
        }
    }
}

}  // namespace
}  // namespace vrx::e2e
