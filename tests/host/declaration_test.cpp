// declaration_test.cpp - the host's declaration and constant parser.
#include <gtest/gtest.h>

#include "standin_host.h"

namespace {

// A row pairs one declaration text with the outcome expected of ParseDeclaration. When ok is
// false, declName, params and result are not compared, so those rows leave them empty.
struct DeclarationCase {
    const char* name;
    const char* text;
    bool ok;
    const char* declName;
    const char* params;   // "name:type" joined by ";", with flags as prefixes e=extends a=assigns r=byref
    const char* result;
};

// Flattens the parameter list into one string, so a row can check names, types, flags and defaults
// in a single comparison. The flags come out in the fixed order e, a, r. "Swap(ByRef a as Integer,
// b() as String)" becomes "r a:Integer;b:String()": the parser is expected to move the array
// parentheses from the name to the type.
std::string Render(const standin::Declaration& d) {
    std::string out;
    for (const standin::Parameter& p : d.parameters) {
        // The separator depends on out being non-empty, so the first parameter gets none and an
        // empty list renders as "".
        if (!out.empty()) out += ";";
        if (p.extends) out += "e ";
        if (p.assigns) out += "a ";
        if (p.byRef) out += "r ";
        out += p.name + ":" + p.type;
        // The default is appended as the parser stored it. The quoted_default row therefore
        // expects the quotes to survive, along with the comma and parenthesis inside them, which
        // must not end the parameter.
        if (p.hasDefault) out += "=" + p.defaultValue;
    }
    return out;
}

const DeclarationCase kDeclarationCases[] = {
    {"bare_name", "Constructor", true, "Constructor", "", ""},
    {"empty_parentheses", "Constructor()", true, "Constructor", "", ""},
    {"result_only", "available as boolean", true, "available", "", "boolean"},
    {"array_result", "sublayers as CALayerVRX()", true, "sublayers", "", "CALayerVRX()"},
    {"extension_form", "CALayerVRX(extends ref as Control) as CALayerVRX", true, "CALayerVRX", "e ref:Control", "CALayerVRX"},
    {"assigns_form", "Foo(extends ref as Control, assigns value as Integer)", true, "Foo",
     "e ref:Control;a value:Integer", ""},
    {"mixed_case_keywords", "Name(Extends ref As Control, Assigns value As Integer) As Integer", true, "Name",
     "e ref:Control;a value:Integer", "Integer"},
    {"byref_and_defaults", "Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)", true, "Constructor",
     "secondsFrom1970:Double;timezone:TimeZone=Nil", ""},
    {"byref", "Swap(ByRef a as Integer, b() as String)", true, "Swap", "r a:Integer;b:String()", ""},
    {"dotted_type", "Stamp(d as Xojo.Core.Date) as Ptr", true, "Stamp", "d:Xojo.Core.Date", "Ptr"},
    {"quoted_default", "Say(s as String = \"a, b)\")", true, "Say", "s:String=\"a, b)\"", ""},
    {"empty", "", false, "", "", ""},
    {"no_name", "(x as Integer)", false, "", "", ""},
    {"trailing_comma_from_empty_list", "Foo(extends ref as Control, )", false, "", "", ""},
    {"parameter_without_type", "Bar(x)", false, "", "", ""},
    {"unclosed", "Bar(x as Integer", false, "", "", ""},
    {"result_without_type", "Bar as", false, "", "", ""},
    {"text_after", "Bar as Integer junk", false, "", "", ""},
    {"empty_default", "Bar(x as Integer = )", false, "", "", ""},
};

TEST(DeclarationParser, ParsesOrRejects) {
    for (const DeclarationCase& c : kDeclarationCases) {
        SCOPED_TRACE(c.name);
        standin::Declaration d;
        std::string error;
        const bool ok = standin::ParseDeclaration(c.text, &d, &error);
        // ASSERT leaves the test function, so the first row with the wrong outcome ends the run
        // through the table. The EXPECT checks below report and go on to the next row.
        ASSERT_EQ(ok, c.ok) << error;
        if (!ok) {
            // A rejected text must also come with a reason.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(d.name, c.declName);
        EXPECT_EQ(Render(d), c.params);
        EXPECT_EQ(d.resultType, c.result);
    }
}

// Here type stays empty when the text has no "as" clause, and value is kept as source text: the
// typed row expects "x" with its quotes still on.
struct ConstantCase {
    const char* name;
    const char* text;
    bool ok;
    const char* constName;
    const char* type;
    const char* value;
};

const ConstantCase kConstantCases[] = {
    {"plain", "kCALayerNotSizable = 0", true, "kCALayerNotSizable", "", "0"},
    {"no_blanks", "kCALayerTopEdge=8", true, "kCALayerTopEdge", "", "8"},
    {"typed", "kName as String = \"x\"", true, "kName", "String", "\"x\""},
    {"no_equals", "kCALayerNotSizable 0", false, "", "", ""},
    {"no_value", "kCALayerNotSizable = ", false, "", "", ""},
    {"no_name", "= 3", false, "", "", ""},
};

TEST(ConstantParser, ParsesOrRejects) {
    for (const ConstantCase& c : kConstantCases) {
        SCOPED_TRACE(c.name);
        std::string name, type, value, error;
        // The outputs are declared inside the loop, so nothing left over from one row can satisfy
        // the next.
        ASSERT_EQ(standin::ParseConstant(c.text, &name, &type, &value, &error), c.ok) << error;
        if (!c.ok) continue;
        EXPECT_EQ(name, c.constName);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
