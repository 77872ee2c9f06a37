// exercise.cpp - the walk over a plugin's registered surface.
#include "standin_exercise.h"

#include <cctype>

namespace standin {
namespace {

// Calls the members a plugin registered and records the outcome of the steps as ExerciseCall
// lines. Run goes through the registrations and sends classes, extensions and modules to a method
// of their own, which sets group_ for the lines that follow. These methods build arguments with
// NeutralArgs, call through the host and hand the result to Record, which turns it into text and
// releases a returned object. Instances made on the way, as targets or as extended controls, are
// released by the method that had them made.
std::vector<Value> NeutralArgs(Host& host, const MethodModel& m, std::vector<Value>* made) {
    std::vector<Value> args;
    for (const Parameter& p : m.declaration.parameters) {
        if (p.extends) {
            // an extended control gets a fresh instance of its class
            Value target = host.NewInstance(p.type);
            // Goes into both lists: args carries it into the call, and `made` tells the caller
            // what to release afterwards.
            made->push_back(target);
            args.push_back(target);
        } else {
            args.push_back(Host::NeutralValue(p.type));
        }
    }
    return args;
}

// Without a parsed name the whole declaration text is used, so the recorded line still tells which
// member it was.
std::string MemberName(const MethodModel& m) {
    return m.declaration.name.empty() ? m.declarationText : m.declaration.name;
}

// The name is lowered first, so "Constructor" and "CONSTRUCTOR" both match.
bool IsConstructor(const MethodModel& m) {
    std::string name = m.declaration.name;
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name == "constructor";
}

// Walks the registered surface, one group of calls per class, extension and module.
class Exerciser {
public:
    Exerciser(Host& host, std::vector<ExerciseCall>* calls) : host_(host), calls_(calls) {}

    void Run() {
        // in registration order, as a host program would meet them
        for (const Registration& r : host_.Registrations()) {
            // An entry is skipped only when it is both unreadable and nameless; an unreadable one
            // with a name is still walked.
            if (!r.readable && r.name.empty()) continue;
            switch (r.kind) {
                // index counts within the list for the kind: classes and extensions share
                // Classes(), while modules have their own.
                case Registration::Kind::Class: Class(host_.Classes()[r.index]); break;
                case Registration::Kind::ClassExtension: Extension(host_.Classes()[r.index]); break;
                case Registration::Kind::Module: Module(host_.Modules()[r.index]); break;
                default: break;
            }
        }
    }

private:
    void Record(const std::string& what, CallResult r) {
        ExerciseCall line{group_, what, std::move(r), ""};
        // The text must be made before the release, because ShowValue asks the host about the
        // handle and the object may be gone afterwards. For the same reason, read `shown` later on
        // and not the handle kept in the result.
        line.shown = ShowValue(host_, line.result.result);
        // shown; the host is done with what the member returned
        if (line.result.result.kind == Value::Kind::Object) host_.Release(line.result.result);
        calls_->push_back(std::move(line));
    }

    CallResult Call(const Value& instance, const MethodModel& m) {
        std::vector<Value> made;
        // The arguments are built, and `made` filled, before CallMethod starts, so the extended
        // instances last through the call and are released after it.
        CallResult r = host_.CallMethod(instance, m, NeutralArgs(host_, m, &made));
        for (const auto& v : made) host_.Release(v);
        return r;
    }

    void Extension(const ClassModel& c) {
        group_ = "extension of " + c.name;
        // One target serves all the methods, so a later call meets the state that earlier ones
        // left.
        Value target = host_.NewInstance(c.name);
        if (target.kind == Value::Kind::Nil) {
            CallResult none;
            none.error = "this host has no class " + c.name;
            Record("new " + c.name, none);
            return;
        }
        for (const MethodModel& m : c.methods) {
            std::vector<Value> made;
            std::vector<Value> args = NeutralArgs(host_, m, &made);
            Record(MemberName(m), host_.CallExtensionMethod(target, c, m, args));
            for (const auto& v : made) host_.Release(v);
        }
        host_.Release(target);
    }

    void Class(const ClassModel& c) {
        group_ = "class " + c.name;
        // Marks taken before the creation, so that just what it adds is copied: with 7 log lines
        // before and 9 after, entries 7 and 8 go into `created`. This relies on neither list
        // shrinking in between.
        const size_t lines = host_.DebugLog().size(), raised = host_.Exceptions().size();
        Value instance = host_.NewInstance(c.name);
        CallResult created;
        created.called = instance.kind != Value::Kind::Nil;
        created.hasResult = true;
        if (!created.called) created.error = "no instance could be created";
        for (size_t i = lines; i < host_.DebugLog().size(); ++i) created.debugLines.push_back(host_.DebugLog()[i].text);
        for (size_t i = raised; i < host_.Exceptions().size(); ++i) created.exceptions.push_back(host_.Exceptions()[i]);
        // Pushed directly and not through Record, which would release the object in the result;
        // the instance is needed until the end of this method.
        calls_->push_back({group_, "new", created, ShowValue(host_, instance)});
        if (!created.called) return;

        // the instance's own members first, then those it inherits, named by their class
        const std::vector<const ClassModel*> chain = host_.ClassChain(c.name);
        // The chain holds the instance's own class last, so the walk runs backwards.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const ClassModel& k = **it;
            // Compares addresses and not names, so `c` must be the very ClassModel that the chain
            // points to for its members to go without a prefix.
            const std::string prefix = &k == &c ? "" : k.name + ".";
            for (const PropertyModel& p : k.properties) {
                // Read before and after the write, so the lines show the value found and whether
                // the neutral one took hold. A read-only property stops after the first reading.
                Record(prefix + p.name + " get", host_.GetProperty(instance, p.name));
                if (!p.Writable()) continue;
                const Value neutral = Host::NeutralValue(p.type);
                Record(prefix + p.name + " set " + neutral.ToString(), host_.SetProperty(instance, p.name, neutral));
                Record(prefix + p.name + " get", host_.GetProperty(instance, p.name));
            }
            // Constructors are left to ConstructorCheck, which looks for one without parameters;
            // the walk makes no direct call to one that has parameters.
            for (const MethodModel& m : k.methods)
                if (!IsConstructor(m)) Record(prefix + MemberName(m), Call(instance, m));
        }
        for (const PropertyModel& p : c.sharedProperties) {
            Record(p.name + " get (shared)", host_.GetSharedProperty(c, p.name));
            if (!p.Writable()) continue;
            Record(p.name + " set (shared)", host_.SetSharedProperty(c, p.name, Host::NeutralValue(p.type)));
            Record(p.name + " get (shared)", host_.GetSharedProperty(c, p.name));
        }
        for (const MethodModel& m : c.sharedMethods) {
            std::vector<Value> made;
            std::vector<Value> args = NeutralArgs(host_, m, &made);
            Record(MemberName(m) + " (shared)", host_.CallSharedMethod(c, m, args));
            for (const auto& v : made) host_.Release(v);
        }
        // Comes after the member walk, so the lines above show the instance before the constructor
        // is called on it directly.
        ConstructorCheck(chain, instance);
        host_.Release(instance);
    }

