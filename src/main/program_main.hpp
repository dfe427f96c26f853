#pragma once
// The process entry: the "mcp" mode or the desktop application.
namespace vistrel {

// The first argument after the program name, compared byte for byte with "mcp", chooses the
// stdio MCP relay (then the process ends with status 0); anything else runs the desktop
// application, which never returns.
[[noreturn]] void program_main(int argc, char** argv);

}  // namespace vistrel
