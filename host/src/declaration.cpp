// declaration.cpp - parsing member declarations and constants as the host reads them.
//
//   declaration := name [ "(" [ parameter { "," parameter } ] ")" ] [ "as" type ]
//   parameter   := { "ByRef" | "ByVal" | "Extends" | "Assigns" | "ParamArray" | "Optional" }
//                  name [ "(" ")" ] "as" type [ "=" default ]
//   type        := identifier { "." identifier } [ "(" { "," } ")" ]
//   constant    := name [ "as" type ] "=" value
// Keywords are case-insensitive. A default runs to the next "," or ")" outside
// quotes and parentheses.
#include <cctype>

#include "host_state.h"

namespace standin {
namespace {

// Reads member declarations and constants from text into names, types, modifiers and defaults.
// ParseDeclaration and ParseConstant each put one Cursor on the text and ask it for the next
// piece; the cursor skips blanks and moves past what it accepts, so the order of the calls follows
// the grammar. A piece that does not fit makes Fail store a message and return false, which the
// parser passes straight on. Results gather in locals and reach the caller's outputs at the very
// end, so a failed parse leaves those outputs as they were.
class Cursor {
public:
    explicit Cursor(const std::string& text) : s_(text) {}
    void SkipBlanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    bool AtEnd() {
        SkipBlanks();
        return i_ >= s_.size();
    }
    // '\0' stands for the end of the text, so callers can compare with punctuation without a
    // bounds check of their own.
    char Peek() {
        SkipBlanks();
        return i_ < s_.size() ? s_[i_] : '\0';
    }
    // A mismatch moves past blanks at most, so the caller can try another character at the same
    // place, as the parameter list does with "," and then ")".
    bool Take(char c) {
        if (Peek() != c) return false;
        ++i_;
        return true;
    }
    // std::isalpha is undefined for negative values, which a signed char holds for bytes of 0x80
    // and above; hence the cast.
    static bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IdentPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // An identifier, or "" when none starts here.
    std::string Identifier(bool dotted) {
        SkipBlanks();
        size_t start = i_;
        if (i_ >= s_.size() || !IdentStart(s_[i_])) return "";
        // A dot is taken only when a letter or underscore follows it. "A.B." yields "A.B" and
        // leaves the last dot for the caller to reject.
        while (i_ < s_.size() && (IdentPart(s_[i_]) || (dotted && s_[i_] == '.' && i_ + 1 < s_.size() &&
                                                         IdentStart(s_[i_ + 1]))))
            ++i_;
        return s_.substr(start, i_ - start);
    }
    // Takes `word` (case-insensitive) when it stands here as a whole word.
    bool Keyword(const char* word) {
        SkipBlanks();
        size_t n = 0;
        while (word[n] != '\0') ++n;
        if (i_ + n > s_.size()) return false;
        // Only the text is lowered, so `word` must be passed in lower case.
        for (size_t k = 0; k < n; ++k)
            if (std::tolower(static_cast<unsigned char>(s_[i_ + k])) != word[k]) return false;
        // Without this test "ByReference" would be read as ByRef and a name "erence".
        if (i_ + n < s_.size() && IdentPart(s_[i_ + n])) return false;
        i_ += n;
        return true;
    }
    // Raw text up to a "," or ")" outside quotes and parentheses.
    std::string DefaultText() {
        SkipBlanks();
        size_t start = i_;
        int depth = 0;
        bool quoted = false;
        // The "," or ")" that ends the default stays in place for the caller. In "Max(1, 2), b As
        // Integer" the first comma is at depth 1 and passed over, so the result is "Max(1, 2)".
        for (; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            // A doubled quote closes and reopens at once, so "a""b,c" stays one literal with its
            // comma inside.
            if (quoted) { if (c == '"') quoted = false; continue; }
            if (c == '"') quoted = true;
            else if (c == '(') ++depth;
            else if (c == ')') { if (depth == 0) break; --depth; }
            else if (c == ',' && depth == 0) break;
        }
        std::string out = s_.substr(start, i_ - start);
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        return out;
    }
    std::string Rest() const { return s_.substr(i_); }
    size_t Position() const { return i_; }

private:
    // A reference, not a copy: the text must outlive the cursor.
    const std::string& s_;
    size_t i_ = 0;
};

bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

// type := identifier { "." identifier } [ "(" { "," } ")" ]
bool ParseType(Cursor& c, std::string* type) {
    std::string t = c.Identifier(true);
    if (t.empty()) return false;
    // Take skips blanks first, so "Integer( , )" comes out as "Integer(,)".
    if (c.Peek() == '(') {
        c.Take('(');
        t += "(";
        while (c.Take(',')) t += ",";
        if (!c.Take(')')) return false;
        t += ")";
    }
    *type = t;
    return true;
}

}  // namespace

bool ParseDeclaration(const std::string& text, Declaration* out, std::string* error) {
    Declaration d;
    Cursor c(text);
    if (c.AtEnd()) return Fail(error, "empty declaration");
    d.name = c.Identifier(false);
    if (d.name.empty()) return Fail(error, "no name at the start of \"" + text + "\"");
    if (c.Take('(')) {
        d.hasParentheses = true;
        if (!c.Take(')')) {
            for (;;) {
                Parameter p;
                // Modifiers may come in any order and may repeat; the first word that is none of
                // them is read as the name. ByVal and Optional are accepted but leave no mark in
                // the Parameter.
                for (;;) {
                    if (c.Keyword("byref")) p.byRef = true;
                    else if (c.Keyword("byval")) {}
                    else if (c.Keyword("extends")) p.extends = true;
                    else if (c.Keyword("assigns")) p.assigns = true;
                    else if (c.Keyword("paramarray")) p.paramArray = true;
                    else if (c.Keyword("optional")) {}
                    else break;
                }
                const size_t index = d.parameters.size() + 1;
                p.name = c.Identifier(false);
                if (p.name.empty())
                    return Fail(error, "parameter " + std::to_string(index) + " has no name in \"" + text + "\"");
                bool arrayParam = false;
                if (c.Peek() == '(') {
                    c.Take('(');
                    if (!c.Take(')')) return Fail(error, "parameter \"" + p.name + "\": missing \")\"");
                    arrayParam = true;
                }
                if (!c.Keyword("as")) return Fail(error, "parameter \"" + p.name + "\" has no type");
                if (!ParseType(c, &p.type)) return Fail(error, "parameter \"" + p.name + "\" has no type");
                // "items() As String" gets the type "String()", the same as "items As String()".
                if (arrayParam) p.type += "()";
                if (c.Take('=')) {
                    p.hasDefault = true;
                    p.defaultValue = c.DefaultText();
                    if (p.defaultValue.empty())
                        return Fail(error, "parameter \"" + p.name + "\" has an empty default");
                }
                d.parameters.push_back(p);
                // A comma demands another parameter: "Foo(a As Integer,)" fails because parameter
                // 2 has no name.
                if (c.Take(',')) continue;
                if (c.Take(')')) break;
                return Fail(error, "missing \")\" or \",\" after parameter \"" + p.name + "\" in \"" + text + "\"");
            }
        }
    }
    if (c.Keyword("as")) {
        if (!ParseType(c, &d.resultType)) return Fail(error, "no result type after \"as\" in \"" + text + "\"");
    }
    if (!c.AtEnd()) return Fail(error, "unexpected text \"" + c.Rest() + "\" in \"" + text + "\"");
    *out = d;
    return true;
}

bool ParseConstant(const std::string& text, std::string* name, std::string* type, std::string* value,
                   std::string* error) {
    Cursor c(text);
    std::string n = c.Identifier(false);
    if (n.empty()) return Fail(error, "constant without a name: \"" + text + "\"");
    std::string t;
    if (c.Keyword("as") && !ParseType(c, &t)) return Fail(error, "constant without a type after \"as\": \"" + text + "\"");
    if (!c.Take('=')) return Fail(error, "constant without \"=\": \"" + text + "\"");
    // Rest returns the raw text from the current position, so the blanks after "=" have to go
    // first. The value runs to the end of the text, commas and quotes included.
    c.SkipBlanks();
    std::string v = c.Rest();
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.empty()) return Fail(error, "constant without a value: \"" + text + "\"");
    *name = n;
    *type = t;
    *value = v;
    return true;
}

}  // namespace standin
