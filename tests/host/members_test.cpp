// members_test.cpp - a host program's view of a class: instances of a subclass
// sharing its parent's data, arrays returned as member results, and raised
// exceptions on hosts that lack exception classes.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Host;
using standin::HostOptions;
using standin::Value;

// --- a small layer class, laid out by hand --------------------------------------

void* NewArrayOf(int32_t code) {
    // Creates an array with upper bound -1, that is, without elements. The service may be missing
    // on a host, and null is then passed on, which the member's caller sees as nil.
    auto create = fake::Service<void* (*)(int32_t, int64_t)>("RuntimeArrayCreateSingleDimBoundedArray");
    return create != nullptr ? create(code, -1) : nullptr;
}
void* LayerItems(void*) { return NewArrayOf(4); }
void* LayerNumbers(void*) { return NewArrayOf(4); }  // the wrong code for Integer()
void* LayerItemsKept(void*) {
    NewArrayOf(4);  // made and forgotten
    return nullptr;
}
void* LayerSelf(void* self) { return self; }  // returned without a reference of its own

// Builds the text, makes the exception object, fills it in and raises it. The references to both
// are the plugin's own and are given back here, so a raise leaves nothing in the ledger.
void RaiseNamed(const char* className, const char* text) {
    auto newInstance = fake::Service<void* (*)(const char*)>("PluginNewInstance");
    auto build = fake::Service<void* (*)(const char*, int32_t, uint32_t)>("REALBuildStringWithEncoding");
    auto setString = fake::Service<bool (*)(void*, const char*, void*)>("REALSetPropValueString");
    auto setInteger = fake::Service<bool (*)(void*, const char*, int64_t)>("REALSetPropValueInteger");
    auto raise = fake::Service<void (*)(void*)>("RuntimeRaiseException");
    auto unlockObject = fake::Service<void (*)(void*)>("REALUnlockObject");
    auto unlockString = fake::Service<void (*)(void*)>("REALUnlockString");
    void* message = build(text, static_cast<int32_t>(std::strlen(text)), standin::kEncodingUTF8);
    void* e = newInstance(className);
    // A host may lack the named class, in which case the general one stands in. If that is missing
    // too, e stays null and nothing is raised.
    if (e == nullptr) e = newInstance("RuntimeException");
    if (e != nullptr) {
        setString(e, "Message", message);
        setInteger(e, "ErrorNumber", 0);
        raise(e);
        // Raising returns to this function, so the object's reference can be given back
        // afterwards, once the host has been handed the exception.
        unlockObject(e);
    }
    // Outside the if, because the message was built before it was known whether an exception
    // object could be made.
    unlockString(message);
}

// Raises when the Handle field it shares with its parent is set.
void LayerCheck(void* self) {
    int64_t handle;
    // The class data starts 48 bytes past the object pointer on these hosts, and Handle is its
    // first field. The tests read the same eight bytes through InstanceData, without the 48.
    std::memcpy(&handle, static_cast<char*>(self) + 48, 8);
    if (handle != 0) RaiseNamed("UnsupportedOperationException", "already");
}
void LayerRaiseSelf(void* self) {
    fake::Service<void (*)(void*)>("RuntimeRaiseException")(self);
}

// fake::kStandard for both getter and setter means there is no accessor function: the host reads
// and writes the value in the instance data, which is where LayerCheck picks it up.
fake::Property kLayerProperties[] = {
    {nullptr, "Handle", "Integer", 6, 0, fake::kStandard, fake::kStandard, 0, nullptr, 0, nullptr, 0, nullptr},
};
fake::Method kLayerMethods[] = {
    {reinterpret_cast<const void*>(&LayerItems), nullptr, "Items as FakeLayer()", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&LayerNumbers), nullptr, "Numbers as Integer()", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&LayerItemsKept), nullptr, "ItemsKept as FakeLayer()", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&LayerSelf), nullptr, "Me as FakeLayer", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&LayerRaiseSelf), nullptr, "RaiseSelf", 4, 0, 0, nullptr},
};
// Named Constructor but also called by hand: with Handle at 0 it does nothing, and after a test
// sets Handle the next call raises.
fake::Method kTextLayerMethods[] = {
    {reinterpret_cast<const void*>(&LayerCheck), nullptr, "Constructor", 4, 0, 0, nullptr},
};

// The two class records handed to the host. They point into the static tables above, and the host
// reaches them through gLayers, so the object must stay in place while it is in use.
struct LayerRecords {
    fake::Class layer{};
    fake::Class text{};
    LayerRecords() {
        layer.version = 13;
        layer.name = "FakeLayer";
        layer.dataSize = 16;
        layer.properties = kLayerProperties;
        layer.propertyCount = std::size(kLayerProperties);
        layer.methods = kLayerMethods;
        layer.methodCount = std::size(kLayerMethods);
        layer.flags = 4;
        text.version = 13;
        text.name = "FakeTextLayer";
        // Makes FakeLayer the parent. This record sets no data size and no properties of its own,
        // so the Handle of a text layer is the one its parent declares.
        text.superName = "FakeLayer";
        text.methods = kTextLayerMethods;
        text.methodCount = std::size(kTextLayerMethods);
        text.flags = 4;
    }
};

