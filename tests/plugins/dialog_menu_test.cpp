#include "plugins/dialog_menu.hpp"

#include <gtest/gtest.h>

#include "invoke_helper.hpp"

using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;
namespace p = vistrel::plugins;

namespace {

// Answers dialogs as told and remembers what it was asked to show.
class FakeUi : public p::NativeUi {
  public:
    std::vector<std::string> paths;
    bool ok = true;
    p::OpenDialogOptions last_open;
    p::MessageOptions last_message;
    std::vector<p::MenuEntry> last_menu;
    std::function<void(const std::string&)> chosen;

    void open(vistrel::fw::Window*, const p::OpenDialogOptions& o,
              std::function<void(std::vector<std::string>)> done) override {
        last_open = o;
        done(paths);
    }
    void message(vistrel::fw::Window*, const p::MessageOptions& o, std::function<void(bool)> done) override {
        last_message = o;
        done(ok);
    }
    void popup(vistrel::fw::Window*, const std::vector<p::MenuEntry>& entries,
               std::optional<vistrel::fw::Point>, std::function<void(const std::string&)> c) override {
        last_menu = entries;
        chosen = std::move(c);
    }
};

}  // namespace

TEST(DialogPlugin, OpenAndMessage) {
    auto ui = std::make_shared<FakeUi>();
    p::DialogPlugin plugin(ui);
    FakeApp app;
    Json open_args = {
        {"options",
         {{"directory", false}, {"filters", {{{"name", "Image archive"}, {"extensions", {"tar", "oci"}}}}}}}};
    EXPECT_TRUE(call_plugin(plugin, app, "open", open_args).wait().value.is_null());  // cancelled
    ASSERT_EQ(ui->last_open.filters.size(), 1u);
    EXPECT_EQ(ui->last_open.filters[0].extensions, (std::vector<std::string>{"tar", "oci"}));
    ui->paths = {"/tmp/a.tar"};
    EXPECT_EQ(call_plugin(plugin, app, "open", open_args).wait().value, "/tmp/a.tar");
    ui->paths = {"/a", "/b"};
    EXPECT_EQ(call_plugin(plugin, app, "open", Json{{"options", {{"multiple", true}}}}).wait().value,
              Json({"/a", "/b"}));

    auto answered =
        call_plugin(plugin, app, "message", Json{{"message", "<b>x</b>"}, {"title", "T"}, {"kind", "error"}})
            .wait();
    EXPECT_EQ(answered.value, true);
    EXPECT_EQ(ui->last_message.message, "<b>x</b>");
    EXPECT_EQ(ui->last_message.kind, p::MessageKind::Error);
}

TEST(MenuPlugin, ChoicesComeBackOnTheChannel) {
    auto ui = std::make_shared<FakeUi>();
    p::MenuPlugin plugin(ui);
    FakeApp app;
    Json items = Json::array(
        {Json{{"id", "copy"}, {"text", "Copy"}}, Json{{"kind", "separator"}},
         Json{{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
         Json{{"kind", "submenu"}, {"text", "More"}, {"items", {{{"id", "deep"}, {"text", "Deep"}}}}}});
    auto rid = call_plugin(plugin, app, "new", Json{{"items", items}, {"handler", "__CHANNEL__:9"}}).wait();
    ASSERT_EQ(rid.kind, Answer::Kind::Value);
    EXPECT_EQ(
        call_plugin(plugin, app, "set_enabled", Json{{"rid", rid.value}, {"id", "deep"}, {"enabled", false}})
            .wait()
            .kind,
        Answer::Kind::Value);
    EXPECT_EQ(call_plugin(plugin, app, "is_checked", Json{{"rid", rid.value}, {"id", "wrap"}}).wait().value,
              true);
    EXPECT_EQ(call_plugin(plugin, app, "popup", Json{{"rid", rid.value}}).wait().kind, Answer::Kind::Value);
    ASSERT_EQ(ui->last_menu.size(), 4u);
    EXPECT_EQ(ui->last_menu[1].kind, p::MenuEntry::Kind::Separator);
    EXPECT_FALSE(ui->last_menu[3].items[0].enabled);
    ui->chosen("copy");
    auto messages = app.channel_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 9u);
    EXPECT_EQ(messages[0].second, Json({{"id", "copy"}}));
    EXPECT_EQ(call_plugin(plugin, app, "set_as_app_menu", Json{{"rid", rid.value}}).wait().value,
              "not supported on this platform");
}

// The entry list as the page edits it: each step's result read back with "items", so an entry
// taken from or put in the wrong place shows in the ids.
TEST(MenuPlugin, EntriesAreAddedAndRemovedWhereAsked) {
    auto ui = std::make_shared<FakeUi>();
    p::MenuPlugin plugin(ui);
    FakeApp app;
    auto entry = [](const char* id) { return Json{{"id", id}, {"text", id}}; };
    auto rid = call_plugin(plugin, app, "new", Json{{"items", Json::array({entry("b"), entry("c")})}}).wait();
    ASSERT_EQ(rid.kind, Answer::Kind::Value);
    auto ids = [&](const Json& menu) {
        std::vector<std::string> out;
        for (const auto& e : call_plugin(plugin, app, "items", Json{{"rid", menu}}).wait().value)
            out.push_back(e["id"].get<std::string>());
        return out;
    };
    struct Step {
        const char* op;
        Json args;
        std::vector<std::string> after;
    };
    const Step steps[] = {
        {"append", {{"items", Json::array({entry("d")})}}, {"b", "c", "d"}},
        {"prepend", {{"items", Json::array({entry("a")})}}, {"a", "b", "c", "d"}},
        {"insert", {{"items", Json::array({entry("x")})}, {"position", 2}}, {"a", "b", "x", "c", "d"}},
        {"insert", {{"items", Json::array({entry("z")})}, {"position", 99}}, {"a", "b", "x", "c", "d", "z"}},
        {"remove_at", {{"position", 2}}, {"a", "b", "c", "d", "z"}},
        {"remove_at", {{"position", 5}}, {"a", "b", "c", "d", "z"}},
        {"remove", {{"id", "d"}}, {"a", "b", "c", "z"}},
        {"remove", {{"id", "nothing"}}, {"a", "b", "c", "z"}},
        {"remove", {{"id", "z"}}, {"a", "b", "c"}},
        {"remove_at", {{"position", 0}}, {"b", "c"}},
        {"remove", {{"id", "b"}}, {"c"}},
    };
    for (const auto& step : steps) {
        Json args = step.args;
        args["rid"] = rid.value;
        EXPECT_EQ(call_plugin(plugin, app, step.op, args).wait().kind, Answer::Kind::Value) << step.op;
        EXPECT_EQ(ids(rid.value), step.after) << step.op << " " << step.args.dump();
    }
    // A list with no room to spare, where a look one past its end would read outside it (which
    // the sanitizer build reports).
    auto one = call_plugin(plugin, app, "new", Json{{"items", Json::array({entry("only")})}}).wait();
    EXPECT_EQ(call_plugin(plugin, app, "remove", Json{{"rid", one.value}, {"id", "nothing"}}).wait().kind,
              Answer::Kind::Value);
    EXPECT_EQ(ids(one.value), std::vector<std::string>{"only"});
}
