// host_members_test.cpp - the host's own members found by declaration, the global "LenB",
// members a host lacks, and class references with the instance test.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Host;
using standin::HostOptions;

using VoidFn = void (*)(void*);
using NewFn = void* (*)(const char*);
using LoadFn = void* (*)(void*, const char*);
using LoadGlobalFn = void* (*)(const char*, const char*);
using LenBFn = int64_t (*)(void*);

// The declarations as the host itself states them. Both conversions share the name
// Operator_Convert, so the parameter and the result are what tell them apart.
constexpr char kConstructor[] = "Constructor(bytes as Integer)";
constexpr char kFromPtr[] = "Operator_Convert(value as Ptr)";
constexpr char kToPtr[] = "Operator_Convert() As Ptr";
constexpr char kLenB[] = "LenB( s as string ) as integer";

// Every Start makes a fresh host and one MemoryBlock, on which most lookups are tried. The fixture
// holds the block's reference and Finish returns it, so tests must not unlock it themselves.
class HostMembersTest : public standin::HostLedgerTest {
protected:
    void Start(const HostOptions& options = HostOptions()) {
        // Closes the former host together with its block. On the first Start there is no host yet
        // and Finish returns at once.
        Finish();
        host = std::make_unique<Host>(options);
        host_ = host.get();
        fake::gResolver = Host::Resolver();
        // Needs the resolver set just above, since the service is looked up through it. The block
        // belongs to this host and cannot be carried over to the next.
        block = fake::Service<NewFn>("PluginNewInstance")("MemoryBlock");
    }
    void TearDown() override { Finish(); }
    // The order matters: the block is unlocked while its host still exists and before the base's
    // closing step, where it would still count as held. The host goes last because the base works
    // through the plain pointer host_. A null host makes a second call do nothing.
    void Finish() {
        if (host == nullptr) return;
        fake::Service<VoidFn>("REALUnlockObject")(block);
        HostLedgerTest::TearDown();
        host.reset();
    }
    void* Load(void* object, const char* declaration) {
        return fake::Service<LoadFn>("REALLoadObjectMethod")(object, declaration);
    }
    // A null module asks for a global method; a module name asks for a method of that module.
    void* LoadGlobal(const char* module, const char* declaration) {
        return fake::Service<LoadGlobalFn>("REALLoadGlobalMethod")(module, declaration);
    }
    std::unique_ptr<Host> host;
    void* block = nullptr;
};

struct LookupCase {
    const char* name;
    const char* declaration;
    const char* sameAs;  // the host's own declaration of the member found, or none
};

// Letter case, blanks, parameter names and empty parentheses make no difference. The number of
// parameters, their types, ByRef and the result do. So "Operator_Convert as Ptr" finds the
// conversion to Ptr, while asking for the Ptr parameter and the Ptr result together matches
// neither conversion.
const LookupCase kLookupCases[] = {
    {"constructor_as_declared", kConstructor, kConstructor},
    {"keywords_and_names_in_any_case", "constructor( BYTES AS integer )", kConstructor},
    {"parameter_name_free", "Constructor(size as Integer)", kConstructor},
    {"blanks_free", "  Constructor (  bytes   as   Integer  )  ", kConstructor},
    {"convert_from", kFromPtr, kFromPtr},
    {"convert_from_lower_case", "operator_convert(p as ptr)", kFromPtr},
    {"convert_to", kToPtr, kToPtr},
    {"convert_to_without_parentheses", "Operator_Convert as Ptr", kToPtr},
    {"other_parameter_type", "Constructor(bytes as Int32)", nullptr},
    {"a_result_the_member_has_not", "Constructor(bytes as Integer) as Integer", nullptr},
    {"byref_parameter", "Constructor(ByRef bytes as Integer)", nullptr},
    {"no_parameters", "Constructor", nullptr},
    {"too_many_parameters", "Constructor(bytes as Integer, more as Integer)", nullptr},
    {"convert_with_both", "Operator_Convert(value as Ptr) As Ptr", nullptr},
    {"convert_to_other_type", "Operator_Convert() As Integer", nullptr},
    {"a_property_is_no_method", "Size", nullptr},
    {"a_global_is_no_member", kLenB, nullptr},
    {"unknown_member", "Resize(bytes as Integer)", nullptr},
};

