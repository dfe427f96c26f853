#pragma once
// Keeping the main window inside its monitor: a window larger than 90 % of the monitor's width
// or 92 % of its height is brought back to a comfortable size and centred.
#include <optional>
#include <utility>

namespace vistrel::shell {

struct MonitorMetrics {
    double monitor_width = 0, monitor_height = 0;  // physical pixels
    double scale = 1;
    double outer_width = 0, outer_height = 0;  // the window with its frame, physical pixels
};

// The new logical size, or nothing when the window fits.
std::optional<std::pair<double, double>> fitted_size(const MonitorMetrics& m);

// What the fit needs of a window.
class FitTarget {
  public:
    virtual ~FitTarget() = default;
    virtual std::optional<MonitorMetrics> metrics() = 0;  // nothing without a current monitor
    virtual void unmaximize() = 0;
    virtual void set_logical_size(double width, double height) = 0;
    virtual void center() = 0;
};

// Unmaximize, resize, centre, in that order, when the window is too large.
void fit_window(FitTarget& window);

}  // namespace vistrel::shell