    // "Constructor" on the instance with Handle 0, then with Handle 5 set as a
    // host program sets it, through the standard accessor; Handle goes back to 0.
    void ConstructorCheck(const std::vector<const ClassModel*>& chain, const Value& instance) {
        const MethodModel* constructor = nullptr;
        // Searches from the instance's own class towards its bases and stops at the first class
        // with a parameterless constructor, so an inherited one is used only when no nearer class
        // has its own.
        for (auto it = chain.rbegin(); it != chain.rend() && constructor == nullptr; ++it)
            for (const MethodModel& m : (*it)->methods)
                if (IsConstructor(m) && m.declaration.parameters.empty()) constructor = &m;
        if (constructor == nullptr) return;
        const PropertyModel* handle = chain.empty() ? nullptr : host_.FindInstanceProperty(chain.back()->name, "Handle");
        if (handle == nullptr || !handle->Writable()) {
            Record("Constructor", Call(instance, *constructor));
            return;
        }
        Record("Constructor (Handle 0)", Call(instance, *constructor));
        Record("Handle set 5", host_.SetProperty(instance, "Handle", Value::Integer(5)));
        Record("Handle get", host_.GetProperty(instance, "Handle"));
        Record("Constructor (Handle 5)", Call(instance, *constructor));
        // Class releases the instance right after this, so it goes with Handle asked back to 0 and
        // not with the made-up 5.
        Record("Handle set 0", host_.SetProperty(instance, "Handle", Value::Integer(0)));
    }

    void Module(const ModuleModel& m) {
        group_ = "module " + m.name;
        // Methods come before properties here, the reverse of Class, so they run before this walk
        // has written to the module's properties.
        for (const MethodModel& x : m.methods) {
            std::vector<Value> made;
            std::vector<Value> args = NeutralArgs(host_, x, &made);
            Record(MemberName(x), host_.CallModuleMethod(m, x, args));
            for (const auto& v : made) host_.Release(v);
        }
        for (const PropertyModel& p : m.properties) {
            // The match is exact, case included. The last write asks for false, so that debugging
            // is not left on for the registrations that follow.
            if (p.name == "Debugging") {
                // the switch: on, read back, off, read back
                Record("Debugging set true", host_.SetModuleProperty(m, p.name, Value::Bool(true)));
                Record("Debugging get", host_.GetModuleProperty(m, p.name));
                Record("Debugging set false", host_.SetModuleProperty(m, p.name, Value::Bool(false)));
                Record("Debugging get", host_.GetModuleProperty(m, p.name));
                continue;
            }
            Record(p.name + " get", host_.GetModuleProperty(m, p.name));
            if (!p.Writable()) continue;
            const Value neutral = Host::NeutralValue(p.type);
            Record(p.name + " set " + neutral.ToString(), host_.SetModuleProperty(m, p.name, neutral));
            Record(p.name + " get", host_.GetModuleProperty(m, p.name));
        }
    }

    Host& host_;
    std::vector<ExerciseCall>* calls_;
    std::string group_;
};


}  // namespace

// A value as a person reads it: objects by their class, arrays by their shape, not their address.
std::string ShowValue(const Host& host, const Value& v) {
    if (v.kind != Value::Kind::Object) return v.ToString();
    ArrayInfo array;
    // Arrays are of Kind::Object too, so this test has to come before the class name. One
    // dimension and an upper bound of 9 end the text with "1 dimension, upper bound 9".
    if (host.InspectArray(v.handle, &array))
        return "array of element type " + std::to_string(array.elementType) + ", " + std::to_string(array.dimensions) +
               (array.dimensions == 1 ? " dimension" : " dimensions") + ", upper bound " + std::to_string(array.upperBound);
    const std::string cls = host.ClassNameOf(v.handle);
    return cls.empty() ? "object (unknown to the host)" : cls + " object";
}


// The lines come back in the order of the calls, and the list is empty when nothing was
// registered.
std::vector<ExerciseCall> ExerciseRegisteredSurface(Host& host) {
    std::vector<ExerciseCall> calls;
    Exerciser(host, &calls).Run();
    return calls;
}

}  // namespace standin