TEST_F(HostMembersTest, MemberFoundByItsParsedDeclaration) {
    Start();
    void* constructor = Load(block, kConstructor);
    void* fromPtr = Load(block, kFromPtr);
    void* toPtr = Load(block, kToPtr);
    ASSERT_NE(constructor, nullptr);
    ASSERT_NE(fromPtr, nullptr);
    ASSERT_NE(toPtr, nullptr);
    // The constructor and the two conversions must not collapse into one function; otherwise the
    // comparisons in the table would prove little.
    EXPECT_NE(constructor, fromPtr);
    EXPECT_NE(fromPtr, toPtr);
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(c.name);
        // Compares function pointers, so a differently written declaration must lead to the very
        // same function and not merely to some result. For the same text the pointer must also
        // stay the same from one lookup to the next.
        EXPECT_EQ(Load(block, c.declaration), c.sameAs == nullptr ? nullptr : Load(block, c.sameAs));
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(HostMembersTest, OnlyMemoryBlocksHaveItsMembers) {
    Start();
    void* exception = fake::Service<NewFn>("PluginNewInstance")("OutOfMemoryException");
    EXPECT_EQ(Load(exception, kConstructor), nullptr);
    fake::Service<VoidFn>("REALUnlockObject")(exception);
    // A well-formed question about a member that the class lacks is no fault. This has to be
    // checked before the three faulty calls below, which are counted from zero.
    EXPECT_TRUE(standin::NoFindings(*host));

    // what is no object, and what does not parse, are the plugin's faults
    standin::Value string = host->NewString("abc", standin::kEncodingUTF8);
    // The three calls add their findings in this order, and the indexes 0 to 2 further down rely
    // on it.
    EXPECT_EQ(Load(nullptr, kConstructor), nullptr);
    EXPECT_EQ(Load(string.handle, kConstructor), nullptr);
    EXPECT_EQ(Load(block, "Constructor(bytes as"), nullptr);
    ASSERT_EQ(host->Findings().size(), 3u);
    EXPECT_EQ(host->Findings()[0].message, "object is none");
    EXPECT_NE(host->Findings()[1].message.find("for an object"), std::string::npos);
    EXPECT_NE(host->Findings()[2].message.find("declaration does not parse"), std::string::npos);
    host->Release(string);
}

TEST_F(HostMembersTest, LenBCountsTheStringsOwnBytes) {
    Start();
    auto lenB = reinterpret_cast<LenBFn>(LoadGlobal(nullptr, kLenB));
    ASSERT_NE(lenB, nullptr);
    // The other spelling must yield the same function, as with the members of an object.
    EXPECT_EQ(LoadGlobal(nullptr, "lenb(text As String) As Integer"), reinterpret_cast<void*>(lenB));
    // The count is in bytes, not characters: "h\xC3\xA9llo" is five characters but six bytes, and
    // two UTF-16 units give 4. Strings with zeros inside are built with an explicit length, as a
    // plain literal would stop at the first zero.
    const struct { const char* name; std::string bytes; uint32_t encoding; int64_t count; } kCases[] = {
        {"ascii", "abc", standin::kEncodingASCII, 3},
        {"utf8_two_byte_sequences", "h\xC3\xA9llo", standin::kEncodingUTF8, 6},
        {"utf16_units", std::string("a\0b\0", 4), standin::kEncodingUTF16, 4},
        {"zeros_inside", std::string("a\0\0b", 4), standin::kEncodingUnspecified, 4},
        {"empty", "", standin::kEncodingUTF8, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::Value s = host->NewString(c.bytes, c.encoding);
        EXPECT_EQ(lenB(s.handle), c.count);
        host->Release(s);
    }
    // Null stands for no string and counts as 0, the same as a string without bytes.
    EXPECT_EQ(lenB(nullptr), 0);
    // the host has no other global method, and no module methods
    EXPECT_EQ(LoadGlobal(nullptr, "Len(s as String) as Integer"), nullptr);
    // The result type is part of the match here too, so Int32 does not find the Integer version.
    EXPECT_EQ(LoadGlobal(nullptr, "LenB(s as String) as Int32"), nullptr);
    EXPECT_EQ(LoadGlobal("Strings", kLenB), nullptr);
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(HostMembersTest, LenBCanAnswerNegativeCounts) {
    HostOptions options;
    options.lenBNegative = true;
    Start(options);
    auto lenB = reinterpret_cast<LenBFn>(LoadGlobal(nullptr, kLenB));
    ASSERT_NE(lenB, nullptr);
    // With the switch on, a count n comes back as -n - 1: three bytes give -4 and the empty string
    // gives -1. Even an empty string is thus negative, and a caller that tests for zero will not
    // notice it.
    const struct { const char* name; std::string bytes; int64_t count; } kCases[] = {
        {"three_bytes", "abc", -4},
        {"empty", "", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::Value s = host->NewString(c.bytes, standin::kEncodingUTF8);
        EXPECT_EQ(lenB(s.handle), c.count);
        host->Release(s);
    }
    // none is no string, whatever the switch
    EXPECT_EQ(lenB(nullptr), 0);
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(HostMembersTest, LenBCanAnswerAFixedCount) {
    HostOptions options;
    options.lenBNegative = true;  // the fixed answer comes first
    options.lenBAnswer = INT64_MAX;
    Start(options);
    auto lenB = reinterpret_cast<LenBFn>(LoadGlobal(nullptr, kLenB));
    ASSERT_NE(lenB, nullptr);
    for (const char* bytes : {"abc", ""}) {
        SCOPED_TRACE(bytes);
        standin::Value s = host->NewString(bytes, standin::kEncodingUTF8);
        EXPECT_EQ(lenB(s.handle), INT64_MAX);
        host->Release(s);
    }
    EXPECT_EQ(lenB(nullptr), 0);
    EXPECT_TRUE(standin::NoFindings(*host));
}

struct MissingMemberCase {
    const char* name;
    // The text put into missingMembers. A member is written with its class in front, the global
    // LenB without one.
    const char* entry;
    bool constructor, fromPtr, toPtr, size, lenB;  // what the host still has
};

// A full declaration removes one overload, a bare name removes both, as the two Operator_Convert
// rows show. Entries are compared after parsing, so "memoryblock.operator_convert as PTR" hits the
// same member as the host's own spelling. "Picture.Width" concerns none of the five flags and
// serves as the control case.
const MissingMemberCase kMissingMemberCases[] = {
    {"nothing_missing", "Picture.Width", true, true, true, true, true},
    {"constructor", "MemoryBlock.Constructor(bytes as Integer)", false, true, true, true, true},
    {"convert_from", "MemoryBlock.Operator_Convert(value as Ptr)", true, false, true, true, true},
    {"convert_to", "MemoryBlock.Operator_Convert() As Ptr", true, true, false, true, true},
    {"convert_to_written_otherwise", "memoryblock.operator_convert as PTR", true, true, false, true, true},
    {"both_converts_by_bare_name", "MemoryBlock.Operator_Convert", true, false, false, true, true},
    {"size", "MemoryBlock.Size", true, true, true, false, true},
    {"lenb", "LenB( s as string ) as integer", true, true, true, true, false},
    {"lenb_written_otherwise", "LENB(x AS String) AS Integer", true, true, true, true, false},
};

TEST_F(HostMembersTest, MissingMembersAreNotFound) {
    for (const MissingMemberCase& c : kMissingMemberCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.missingMembers = {c.entry};
        Start(options);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Load(block, kConstructor) != nullptr, c.constructor);
        EXPECT_EQ(Load(block, kFromPtr) != nullptr, c.fromPtr);
        EXPECT_EQ(Load(block, kToPtr) != nullptr, c.toPtr);
        // Receives the size, but the test looks at the service's return value alone, which is
        // false once the property is taken away.
        int64_t size = -1;
        EXPECT_EQ(fake::Service<bool (*)(void*, const char*, int64_t*)>("REALGetPropValueInteger")(block, "Size", &size),
                  c.size);
        EXPECT_EQ(LoadGlobal(nullptr, kLenB) != nullptr, c.lenB);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

// --- class references ---------------------------------------------------------------

struct IsaCase {
    const char* name;
    const char* objectClass;
    const char* className;
    bool isa;
};

// The relation runs one way: an object of a subclass passes for its base, an object of the base
// does not pass for the subclass. Both directions are tried for the host's classes and for the
// registered ones.
const IsaCase kIsaCases[] = {
    {"memory_block", "MemoryBlock", "MemoryBlock", true},
    {"exception_is_no_memory_block", "OutOfMemoryException", "MemoryBlock", false},
    {"subclass_of_a_host_class", "OutOfMemoryException", "RuntimeException", true},
    {"base_is_no_subclass", "RuntimeException", "OutOfMemoryException", false},
    {"registered_class", "FakeWidget", "FakeWidget", true},
    {"registered_subclass", "FakeGadget", "FakeWidget", true},
    {"registered_base_is_no_subclass", "FakeWidget", "FakeGadget", false},
    {"registered_class_is_no_host_class", "FakeWidget", "MemoryBlock", false},
};

TEST_F(HostMembersTest, ClassReferencesAndTheInstanceTest) {
    fake::ResetCounters();
    fake::Records records;
    // Set before RunEntry so that the records are in place when the entry function runs.
    // FakeWidget and FakeGadget exist in the host only after that call.
    fake::gRecords = &records;
    Start();
    host->RunEntry(&fake::FakePluginMain);
    auto type = fake::Service<void* (*)(const char*)>("pluginObjectType");
    auto isa = fake::Service<bool (*)(void*, void*)>("RuntimeObjectIsa");
    for (const IsaCase& c : kIsaCases) {
        SCOPED_TRACE(c.name);
        standin::Value object = host->NewInstance(c.objectClass);
        void* classRef = type(c.className);
        ASSERT_NE(classRef, nullptr);
        // References can be compared as plain pointers, because asking again for the same name
        // gives the same one.
        EXPECT_EQ(type(c.className), classRef) << "one reference per class";
        EXPECT_EQ(isa(object.handle, classRef), c.isa);
        host->Release(object);
    }
    EXPECT_EQ(type("NoSuchClass"), nullptr);
    // Null on either side answers false without a finding, which separates it from the foreign
    // pointer tried below.
    EXPECT_FALSE(isa(nullptr, type("MemoryBlock")));
    EXPECT_FALSE(isa(block, nullptr));
    EXPECT_TRUE(standin::NoFindings(*host));

    // A real address that the host never gave out as a class reference. It must be answered with
    // false and reported, and it comes after the NoFindings check so that the count is exactly
    // one.
    static char notAClass[16];
    EXPECT_FALSE(isa(block, notAClass));
    ASSERT_EQ(host->Findings().size(), 1u);
    EXPECT_NE(host->Findings()[0].message.find("class reference"), std::string::npos);
}

TEST_F(HostMembersTest, ClassesThisHostLacksHaveNoReference) {
    HostOptions options;
    options.missingClasses = {"MemoryBlock"};
    options.noExceptionClasses = true;
    options.version = 2020.0;
    Start(options);
    auto type = fake::Service<void* (*)(const char*)>("pluginObjectType");
    // The first name is missing by its entry, the next two through noExceptionClasses.
    // DesktopControl is named by neither option and is absent from this 2020.0 host, while the
    // older Control is still found.
    for (const char* name : {"MemoryBlock", "RuntimeException", "OutOfMemoryException", "DesktopControl"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(type(name), nullptr);
    }
    EXPECT_NE(type("Control"), nullptr);
}

}  // namespace
