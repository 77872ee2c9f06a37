// host_members.cpp - the host's own members, found by declaration, and its class references.
//
// A plugin reaches a host member by asking for it with a declaration:
// "REALLoadObjectMethod" (an object's class and its parents) and
// "REALLoadGlobalMethod" (the global methods: module none). The host answers
// the address of a function with the host's calling convention, or none. A
// declaration matches a member when both parse to the same signature (see
// SameSignature): blanks, the case of names, types and keywords, parameter
// names and empty parentheses are free.
//
// Members and their shapes:
//   MemoryBlock.Constructor(bytes as Integer)   void (void* instance, int64_t bytes)
//   MemoryBlock.Operator_Convert(value as Ptr)  void (void* instance, void* address)
//   MemoryBlock.Operator_Convert() As Ptr       void* (void* instance)
//   LenB( s as string ) as integer              int64_t (void* string), 0 for none
//                                               (lenBNegative: -(count + 1);
//                                               lenBAnswer: that count)
//   the constructors of Date, DateTime and TimeZone (dates.cpp) and
//   FolderItem.TrueItem (folder_items.cpp); their shapes are in standin_host.h
// Every call is noted, with its arguments, as a HostMemberCall.
//
// `missingMembers` entries are read with the same parser: "Class.Member"
// (class names have no dots; the member part parses as a declaration), or a
// global's declaration alone; an entry with no parameter list and no result
// type is a bare name and stands for every member of that name.
//
// A class reference ("pluginObjectType") is the address of the host class's
// definition, or of the record of a class the plugin registered.
#include "services.h"

namespace standin {
namespace {

// A key or entry split into its class ("" for a global) and its member.
struct MemberName {
    std::string className;
    Declaration member;
    bool bare = false;  // a name alone: every member of that name
};

bool SplitMemberName(const std::string& text, MemberName* out) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    const std::string trimmed = text.substr(start);
    const std::string prefix = trimmed.substr(0, trimmed.find_first_of("( \t"));
    const size_t dot = prefix.rfind('.');
    MemberName name;
    if (dot != std::string::npos) name.className = prefix.substr(0, dot);
    if (!ParseDeclaration(dot == std::string::npos ? trimmed : trimmed.substr(dot + 1), &name.member, nullptr))
        return false;
    name.bare = !name.member.hasParentheses && name.member.parameters.empty() && name.member.resultType.empty();
    *out = name;
    return true;
}

// True when `entry` names the member `member` of `className`.
bool Names(const MemberName& entry, const std::string& className, const Declaration& member) {
    if (Lower(entry.className) != Lower(className)) return false;
    if (entry.bare) return Lower(entry.member.name) == Lower(member.name);
    return SameSignature(entry.member, member);
}

struct MemberRow {
    const char* key;
    void* function;
};

#define STANDIN_MEMBER(key, fn) {key, reinterpret_cast<void*>(&fn)}

// One row per host member, in the host's order.
const MemberRow kMembers[] = {
    STANDIN_MEMBER(services::kMemoryBlockConstructorKey, services::MemoryBlockConstructor),
    STANDIN_MEMBER(services::kMemoryBlockFromPtrKey, services::MemoryBlockFromPtr),
    STANDIN_MEMBER(services::kMemoryBlockToPtrKey, services::MemoryBlockToPtr),
    STANDIN_MEMBER(services::kLenBKey, services::LenB),
    STANDIN_MEMBER(services::kDateConstructorKey, services::DateConstructor),
    STANDIN_MEMBER(services::kDateWithOffsetKey, services::DateWithOffset),
    STANDIN_MEMBER(services::kDateLocalKey, services::DateLocal),
    STANDIN_MEMBER(services::kDateTimeConstructorKey, services::DateTimeConstructor),
    STANDIN_MEMBER(services::kDateTimeFromFieldsKey, services::DateTimeFromFields),
    STANDIN_MEMBER(services::kDateTimeFromSecondsKey, services::DateTimeFromSeconds),
    STANDIN_MEMBER(services::kTimeZoneConstructorKey, services::TimeZoneConstructor),
    STANDIN_MEMBER(services::kFolderItemTrueItemKey, services::FolderItemTrueItem),
};

#undef STANDIN_MEMBER

struct Member {
    MemberName name;
    const MemberRow* row;
};

const std::vector<Member>& Members() {
    static const std::vector<Member> kParsed = [] {
        std::vector<Member> out;
        for (const MemberRow& row : kMembers) {
            Member m;
            m.row = &row;
            SplitMemberName(row.key, &m.name);  // the keys are the host's own and parse
            out.push_back(m);
        }
        return out;
    }();
    return kParsed;
}

// The function of the member `wanted` of `className`, or none (also when this host lacks it).
void* FindMember(const Host::State& s, const std::string& className, const Declaration& wanted) {
    for (const Member& m : Members())
        if (Lower(m.name.className) == Lower(className) && SameSignature(m.name.member, wanted))
            return s.HasHostMethod(className, wanted) ? m.row->function : nullptr;
    return nullptr;
}

// The names of an object's classes, its own first, ending with the host class it derives from.
std::vector<std::string> ClassNames(const Host::State& s, const Entity* e) {
    std::vector<std::string> names;
    std::string host = e->className;
    if (e->classIndex >= 0) {
        const std::vector<int> chain = s.ClassChain(e->classIndex);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) names.push_back(s.classes[static_cast<size_t>(*it)].name);
        host = s.classes[static_cast<size_t>(chain.front())].superName;
    }
    for (const HostClassDef* c = HostClassDefinition(host.c_str()); c != nullptr && names.size() < 64;
         c = HostClassDefinition(c->superName))
        names.push_back(c->name);
    return names;
}

