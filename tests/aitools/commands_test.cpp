/*
 * These tests bind the aitools command bodies into a registry for each test and drive them through
 * call, which passes the typed argument structs to the shared call_body helper along with a fake
 * app. The round-trip test walks status, preview, apply and status again, then applies a second
 * time and expects no change. The error test checks that an unknown id comes back as a plain error
 * sentence.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "../support/command_call.hpp"
#include "../support/fake_app.hpp"
#include "aitools/tools.hpp"
#include "app/command.hpp"
#include "support.hpp"

namespace vistrel::cmd {
void register_aitools_commands(Bodies& bodies);
}

namespace vistrel::aitools {
namespace {

namespace fs = std::filesystem;

class CommandsTest : public testing::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The registry is a fixture member, so every test starts with freshly bound bodies.
        cmd::register_aitools_commands(registry);
    }
    template <class C>
    cmd::Result call(const C& args) {
        return vistrel::testing::call_body(registry, app, args);
    }
    cmd::Bodies registry;
    vistrel::testing::FakeApp app;
};

TEST_F(CommandsTest, StatusPreviewApplyRoundTrip) {
    // Every table entry named aitools_ must have a bound body; a failure prints the offending
    // name.
    for (const auto& entry : cmd::command_table()) {
        if (entry.name.starts_with("aitools_")) {
            EXPECT_TRUE(registry.bound(cmd::command_index(entry))) << entry.name;
        }
    }
    auto status = call(cmd::AitoolsStatus{});
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->size(), 5u);
    // Codex sits at index 3 of the five status entries, and in a fresh home its link reads absent.
    EXPECT_EQ((*status)[3]["id"], "codex");
    EXPECT_EQ((*status)[3]["link"], "absent");

    auto preview = call(cmd::AitoolsPreview{.id = "codex", .connect = true});
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["changes"], true);
    EXPECT_EQ((*preview)["config_path"], (home / ".codex/config.toml").string());

    auto applied = call(cmd::AitoolsApply{.id = "codex", .connect = true});
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ((*applied)["how"], "edited " + (home / ".codex/config.toml").string());

    status = call(cmd::AitoolsStatus{});
    EXPECT_EQ((*status)[3]["link"], "connected");
    // After apply, the recorded command is the running executable's path as current_exe_text
    // reports it.
    EXPECT_EQ((*status)[3]["command"], current_exe_text().value());

    // Repeating the same apply changes nothing: changed is false, backup_path is null, and how
    // says already up to date.
    auto again = call(cmd::AitoolsApply{.id = "codex", .connect = true});
    EXPECT_EQ(to_json(*again),
              R"({"id":"codex","changed":false,"backup_path":null,"how":"already up to date"})");
}

TEST_F(CommandsTest, ErrorsAreTheSentences) {
    // Ids are matched case-sensitively, so "Codex" is unknown even though "codex" is known.
    auto unknown = call(cmd::AitoolsApply{.id = "Codex", .connect = true});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown tool Codex");
    auto preview = call(cmd::AitoolsPreview{.id = "nope", .connect = false});
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), "Unknown tool nope");
}

}  // namespace
}  // namespace vistrel::aitools
