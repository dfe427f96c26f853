#include "main/program_main.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/os.hpp"
#include "mcp/relay.hpp"

// The desktop part is a shared library carried inside this file (see desktop_blob.S), so the
// "mcp" mode never loads GTK or WebKit and the program stays one file that can be replaced whole.
extern "C" const unsigned char vistrel_desktop_blob_start[];
extern "C" const unsigned char vistrel_desktop_blob_end[];

namespace vistrel {
namespace {

[[noreturn]] void fail(const std::string& detail) {
    std::fprintf(stderr, "error while building Merovant Vistrel: %s\n", detail.c_str());
    std::exit(101);
}

[[noreturn]] void run_desktop(int argc, char** argv) {
    const std::size_t size = static_cast<std::size_t>(vistrel_desktop_blob_end - vistrel_desktop_blob_start);
    auto created = os::call([] { return memfd_create("merovant-vistrel-desktop", MFD_CLOEXEC); });
    if (!created) fail("memfd_create: " + created.error().text());
    os::Fd fd(*created);
    if (auto written = os::write_all(
            fd.get(), std::string_view(reinterpret_cast<const char*>(vistrel_desktop_blob_start), size));
        !written)
        fail("writing the desktop library: " + written.error().text());
    // The name the library is loaded under is the one a debugger opens to read its symbols. A
    // "/proc/self" name would be the debugger's own descriptor there (at worst a pipe it then
    // waits on forever), so the name carries our process id, and the descriptor stays open as
    // long as the process so that the name keeps working. It closes on exec like any other.
    std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd.get());
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) fail(std::string("loading the desktop library: ") + dlerror());
    (void)fd.release();
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "vistrel_desktop_main"));
    if (!entry) fail("the desktop library has no entry point");
    std::exit(entry(argc, argv));
}

}  // namespace

void program_main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "mcp") {
        mcp::run_relay();
        std::fflush(stdout);
        std::exit(0);
    }
    run_desktop(argc, argv);
}

}  // namespace vistrel
