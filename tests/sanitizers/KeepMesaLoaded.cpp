// Preloaded into sanitized test processes. Mesa unloads its driver when the
// last display closes; pointers held only in the driver's own data then
// vanish with it and LeakSanitizer reports the memory they held as leaked.
// Keeping the driver mapped lets it see those pointers.
#include <dlfcn.h>

namespace {

const bool kept = [] {
    if (!dlsym(RTLD_DEFAULT, "__asan_init"))
        return false; // only sanitized processes need it
    return dlopen(MESA_DRIVER, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
}();

} // namespace
