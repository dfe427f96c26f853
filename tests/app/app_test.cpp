// The application as `run` assembles it.
#include "app/app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acp/sessions.hpp"
#include "app/dispatcher.hpp"
#include "app_context/permissions.hpp"
#include "common/os.hpp"
#include "framework/core/events.hpp"
#include "plugins/plugins.hpp"
#include "shell/autostart.hpp"
#include "support/fake_app.hpp"
#include "support/processor_time.hpp"

namespace vistrel {
namespace {

std::vector<std::string> plugin_names() {
    fw::AppBuilder builder;
    assemble(builder, {"merovant-vistrel"});
    std::vector<std::string> names;
    for (const auto& p : builder.plugins()) names.emplace_back(p->name());
    return names;
}

// The plugins set up in registration order when the application starts (and end in the reverse
// order). The single-instance plugin's setup comes first: a later launch hands its arguments over
// and ends there, before any other plugin sets up (the HTTP plugin opens its cookie file, the
// notifier its bus) and before the keyring is read. The framework drops a second plugin of a
// name that is taken, so the names are unique; the program's own plugins keep their fixed order.
TEST(AppAssembly, TheSingleInstancePluginComesFirstAndTheOrderIsKept) {
    const std::vector<std::string> names = plugin_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "single-instance");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const std::vector<std::string> fixed = {
        "single-instance", "deep-link",    "log",     "opener", "http",  "websocket",
        "notification",    "window-state", "process", "os",     "dialog"};
    std::vector<std::string> seen;
    std::ranges::copy_if(names, std::back_inserter(seen),
                         [&](const std::string& n) { return std::ranges::find(fixed, n) != fixed.end(); });
    EXPECT_EQ(seen, fixed);
}

// Every plugin the running program has: those `assemble` registers, the two the framework adds
// itself (gtk_app.cpp) and the two the setup step adds on the running application (setup.cpp).
std::vector<std::unique_ptr<fw::Plugin>> every_plugin(fw::EventHub& hub) {
    fw::AppBuilder builder;
    assemble(builder, {"merovant-vistrel"});
    std::vector<std::unique_ptr<fw::Plugin>> plugins = std::move(builder.plugins());
    plugins.push_back(std::make_unique<fw::EventPlugin>(hub));
    plugins.push_back(std::make_unique<fw::ResourcesPlugin>());
    plugins.push_back(plugins::make_updater_plugin());
    plugins.push_back(shell::make_autostart_plugin());
    return plugins;
}

// The window's grants name operations by text; the plugins declare theirs in their tables. A
// grant of an operation that no plugin declares is a grant of nothing, or of a name that was
// mistyped or renamed on one side only.
TEST(AppAssembly, EveryGrantedOperationIsDeclaredByAPlugin) {
    fw::EventHub hub;
    std::set<std::string> declared;
    for (const auto& plugin : every_plugin(hub)) {
        for (std::string_view op : plugin->operations())
            declared.insert("plugin:" + std::string(plugin->name()) + "|" + std::string(op));
    }
    // Granted, but this desktop's notifications have no channels, actions or lists of their
    // own: the bridge answers these "not found". Each must stay undeclared to stay listed here.
    const std::set<std::string> granted_without_operation = {
        "plugin:notification|batch",
        "plugin:notification|cancel",
        "plugin:notification|create_channel",
        "plugin:notification|delete_channel",
        "plugin:notification|get_active",
        "plugin:notification|get_pending",
        "plugin:notification|list_channels",
        "plugin:notification|register_action_types",
        "plugin:notification|register_listener",
        "plugin:notification|remove_active",
        "plugin:notification|remove_listener",
    };
    for (const auto& grant : context::granted_commands()) {
        if (granted_without_operation.contains(grant.key)) {
            EXPECT_FALSE(declared.contains(grant.key))
                << grant.key << " is declared now: drop it from the list";
        } else {
            EXPECT_TRUE(declared.contains(grant.key)) << grant.key << " is granted but no plugin declares it";
        }
    }
    // A plugin may have more than the window is granted.
    EXPECT_TRUE(declared.contains("plugin:process|exit"));
}

// An agent's input as the test reads it: a pipe whose read end is drained only when asked, so
// that a send finds the pipe as full as it was left.
class AgentInput {
  public:
    explicit AgentInput(std::string handle) : m_handle(std::move(handle)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
        m_read.reset(fds[0]);
        acp::lock_agent_sessions().sessions.emplace(
            m_handle, acp::AgentSession{std::make_shared<acp::StdinCell>(os::Fd(fds[1])),
                                        std::make_shared<acp::ChildCell>(process::Child())});
    }
    ~AgentInput() { (void)acp::remove_agent_session(m_handle); }
    // Reads until `bytes` more have come; what came, or less when the pipe ended first.
    std::string read(std::size_t bytes) {
        std::string got;
        char buffer[64 * 1024];
        while (got.size() < bytes) {
            const ssize_t n = ::read(m_read.get(), buffer, std::min(sizeof buffer, bytes - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    std::string m_handle;
    os::Fd m_read;
};

// A call of `acp_send` on this thread, as the GTK thread routes it: prepared on another thread
// first when it is large.
struct SendCall {
    testing::FakeApp app;
    fw::Invocation inv;
    std::shared_ptr<std::vector<fw::Answer>> answers = std::make_shared<std::vector<fw::Answer>>();

    SendCall(const std::string& handle, const std::string& text, bool large) {
        inv.command = "acp_send";
        Json message = Json::object();
        message["text"] = text;
        Json args = Json::object();
        args["handle"] = handle;
        args["message"] = std::move(message);
        inv.payload = std::move(args);
        inv.app = &app;
        inv.responder =
            std::make_shared<fw::Responder>([a = answers](fw::Answer answer) { a->push_back(answer); });
        if (large)
            std::thread([this] { inv.prepared = cmd::prepare_command(inv.command, inv.payload); }).join();
    }
    // The body's answer: null, or the error text.
    Json route() {
        EXPECT_TRUE(cmd::dispatch_command(inv));
        return answers->empty() ? Json("no answer") : answers->front().value;
    }
};

std::string line_of(const std::string& text) { return R"({"text":")" + text + "\"}\n"; }

// A large message to an agent is written out while its call is prepared, off the GTK thread:
// routing a send of 12 MiB there costs what routing one of 1 MiB does, give or take far less than
// writing the 12 MiB message out (the least of a few runs each, in this thread's processor time:
// both routings take well under a millisecond, so a ratio of the two is noise). Each line reaches
// the agent whole, in the order the calls were routed, prepared or not.
TEST(AcpSendCommand, ALargeMessageIsWrittenOutBeforeItsCallIsRouted) {
    cmd::init_dispatcher();
    const std::string handle = "0123456789abcdef01234567";
    AgentInput agent(handle);
    const std::string small(1024 * 1024, 's'), large(12 * 1024 * 1024, 'l');
    double least_small = 1e9, least_large = 1e9;
    for (int run = 0; run < 5; ++run) {
        for (const std::string* text : {&small, &large}) {
            SendCall call(handle, *text, true);
            const double start = testing::thread_cpu_seconds();
            const Json answer = call.route();
            const double took = testing::thread_cpu_seconds() - start;
            ASSERT_EQ(answer, Json(nullptr)) << answer;
            double& least = text == &small ? least_small : least_large;
            least = std::min(least, took);
            // Read whole before the next send, so each finds the pipe empty.
            ASSERT_EQ(agent.read(text->size() + 12), line_of(*text));
        }
    }
    double write_out = 1e9;
    for (int run = 0; run < 5; ++run) {
        Json message = Json::object();
        message["text"] = large;
        const double start = testing::thread_cpu_seconds();
        const std::string written = to_json(message);
        write_out = std::min(write_out, testing::thread_cpu_seconds() - start);
        ASSERT_EQ(written.size(), large.size() + 11);
    }
    EXPECT_LT(least_large, least_small + write_out / 2)
        << "routing 12 MiB took " << least_large * 1e3 << " ms, 1 MiB " << least_small * 1e3
        << " ms; writing 12 MiB out takes " << write_out * 1e3 << " ms";

    // A large call prepared last, a small one not prepared at all: they reach the agent in the
    // order they were routed.
    SendCall second(handle, std::string(2 * 1024 * 1024, 'm'), true);
    SendCall first(handle, large, true);
    SendCall third(handle, "small", false);
    EXPECT_EQ(first.route(), Json(nullptr));
    EXPECT_EQ(second.route(), Json(nullptr));
    EXPECT_EQ(third.route(), Json(nullptr));
    EXPECT_EQ(agent.read(large.size() + 12), line_of(large));
    EXPECT_EQ(agent.read(2 * 1024 * 1024 + 12), line_of(std::string(2 * 1024 * 1024, 'm')));
    EXPECT_EQ(agent.read(5 + 12), line_of("small"));
}

}  // namespace
}  // namespace vistrel
