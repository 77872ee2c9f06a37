// class_members.cpp - the members of the animation classes that are not neutral.
#include "classes/class_members.h"

#include <cstring>

#include "errors/host_exceptions.h"
#include "values/arrays.h"

namespace vrx {
namespace {

constexpr const char* kConstructorTwice = "Constructor called too often. Object is already initialized.";

}  // namespace

void* ClassInstanceData(HostObject instance) noexcept {
    // The host never calls a member without an instance; refusing none (as
    // InstanceData does) keeps a stray call from reading at address 48.
    return InstanceData<unsigned char>(instance);
}

void ClassRaiseUnsupported(const char* text) noexcept {
    RaiseHostExceptionText(kUnsupportedOperationException, text);
}

int64_t ClassZeroResult() noexcept { return 0; }

int64_t ClassHandle(HostObject instance) noexcept {
    const void* data = ClassInstanceData(instance);
    if (data == nullptr) return 0;
    int64_t handle = 0;
    std::memcpy(&handle, data, sizeof handle);  // the host's data need not be 8-aligned
    return handle;
}

void ConstructorCheck(HostObject instance) noexcept {
    if (ClassHandle(instance) != 0) {
        RaiseHostExceptionText(kUnsupportedOperationException, kConstructorTwice);
        return;
    }
}

void ClassInstanceCreated(HostObject /*instance*/) noexcept {}

void ClassInstanceDestroyed(HostObject /*instance*/) noexcept {}

HostArray LayerSublayers(HostObject /*instance*/) noexcept {
    return NewArray(ArrayElementType::kObject, -1);
}

}  // namespace vrx