bool ParsedDeclaration(Host::State& s, const char* service, const char* text, Declaration* out) {
    std::string declaration, why;
    if (!services::ReadName(s, service, text, &declaration)) return false;
    if (ParseDeclaration(declaration, out, &why)) return true;
    s.AddFinding(Finding::Kind::BadCall, service, "declaration does not parse: " + why);
    return false;
}

}  // namespace

bool SameSignature(const Declaration& a, const Declaration& b) {
    if (Lower(a.name) != Lower(b.name) || Lower(a.resultType) != Lower(b.resultType)) return false;
    if (a.parameters.size() != b.parameters.size()) return false;
    for (size_t i = 0; i < a.parameters.size(); ++i) {
        const Parameter& p = a.parameters[i];
        const Parameter& q = b.parameters[i];
        if (Lower(p.type) != Lower(q.type) || p.byRef != q.byRef || p.paramArray != q.paramArray ||
            p.assigns != q.assigns)
            return false;
    }
    return true;
}

std::vector<std::string> HostMemberKeys(const std::string& query) {
    std::vector<std::string> keys;
    MemberName wanted;
    if (!SplitMemberName(query, &wanted)) return keys;
    for (const Member& m : Members())
        if (Names(wanted, m.name.className, m.name.member)) keys.push_back(m.row->key);
    return keys;
}

void Host::State::NoteMemberCall(const char* key, void* instance, std::vector<Value> arguments) {
    memberCalls.push_back({key, instance, std::move(arguments), currentStep});
}

bool Host::State::HasHostMethod(const std::string& className, const Declaration& method) const {
    for (const std::string& text : options.missingMembers) {
        MemberName entry;
        if (SplitMemberName(text, &entry) && Names(entry, className, method)) return false;
    }
    return true;
}

bool Host::State::HasHostMember(const std::string& className, const std::string& member) const {
    if (options.missingMembers.empty()) return true;  // the usual host: nothing to parse
    Declaration d;
    if (!ParseDeclaration(member, &d, nullptr)) return true;
    return HasHostMethod(className, d);
}

bool Host::State::IsA(const Entity* e, const std::string& className) const {
    if (e == nullptr || (e->kind != HandleKind::Object && e->kind != HandleKind::Array)) return false;
    for (const std::string& name : ClassNames(*this, e))
        if (Lower(name) == Lower(className)) return true;
    return false;
}

namespace services {

void* REALLoadObjectMethod(void* object, const char* declaration) {
    return Guard<void*>("REALLoadObjectMethod", nullptr, [&](Host::State& s) -> void* {
        if (object == nullptr) {
            s.AddFinding(Finding::Kind::BadCall, "REALLoadObjectMethod", "object is none");
            return nullptr;
        }
        Entity* e = ObjectEntity(s, "REALLoadObjectMethod", object);
        Declaration wanted;
        if (e == nullptr || !ParsedDeclaration(s, "REALLoadObjectMethod", declaration, &wanted)) return nullptr;
        for (const std::string& className : ClassNames(s, e))
            if (void* fn = FindMember(s, className, wanted)) return fn;
        return nullptr;
    });
}

void* REALLoadGlobalMethod(const char* moduleName, const char* declaration) {
    return Guard<void*>("REALLoadGlobalMethod", nullptr, [&](Host::State& s) -> void* {
        Declaration wanted;
        if (!ParsedDeclaration(s, "REALLoadGlobalMethod", declaration, &wanted)) return nullptr;
        if (moduleName != nullptr) return nullptr;  // the host offers no module methods
        return FindMember(s, "", wanted);
    });
}

void* pluginObjectType(const char* className) {
    return Guard<void*>("pluginObjectType", nullptr, [&](Host::State& s) -> void* {
        std::string name;
        if (!ReadName(s, "pluginObjectType", className, &name)) return nullptr;
        const int registered = s.ClassIndex(name);
        if (registered >= 0) return const_cast<void*>(s.classes[static_cast<size_t>(registered)].record);
        return const_cast<HostClassDef*>(s.FindHostClass(name));
    });
}

bool RuntimeObjectIsa(void* object, void* classRef) {
    return Guard<bool>("RuntimeObjectIsa", false, [&](Host::State& s) -> bool {
        if (object == nullptr || classRef == nullptr) return false;
        Entity* e = ObjectEntity(s, "RuntimeObjectIsa", object);
        if (e == nullptr) return false;
        for (const HostClassDef& c : HostClasses())
            if (&c == classRef) return s.IsA(e, c.name);
        for (const ClassModel& c : s.classes)
            if (!c.extension && c.record == classRef) return s.IsA(e, c.name);
        s.AddFinding(Finding::Kind::BadCall, "RuntimeObjectIsa", "given a class reference the host never gave out");
        return false;
    });
}

int64_t LenB(void* string) {
    return Guard<int64_t>(kLenBKey, 0, [&](Host::State& s) -> int64_t {
        // the call is noted with the string's handle: the count is asked of
        // long strings, often, and their text would cost more than the count
        Value argument = Value::String("");
        argument.handle = string;
        s.NoteMemberCall(kLenBKey, nullptr, {argument});
        if (string == nullptr) return 0;
        Entity* e = StringEntity(s, kLenBKey, string);
        if (e == nullptr) return 0;
        if (s.options.lenBAnswer.has_value()) return *s.options.lenBAnswer;
        const auto count = static_cast<int64_t>(e->bytes.size());
        return s.options.lenBNegative ? -(count + 1) : count;
    });
}

}  // namespace services
}  // namespace standin
