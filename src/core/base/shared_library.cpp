#include "base/shared_library.h"

#include <dlfcn.h>

#include <cassert>
#include <cstddef>
#include <string>

#include "base/errors.h"

namespace velbrin::platform {

namespace {

[[noreturn]] void Unavailable(const std::string& what) {
    throw EOutOfResources(msg::kOutOfResources, what);
}

// What the last dlopen or dlsym of this thread went wrong on.
std::string LoaderError() {
    // glibc keeps dlerror's text per thread.
    const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe): per thread in glibc
    return why != nullptr ? why : "unknown reason";
}

}  // namespace

void LoadFunctions(const char* soname, std::initializer_list<const char*> names,
                   std::span<void*> functions) {
    assert(names.size() == functions.size());
    // Never closed: the functions stay in use until the process ends. Another opening of the
    // same library finds the copy already loaded.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        Unavailable(std::string(soname) + " cannot be loaded: " + LoaderError());
    size_t i = 0;
    for (const char* name : names) {
        void* address = ::dlsym(library, name);
        if (address == nullptr) Unavailable(std::string(soname) + ": " + LoaderError());
        functions[i++] = address;
    }
}

}  // namespace velbrin::platform