// The entry function receives nothing but the resolver, so the fixture passes its records through
// this pointer and must set it before RunEntry.
LayerRecords* gLayers = nullptr;

void LayerPluginMain(standin::ResolverFn resolver) {
    fake::gResolver = resolver;
    auto registerClass = fake::Service<void (*)(void*)>("PluginRegisterClass");
    // The parent is registered first, as the second record refers to it by name.
    registerClass(&gLayers->layer);
    registerClass(&gLayers->text);
}

class MembersTest : public standin::HostLedgerTest {
protected:
    void Start(const HostOptions& options = HostOptions()) {
        // Destroys the former host before the next one is built. The base's closing step is not
        // run here, so the tests that loop over hosts check the ledger and findings themselves in
        // each round.
        host.reset();
        host = std::make_unique<Host>(options);
        host_ = host.get();
        gLayers = &records;
        host->RunEntry(&LayerPluginMain);
    }
    // Declared before host and so destroyed after it: the records outlast the host they are
    // registered with.
    LayerRecords records;
    std::unique_ptr<Host> host;
};

TEST_F(MembersTest, SubclassReadsTheHandleItsParentDeclares) {
    Start();
    const auto chain = host->ClassChain("FakeTextLayer");
    // The chain runs from the base to the class asked for, and an unknown class gives an empty
    // one.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0]->name, "FakeLayer");
    EXPECT_EQ(chain[1]->name, "FakeTextLayer");
    const standin::PropertyModel* handle = host->FindInstanceProperty("FakeTextLayer", "Handle");
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->standardGetter && handle->standardSetter);
    EXPECT_EQ(host->FindInstanceProperty("FakeTextLayer", "Width"), nullptr);
    EXPECT_TRUE(host->ClassChain("NoSuchClass").empty());

    Value text = host->NewInstance("FakeTextLayer");
    ASSERT_EQ(text.kind, Value::Kind::Object);
    // Handle is still 0 at this point, so LayerCheck stays quiet. The same call after setting it
    // to 5 must raise, which shows that host and plugin code look at the same field.
    EXPECT_TRUE(host->CallMethod(text, "Constructor", {}).exceptions.empty());
    ASSERT_TRUE(host->SetProperty(text, "Handle", Value::Integer(5)).called);
    int64_t stored = 0;
    std::memcpy(&stored, host->InstanceData(text.handle), 8);
    EXPECT_EQ(stored, 5);
    standin::CallResult again = host->CallMethod(text, "Constructor", {});
    ASSERT_TRUE(again.called) << again.error;
    EXPECT_FALSE(again.hasResult);
    ASSERT_EQ(again.exceptions.size(), 1u);
    EXPECT_EQ(again.exceptions[0].className, "UnsupportedOperationException");
    EXPECT_EQ(again.exceptions[0].message, "already");
    EXPECT_EQ(again.exceptions[0].errorNumber, 0);
    EXPECT_EQ(again.exceptions[0].step, "FakeTextLayer.Constructor");
    host->Release(text);
    EXPECT_TRUE(standin::NoFindings(*host));
}

struct MissingCase {
    const char* name;
    std::set<std::string> missingClasses;
    bool noExceptionClasses;
    const char* raisedClass;  // nullptr: nothing raised
};

// Follows RaiseNamed through its fallback: without the named class the RuntimeException is raised,
// and without both there is nothing to raise. noExceptionClasses has that last effect without
// naming a class.
const MissingCase kMissingCases[] = {
    {"full_host", {}, false, "UnsupportedOperationException"},
    {"without_the_named_class", {"UnsupportedOperationException"}, false, "RuntimeException"},
    // the subclass still has the members it inherits from a class the host lacks by name
    {"without_only_the_base", {"RuntimeException"}, false, "UnsupportedOperationException"},
    {"without_both", {"UnsupportedOperationException", "RuntimeException"}, false, nullptr},
    {"without_any_exception_class", {}, true, nullptr},
};

