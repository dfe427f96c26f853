#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "../support/fake_app.hpp"
#include "aitools/tools.hpp"
#include "lib/command.hpp"
#include "support.hpp"

namespace vistrel::cmd {
void register_aitools_commands(Registry& registry);
}

namespace vistrel::aitools {
namespace {

namespace fs = std::filesystem;

class Bodies : public cmd::Registry {
  public:
    void set(std::string_view name, cmd::Body body) override { bodies[std::string(name)] = std::move(body); }
    std::map<std::string, cmd::Body> bodies;
};

// Only what these commands read: "id" and "connect".
class IdConnect : public cmd::Args {
  public:
    IdConnect(std::string id, bool connect) : m_id(std::move(id)), m_connect(connect) {}
    const std::string& text(std::string_view key) const override {
        if (key != "id") std::abort();
        return m_id;
    }
    bool boolean(std::string_view key) const override {
        if (key != "connect") std::abort();
        return m_connect;
    }
    std::uint32_t u32(std::string_view) const override { std::abort(); }
    std::uint64_t u64(std::string_view) const override { std::abort(); }
    const std::optional<std::string>& opt_text(std::string_view) const override { std::abort(); }
    std::optional<std::uint32_t> opt_u32(std::string_view) const override { std::abort(); }
    std::optional<std::uint64_t> opt_u64(std::string_view) const override { std::abort(); }
    const std::vector<std::string>& texts(std::string_view) const override { std::abort(); }
    const Json& json(std::string_view) const override { std::abort(); }
    const std::vector<TrayItem>& tray_items(std::string_view) const override { std::abort(); }
    const UnsignedEvent& event(std::string_view) const override { std::abort(); }
    const ComputerUseRequest& computer_use_request(std::string_view) const override { std::abort(); }
    const fw::RawBody& raw_body() const override { std::abort(); }
    const std::string* header(std::string_view) const override { std::abort(); }

  private:
    std::string m_id;
    bool m_connect;
};

class CommandsTest : public testing::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        cmd::register_aitools_commands(registry);
    }
    cmd::Result call(const std::string& name, const cmd::Args& args) {
        cmd::CallContext context{app};
        return registry.bodies.at(name)(context, args);
    }
    Bodies registry;
    vistrel::testing::FakeApp app;
};

TEST_F(CommandsTest, StatusPreviewApplyRoundTrip) {
    ASSERT_EQ(registry.bodies.size(), 3u);
    IdConnect none("", false);
    auto status = call("aitools_status", none);
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->size(), 5u);
    EXPECT_EQ((*status)[3]["id"], "codex");
    EXPECT_EQ((*status)[3]["link"], "absent");

    auto preview = call("aitools_preview", IdConnect("codex", true));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["changes"], true);
    EXPECT_EQ((*preview)["config_path"], (home / ".codex/config.toml").string());

    auto applied = call("aitools_apply", IdConnect("codex", true));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ((*applied)["how"], "edited " + (home / ".codex/config.toml").string());

    status = call("aitools_status", none);
    EXPECT_EQ((*status)[3]["link"], "connected");
    EXPECT_EQ((*status)[3]["command"], current_exe_text().value());

    auto again = call("aitools_apply", IdConnect("codex", true));
    EXPECT_EQ(to_json(*again),
              R"({"id":"codex","changed":false,"backup_path":null,"how":"already up to date"})");
}

TEST_F(CommandsTest, ErrorsAreTheSentences) {
    auto unknown = call("aitools_apply", IdConnect("Codex", true));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown tool Codex");
    auto preview = call("aitools_preview", IdConnect("nope", false));
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), "Unknown tool nope");
}

}  // namespace
}  // namespace vistrel::aitools
