// exceptions.cpp - exceptions raised in the running program, and the handler that catches them.
//
// An exception is raised by the plugin ("RuntimeRaiseException") or by a host
// member (a MemoryBlock constructor told to fail). Control always comes back
// to the raiser. Where the exception goes:
//   - outside any handler it is recorded with the step that runs, and the
//     result of the host's call into the plugin carries it (Exceptions());
//   - under "PluginCallFunctionWithExceptionHandler" the innermost handler
//     catches it: it never reaches the outer call's result, and the service
//     hands the object back to its caller with one reference. A handler keeps
//     the first exception raised under it; later ones are caught and dropped.
// Every caught exception is listed in CaughtExceptions().
#include "services.h"

namespace standin {

namespace {

RaisedException Describe(Host::State& s, const Entity* e) {
    RaisedException raised;
    raised.className = e->className;
    raised.step = s.currentStep;
    auto message = e->props.find("Message");
    if (message != e->props.end() && message->second.handle != nullptr) {
        if (const Entity* m = s.Find(message->second.handle))
            if (!ConvertText(m->bytes, m->encoding, kEncodingUTF8, &raised.message)) raised.message = m->bytes;
    }
    auto number = e->props.find("ErrorNumber");
    if (number != e->props.end()) raised.errorNumber = number->second.integer;
    return raised;
}

}  // namespace

void Host::State::Raise(Entity* e) {
    const RaisedException raised = Describe(*this, e);
    if (handlers.empty()) {
        exceptions.push_back(raised);
        return;
    }
    caughtExceptions.push_back(raised);
    ExceptionHandlerFrame& frame = handlers.back();
    if (frame.caught != nullptr) return;
    HostRetain(e);  // the handler keeps it until it hands it back
    frame.caught = e->handle;
}

void Host::State::RaiseHostException(const std::string& className, const std::string& message) {
    Entity* e = NewObject(className);
    if (e == nullptr) e = NewObject("RuntimeException");
    if (e == nullptr) return;  // a host without exception classes raises nothing
    HostRetain(e);
    Entity* text = NewString(message, kEncodingUTF8);
    HostRetain(text);  // the property's reference
    e->props["Message"] = Value::String(message);
    e->props["Message"].handle = text->handle;
    e->props["ErrorNumber"] = Value::Integer(0);
    Raise(e);
    HostRelease(e);
}

namespace services {

void RuntimeRaiseException(void* exception) {
    GuardVoid("RuntimeRaiseException", [&](Host::State& s) {
        if (exception == nullptr) {
            s.AddFinding(Finding::Kind::BadCall, "RuntimeRaiseException", "raised none");
            return;
        }
        Entity* e = ObjectEntity(s, "RuntimeRaiseException", exception);
        if (e == nullptr) return;
        if (!s.IsExceptionObject(e))
            s.AddFinding(Finding::Kind::BadCall, "RuntimeRaiseException", "raised " + e->Describe() + ", not an exception");
        s.Raise(e);
    });
}

void* PluginCallFunctionWithExceptionHandler(void (*function)(void*), void* argument) {
    return Guard<void*>("PluginCallFunctionWithExceptionHandler", nullptr, [&](Host::State& s) -> void* {
        if (function == nullptr) {
            s.AddFinding(Finding::Kind::BadCall, "PluginCallFunctionWithExceptionHandler", "function is none");
            return nullptr;
        }
        s.handlers.push_back(ExceptionHandlerFrame());
        try {
            function(argument);
        } catch (...) {
            // the plugin let a C++ exception out: not a host exception, and a fault of its own
            s.AddFinding(Finding::Kind::BadCall, "PluginCallFunctionWithExceptionHandler",
                         "a C++ exception left the function");
        }
        const ExceptionHandlerFrame frame = s.handlers.back();
        s.handlers.pop_back();
        Entity* caught = s.Find(frame.caught);
        if (caught == nullptr) return nullptr;
        // the handler's reference becomes the caller's
        s.GivePlugin(caught);
        s.HostRelease(caught);
        return caught->handle;
    });
}

}  // namespace services
}  // namespace standin
