// loader.cpp - loading a plugin from its library file, fresh for every run.
//
// The plugin keeps process-wide state (cached service addresses, the host
// version), and loading the same file twice gives back the same module. So
// each load copies the file to a new temporary name and loads that copy; the
// copy is unloaded and deleted when the LoadedPlugin goes away.
#include <atomic>
#include <fstream>

#include "host_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace standin {
namespace {

std::atomic<unsigned> gSerial{0};

#ifdef _WIN32
// Paths are UTF-8 in the host's API and wide for Windows.
std::wstring Wide(const std::string& s) {
    std::wstring w(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0)), L'\0');
    if (!w.empty()) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], static_cast<int>(w.size()));
    if (!w.empty()) w.pop_back();
    return w;
}
#endif

bool CopyFileBytes(const std::string& from, const std::string& to, std::string* error) {
#ifdef _WIN32
    if (CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE) == 0) {
        *error = "cannot copy " + from + " to " + to;
        return false;
    }
    return true;
#else
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        *error = "cannot open " + from;
        return false;
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = "cannot create " + to;
        return false;
    }
    out << in.rdbuf();
    out.close();
    if (!out) {
        *error = "cannot write " + to;
        return false;
    }
    return true;
#endif
}

std::string TempCopyName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const unsigned serial = gSerial.fetch_add(1);
#ifdef _WIN32
    char dir[MAX_PATH + 1] = {};
    if (GetTempPathA(MAX_PATH, dir) == 0) dir[0] = '\0';
    return std::string(dir) + "standin-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial) + "-" +
           base;
#else
    const char* tmp = getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return dir + "/standin-" + std::to_string(getpid()) + "-" + std::to_string(serial) + "-" + base;
#endif
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
    DeleteFileW(Wide(path).c_str());
#else
    unlink(path.c_str());
#endif
}

}  // namespace

std::unique_ptr<LoadedPlugin> LoadedPlugin::Load(const std::string& path, std::string* error) {
    std::string ignored;
    std::string& err = error != nullptr ? *error : ignored;
    std::unique_ptr<LoadedPlugin> plugin(new LoadedPlugin);
    plugin->copyPath_ = TempCopyName(path);
    if (!CopyFileBytes(path, plugin->copyPath_, &err)) {
        RemoveFile(plugin->copyPath_);
        plugin->copyPath_.clear();
        return nullptr;
    }
#ifdef _WIN32
    HMODULE module = LoadLibraryW(Wide(plugin->copyPath_).c_str());
    if (module == nullptr) {
        err = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;  // the destructor deletes the copy
    }
    plugin->library_ = module;
    plugin->entry_ = reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain"));
#else
    void* module = dlopen(plugin->copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        err = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    plugin->library_ = module;
    plugin->entry_ = dlsym(module, "REALPluginMain");
#endif
    if (plugin->entry_ == nullptr) {
        err = path + " has no REALPluginMain: it is not a plugin library";
        return nullptr;
    }
    return plugin;
}

LoadedPlugin::~LoadedPlugin() {
    if (library_ != nullptr) {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(library_));
#else
        dlclose(library_);
#endif
    }
    if (!copyPath_.empty()) RemoveFile(copyPath_);
}

void LoadedPlugin::RunMain(Host& host) { host.RunEntry(reinterpret_cast<PluginMainFn>(entry_)); }

}  // namespace standin
