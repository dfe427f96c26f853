#pragma once
// Every event the native side sends to the page. Each name is a constant of the area that
// sends it; this list only gathers them, for the command contract the web interface is
// checked against.
#include <span>
#include <string_view>

namespace vistrel::cmd {

// In no particular order; each name once.
std::span<const std::string_view> page_events();

}  // namespace vistrel::cmd
