// Writes the command contract (app/contract.hpp) to the file named by the only argument,
// creating its folder. The file is replaced whole, so a reader never sees half of it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/contract.hpp"
#include "common/json.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <contract file>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path target = argv[1];
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    // A name of its own: the build and a test run may write the file at the same time.
    const std::filesystem::path temporary = target.string() + "." + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << vistrel::to_json_pretty(vistrel::cmd::command_contract()) << '\n';
        if (!out.flush()) {
            std::fprintf(stderr, "could not write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::fprintf(stderr, "could not write %s: %s\n", target.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
