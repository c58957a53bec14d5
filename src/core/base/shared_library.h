#pragma once
// Decoder libraries opened the first time a reader needs them. libheif and libjxl set their
// decoders up as they are loaded (a few milliseconds at every start of a program that links
// them), which a scan that reads no HEIF, AVIF or JPEG XL file should not pay for.

#include <array>
#include <initializer_list>
#include <span>

namespace velbrin::platform {

// Opens the shared library `soname`, unless this process has it already, and keeps it open;
// writes the address of each function in `names` to the same place in `functions`. Raises
// EOutOfResources ("Out of system resources"), with the system's words as its detail, when the
// library or one of the functions cannot be had: that says nothing about any file, so a verdict
// of it is not kept. Thread-safe.
void LoadFunctions(const char* soname, std::initializer_list<const char*> names,
                   std::span<void*> functions);

// A function's address from LoadFunctions, as the function's own pointer type.
template <typename Function>
Function AsFunction(void* address) {
    // POSIX guarantees that dlsym's object pointers convert to function pointers.
    return reinterpret_cast<Function>(address);
}

}  // namespace velbrin::platform

// Defines `Struct`, whose members are the functions that FUNCTIONS lists as X(name) X(name) ...,
// each under its own name and type, and `const Struct& Getter()`, which loads them all from
// `soname` the first time it is called (thread-safe; a library that would not load, raising
// EOutOfResources, is tried again at the next call). The names are C functions of the library's
// headers, declared but never linked.
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are names
#define VELBRIN_LOADED_FUNCTIONS(Struct, Getter, soname, FUNCTIONS)                      \
    struct Struct {                                                                      \
        FUNCTIONS(VELBRIN_LOADED_MEMBER)                                                 \
    };                                                                                   \
    const Struct& Getter() {                                                             \
        static const Struct functions = [] {                                             \
            std::array<void*, 0 FUNCTIONS(VELBRIN_LOADED_COUNT)> addresses{};            \
            ::velbrin::platform::LoadFunctions(soname, {FUNCTIONS(VELBRIN_LOADED_NAME)}, \
                                               addresses);                               \
            Struct loaded;                                                               \
            void* const* at = addresses.data();                                          \
            FUNCTIONS(VELBRIN_LOADED_TAKE)                                               \
            return loaded;                                                               \
        }();                                                                             \
        return functions;                                                                \
    }
#define VELBRIN_LOADED_MEMBER(name) decltype(&::name) name = nullptr;
#define VELBRIN_LOADED_COUNT(name) +1
#define VELBRIN_LOADED_NAME(name) #name,
#define VELBRIN_LOADED_TAKE(name) \
    loaded.name = ::velbrin::platform::AsFunction<decltype(&::name)>(*at++);
// NOLINTEND(bugprone-macro-parentheses)
