// tables_validate_test.cpp - the validator finds nothing in any definition table of the plugin.
//
// Every class record (the three registered and the two that are not) and both
// control extension records, each of their member lists run through the
// validator: a single line written is a fault in a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/class_tables.h"
#include "classes/control_extensions.h"
#include "registration/validator.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"

namespace vrx {
namespace {

using vrx::test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;

struct TableCase {
    const char* name;
    ClassDefinition& (*definition)() noexcept;
};

const TableCase kTables[] = {
    {"CATransactionVRX", &TransactionClass},
    {"CALayerVRX", &LayerClass},
    {"CATextLayerVRX", &TextLayerClass},
    {"CAAnimationVRX", &AnimationClass},
    {"CATransitionVRX", &TransitionClass},
    {"Control", &ControlExtension},
    {"DesktopControl", &DesktopControlExtension},
};

struct ListCase {
    const char* name;
    void (*validate)(const ClassDefinition& definition);
};

const ListCase kLists[] = {
    {"methods",
     [](const ClassDefinition& d) { ValidateMethods(d.name, d.methods, d.methodCount); }},
    {"shared methods",
     [](const ClassDefinition& d) { ValidateMethods(d.name, d.sharedMethods, d.sharedMethodCount); }},
    {"properties",
     [](const ClassDefinition& d) { ValidateProperties(d.name, d.properties, d.propertyCount); }},
    {"shared properties",
     [](const ClassDefinition& d) {
         ValidateProperties(d.name, d.sharedProperties, d.sharedPropertyCount);
     }},
    {"constants",
     [](const ClassDefinition& d) { ValidateConstants(d.name, d.constants, d.constantCount); }},
};

class TablesValidateTest : public ::testing::Test {
protected:
    void SetUp() override { vrx::test::ResetLibraryState(); }
    void TearDown() override { vrx::test::ResetLibraryState(); }
};

TEST_F(TablesValidateTest, EveryListOfEveryTableIsSound) {
    for (const TableCase& table : kTables) {
        const ClassDefinition& definition = table.definition();
        ASSERT_NE(definition.name, nullptr) << table.name;
        EXPECT_STREQ(table.name, definition.name);
        // an empty stand-in table would pass without saying anything
        EXPECT_GT(definition.methodCount + definition.sharedMethodCount + definition.propertyCount +
                      definition.sharedPropertyCount + definition.constantCount,
                  0)
            << table.name;
        for (const ListCase& list : kLists) {
            SCOPED_TRACE(std::string(table.name) + " " + list.name);
            EXPECT_EQ(Lines{}, CaptureDebuggerOutput([&] { list.validate(definition); }));
        }
    }
}

}  // namespace
}  // namespace vrx