TEST_F(MembersTest, RaisedExceptionOnHostsThatLackExceptionClasses) {
    for (const MissingCase& c : kMissingCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.missingClasses = c.missingClasses;
        options.noExceptionClasses = c.noExceptionClasses;
        Start(options);
        Value text = host->NewInstance("FakeTextLayer");
        host->SetProperty(text, "Handle", Value::Integer(1));
        standin::CallResult r = host->CallMethod(text, "Constructor", {});
        // The call counts as made even where no exception could be raised; the difference shows in
        // the list of exceptions alone.
        ASSERT_TRUE(r.called) << r.error;
        if (c.raisedClass == nullptr) {
            EXPECT_TRUE(r.exceptions.empty());
        } else {
            ASSERT_EQ(r.exceptions.size(), 1u);
            EXPECT_EQ(r.exceptions[0].className, c.raisedClass);
            EXPECT_EQ(r.exceptions[0].message, "already");
        }
        // the rest of the host's classes are still there
        Value control = host->NewInstance("Control");
        EXPECT_EQ(control.kind, Value::Kind::Object);
        host->Release(control);
        host->Release(text);
        EXPECT_TRUE(standin::LedgerIsClean(*host));
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(MembersTest, RaisingWhatIsNoExceptionIsAFinding) {
    Start();
    Value layer = host->NewInstance("FakeLayer");
    host->CallMethod(layer, "RaiseSelf", {});
    // The layer is a valid object but not of an exception class, so the host reports one bad call
    // instead of raising it.
    ASSERT_EQ(host->FindingsOf(standin::Finding::Kind::BadCall).size(), 1u);
    EXPECT_NE(host->Findings()[0].message.find("not an exception"), std::string::npos);
    host->Release(layer);
}

TEST_F(MembersTest, ReturnedArrayPassesToTheHost) {
    for (double version : {2020.05, 2024.01}) {
        SCOPED_TRACE(version);
        HostOptions options;
        options.version = version;
        Start(options);
        Value layer = host->NewInstance("FakeLayer");
        standin::CallResult first = host->CallMethod(layer, "Items", {});
        standin::CallResult second = host->CallMethod(layer, "Items", {});
        ASSERT_EQ(first.result.kind, Value::Kind::Object);
        ASSERT_EQ(second.result.kind, Value::Kind::Object);
        // Two calls must give two arrays; a shared one would be released twice below.
        EXPECT_NE(first.result.handle, second.result.handle);
        standin::ArrayInfo info;
        ASSERT_TRUE(host->InspectArray(first.result.handle, &info));
        EXPECT_EQ(info.elementType, 4);
        EXPECT_EQ(info.dimensions, 1);
        EXPECT_EQ(info.upperBound, -1);
        EXPECT_EQ(info.refCount, 1);   // the host's, from the member result
        EXPECT_EQ(info.pluginRefs, 0);
        EXPECT_TRUE(standin::LedgerIsClean(*host));
        host->Release(first.result);
        host->Release(second.result);
        // Asking about an object that is no array just answers false; the NoFindings check below
        // shows that nothing is reported for it.
        EXPECT_FALSE(host->InspectArray(layer.handle, &info));  // an instance is no array
        host->Release(layer);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(MembersTest, WrongArrayResultsAreFound) {
    Start();
    Value layer = host->NewInstance("FakeLayer");

    standin::CallResult numbers = host->CallMethod(layer, "Numbers", {});
    EXPECT_EQ(host->FindingsOf(standin::Finding::Kind::BadCall).size(), 1u);  // code 4 for Integer()
    host->Release(numbers.result);

    // Clears the finding from "Numbers" so that the ledger below speaks for "ItemsKept" alone.
    host->ClearLogs();
    host->CallMethod(layer, "ItemsKept", {});
    // LayerItemsKept drops the pointer to its array, so its reference can no longer be given back
    // and remains as one held entry, described by its element code.
    const standin::LedgerReport kept = host->Ledger();
    ASSERT_EQ(kept.held.size(), 1u);
    EXPECT_NE(kept.held[0].what.find("array of type 4"), std::string::npos);

    // an object returned without a reference of its own is one given back too often
    host->CallMethod(layer, "Me", {});
    const standin::LedgerReport me = host->Ledger();
    ASSERT_EQ(me.overReleases.size(), 1u);
    EXPECT_EQ(me.overReleases[0].service, "member result");
    host->Release(layer);
    // Without the pointer the base has no host to examine when the test ends. The host itself is
    // still owned and destroyed by the unique_ptr.
    host_ = nullptr;  // this test leaves faults on purpose
}

TEST_F(MembersTest, WithoutTheArrayServiceTheMemberGivesNil) {
    HostOptions options;
    // The lookup of this service then gives null, NewArrayOf passes null on, and LayerItems
    // returns it. The member still has a result, but its value is nil.
    options.missingServices = {"RuntimeArrayCreateSingleDimBoundedArray"};
    Start(options);
    Value layer = host->NewInstance("FakeLayer");
    standin::CallResult r = host->CallMethod(layer, "Items", {});
    ASSERT_TRUE(r.called) << r.error;
    EXPECT_TRUE(r.hasResult);
    EXPECT_EQ(r.result.kind, Value::Kind::Nil);
    host->Release(layer);
}

}  // namespace
