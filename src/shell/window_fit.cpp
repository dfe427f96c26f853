/*
 * Shrinks and centers a window that is too large for its monitor. fit_window asks the target for
 * metrics, and fitted_size decides whether it needs resizing and to what logical size. Only then
 * is the window unmaximized, resized and centered.
 */
#include "shell/window_fit.hpp"

#include <algorithm>

namespace vistrel::shell {

// Too large means wider than 90% or taller than 92% of the monitor. For 1920x1080 at scale 1.5 the
// logical area is 1280x720, which gives max(1088, 960) = 1088 wide and max(612, 600) = 612 high.
std::optional<std::pair<double, double>> fitted_size(const MonitorMetrics& m) {
    bool too_large = m.outer_width > 0.9 * m.monitor_width || m.outer_height > 0.92 * m.monitor_height;
    if (!too_large || m.scale <= 0) return std::nullopt;
    double wl = m.monitor_width / m.scale;
    double hl = m.monitor_height / m.scale;
    double width = std::max(std::min(0.85 * wl, 1280.0), std::min(wl, 960.0));
    double height = std::max(std::min(0.85 * hl, 820.0), std::min(hl, 600.0));
    return std::pair{width, height};
}

void fit_window(FitTarget& window) {
    auto metrics = window.metrics();
    if (!metrics) return;
    auto size = fitted_size(*metrics);
    if (!size) return;
    window.unmaximize();
    window.set_logical_size(size->first, size->second);
    window.center();
}

}  // namespace vistrel::shell
