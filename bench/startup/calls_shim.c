// A preloaded shim that notes when a start reaches a few library calls: the single-instance
// decision's bus connection, the keyring read's first and last steps, the application's run
// and the first window. Each is one line in the file named by VISTREL_CALLS_FILE:
//   <epoch ms> <process id> <thread id> <what>
// The libraries are looked up as loaded: the program loads them with its desktop part, late,
// and not where a preloaded library's own references would find them (see marks_shim.c).
//
//   cc -O2 -shared -fPIC -o calls_shim.so calls_shim.c
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

typedef void* Ptr;

static void note(const char* what) {
    const char* path = getenv("VISTREL_CALLS_FILE");
    if (!path) return;
    struct timeval tv;
    gettimeofday(&tv, NULL);
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%.1f %d %ld %s\n", tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0, getpid(), (long)syscall(SYS_gettid),
            what);
    fclose(f);
}

static void* real(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle ? dlsym(handle, name) : NULL;
}

#define GIO "libgio-2.0.so.0"
#define SECRET "libsecret-1.so.0"
#define GTK "libgtk-3.so.0"

Ptr g_dbus_connection_new_for_address_sync(const char* address, int flags, Ptr observer, Ptr cancellable,
                                           Ptr error) {
    static Ptr (*next)(const char*, int, Ptr, Ptr, Ptr);
    if (!next) next = real(GIO, "g_dbus_connection_new_for_address_sync");
    note("a private bus connection (the first is the single-instance decision's)");
    return next(address, flags, observer, cancellable, error);
}

Ptr secret_service_get_sync(int flags, Ptr cancellable, Ptr error) {
    static Ptr (*next)(int, Ptr, Ptr);
    if (!next) next = real(SECRET, "secret_service_get_sync");
    note("keyring read begins");
    return next(flags, cancellable, error);
}

Ptr secret_service_search_sync(Ptr service, Ptr schema, Ptr attributes, int flags, Ptr cancellable, Ptr error) {
    static Ptr (*next)(Ptr, Ptr, Ptr, int, Ptr, Ptr);
    if (!next) next = real(SECRET, "secret_service_search_sync");
    Ptr found = next(service, schema, attributes, flags, cancellable, error);
    note("keyring search answered");
    return found;
}

int g_application_run(Ptr application, int argc, char** argv) {
    static int (*next)(Ptr, int, char**);
    if (!next) next = real(GIO, "g_application_run");
    note("g_application_run");
    return next(application, argc, argv);
}

Ptr gtk_application_window_new(Ptr application) {
    static Ptr (*next)(Ptr);
    if (!next) next = real(GTK, "gtk_application_window_new");
    note("the main window made");
    return next(application);
}
