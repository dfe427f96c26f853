// Real GTK windows and dialogs on a virtual 1920 x 1080 display.
#include <gtest/gtest.h>

#include <filesystem>

#include "probe_process.hpp"
#include "support/temp_dir.hpp"

namespace vistrel::shell {
namespace {

using testing::ProbeProcess;

const std::string probe_program = VISTREL_SHELL_PROBE;

// On the 1920 x 1080 display, a window too wide (1800) or too tall (1000) becomes 1280x820 and is
// centred at ((1920 - 1280) / 2, (1080 - 820) / 2) = (320, 130); the other two keep their size.
TEST(WindowFitOnDisplay, ResizesAndCentresOnlyTooLargeWindows) {
    struct Case {
        int w, h;
        std::string after;
    };
    const Case cases[] = {
        {1800, 900, "size 1280x820 at 320,130"},
        {1000, 1000, "size 1280x820 at 320,130"},
        {1700, 990, "size 1700x990"},
        {1280, 820, "size 1280x820"},
    };
    for (const auto& c : cases) {
        ProbeProcess probe({probe_program, "fit", std::to_string(c.w), std::to_string(c.h)});
        auto line = probe.wait_for("size ", true);
        ASSERT_TRUE(line) << c.w << "x" << c.h;
        // Only the start of the line is compared, so anything after the expected part does not
        // matter.
        EXPECT_EQ(line->substr(0, c.after.size()), c.after) << c.w << "x" << c.h;
    }
}

TEST(SaveDialogOnDisplay, SuggestsTheNameWithItsFilterAndGivesThePath) {
    std::string folder = vistrel::testing::make_temp_dir("vistrel-save");
    ProbeProcess probe({probe_program, "save", folder, "report.csv"});
    // The probe reports the name and filter the dialog offered, then the path chosen in the given
    // folder.
    EXPECT_EQ(probe.wait_for("suggested ", true), "suggested report.csv filter csv");
    EXPECT_EQ(probe.wait_for("chosen ", true), "chosen " + folder + "/report.csv");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vistrel::shell
