#include <csignal>

#include "main/program_main.hpp"

int main(int argc, char** argv) {
    // Writes to a closed pipe or socket must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    vistrel::program_main(argc, argv);
}
