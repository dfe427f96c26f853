// The one symbol the desktop library exports: the program's entry loads the library and calls it.
#include <string>
#include <vector>

#include "app/app.hpp"
#include "main/build_hooks.hpp"

extern "C" __attribute__((visibility("default"))) int vistrel_desktop_main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    vistrel::run(args, vistrel::install_build_hooks());
}
