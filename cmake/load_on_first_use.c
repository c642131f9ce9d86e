// The other half of the stubs that cmake/LoadOnFirstUse.cmake generates: the
// first call of a library's function opens the library and looks the function
// up; the stub's slot then leads straight to it.
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Laid out by the generated stubs.
struct zelto_lazy_library {
    const char* soname;
    const char* names;       // the functions' names, each ending in a zero byte
    const uint32_t* offsets; // where each name starts in `names`
    void** slots;            // what each stub jumps to
    void* handle;
};

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

// Called by a stub's first call, with the caller's arguments saved aside.
void* zelto_lazy_resolve(struct zelto_lazy_library* library, uint64_t index) {
    pthread_mutex_lock(&gLock);
    // Loaded as if linked: in the global scope, functions bound on their first call.
    if (!library->handle) library->handle = dlopen(library->soname, RTLD_LAZY | RTLD_GLOBAL);
    const char* name = library->names + library->offsets[index];
    void* function = library->handle ? dlsym(library->handle, name) : NULL;
    if (!function) {
        // The same end as a library missing at start, only later.
        const char* error = dlerror();
        fprintf(stderr, "zelto: cannot load %s from %s: %s\n", name, library->soname, error ? error : "not found");
        fflush(stderr);
        abort();
    }
    __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&gLock);
    return function;
}
