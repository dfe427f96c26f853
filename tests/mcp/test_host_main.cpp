// A stand-in for the program in tests that cannot show a window: with the first argument "mcp"
// it is the real stdio relay; without it, it is a headless desktop instance running the real
// local connector and call host, with a page that answers every call through the host's
// `mcp_result` path.
//
// The page's answer: text "{tool} for {client name}/{client version} from {program}: {arguments}";
// an image with "computer_screenshot"; arguments {"fail": true} make it an error and
// {"delayMs": n} delay it. Environment: VISTREL_TEST_READY_DELAY_MS (before `mcp_ready`),
// VISTREL_TEST_HOST_LIFETIME_MS (then the host ends; default 60 s). The host writes its process
// id to "$XDG_DATA_HOME/mcp-test-host.pid" once it listens.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.hpp"
#include "mcp/host.hpp"
#include "mcp/ipc.hpp"
#include "mcp/relay.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace vistrel;

constexpr std::string_view pixel_png =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

long env_ms(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

class HeadlessPage : public testing::FakeApp {
  public:
    void emit(std::string_view event, const Json& payload) override {
        if (event != mcp::call_event) return;
        // The page answers later, from its own turn of the event loop.
        std::thread([payload] { answer(payload); }).detach();
    }

  private:
    static void answer(const Json& call) {
        const Json& args = call["arguments"];
        if (const Json* delay = json_find(args, "delayMs"); delay && delay->is_number_integer())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay->get<long>()));
        const Json& client = call["client"];
        std::string text =
            call["tool"].get<std::string>() + " for " + client["name"].get<std::string>() + "/" +
            (client["version"].is_string() ? client["version"].get<std::string>() : "-") + " from " +
            (call["program"].is_string() ? call["program"].get<std::string>() : "-") + ": " + to_json(args);
        const Json* fail = json_find(args, "fail");
        const bool is_error = fail && fail->is_boolean() && fail->get<bool>();
        std::optional<std::string> image;
        if (call["tool"] == "computer_screenshot") image = std::string(pixel_png);
        mcp::call_host().deliver_result(call["id"].get<std::uint64_t>(), text, is_error, image);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && std::string_view(argv[1]) == "mcp") {
        mcp::run_relay();
        std::fflush(stdout);
        return 0;
    }
    set_log_sink(
        [](const LogRecord& r) {
            std::fprintf(stderr, "%s %.*s %.*s\n", std::string(log_level_name(r.level)).c_str(),
                         static_cast<int>(r.target.size()), r.target.data(),
                         static_cast<int>(r.message.size()), r.message.data());
        },
        LogLevel::Debug);
    static HeadlessPage page;
    mcp::open_mcp_socket(page);
    if (const char* data = std::getenv("XDG_DATA_HOME"))
        std::ofstream(std::string(data) + "/mcp-test-host.pid") << ::getpid() << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("VISTREL_TEST_READY_DELAY_MS", 0)));
    mcp::call_host().set_ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("VISTREL_TEST_HOST_LIFETIME_MS", 60'000)));
    ::_exit(0);  // the listener thread still runs: no static destructors under its feet
}
