// The tools offered to AI tools. Titles, descriptions and schemas are what the AI tool reads
// to decide what to call, so their wording and member order are part of the product. Each tool
// is declared once, in the web interface, which reads a call's arguments by the same
// declaration and writes the catalogue that is embedded here.
#include <cstdlib>

#include "context/mcp_tools.hpp"
#include "mcp/protocol.hpp"

namespace vistrel::mcp {

Json build_tool_list() {
    static const Json catalogue = [] {
        auto parsed = parse_json(context::mcp_tools_json);
        // The build embeds a file that a test reads; it cannot be unreadable in a program that ran its tests.
        if (!parsed || !parsed->is_array()) std::abort();
        return std::move(*parsed);
    }();
    return catalogue;
}

}  // namespace vistrel::mcp
