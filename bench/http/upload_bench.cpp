// Uploading one file through the page's HTTP plugin, beside curl uploading the same file to the
// same local server:
//
//   upload_bench [runs=5] [MiB=25] [curl program=curl]
//
// Each upload runs in a process of its own (this program again, or curl), one after the other
// in turns, and is timed from its start to its end with its peak memory (the system's
// accounting of the finished child). The plugin is driven the way the page's bridge delivers a
// call: the request as the web view hands it over is read by the bridge's request reader, then
// answered by the plugin, whose answer's body is read to its end.
//   raw:  the file as the call's raw body, the configuration in its header (what the page sends)
//   json: the file as a JSON list of numbers inside the configuration (what it sent before);
//         the page's own cost of writing that list is not included
// Each round's order rotates. Prints, for each way against curl, the time, processor time (the
// child's, from the system's accounting) and peak memory, ours, curl's and their ratio per round
// as median and range, the load at the start and end, then one JSON line of the medians.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/figures.hpp"
#include "common/json.hpp"
#include "framework/core/bridge_protocol.hpp"
#include "plugins/http.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_listener.hpp"

using namespace vistrel;
using Clock = std::chrono::steady_clock;
extern char** environ;

namespace {

constexpr std::string_view page_origin = "vistrel://localhost";
constexpr std::string_view bridge_token = "bench-token";

// The server every upload goes to: reads each request's body whole and answers with its size.
class Sink {
  public:
    Sink() {
        auto listener = testing::listen_on_loopback();
        m_fd = listener.fd;
        m_port = listener.port;
        m_thread = std::thread([this] { serve(); });
    }
    ~Sink() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/upload"; }

  private:
    void serve() {
        for (;;) {
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string head;
            std::vector<char> buffer(1 << 20);
            std::size_t body = 0;
            std::size_t length = 0;
            bool in_body = false;
            for (;;) {
                ssize_t n = ::read(c, buffer.data(), buffer.size());
                if (n <= 0) break;
                if (!in_body) {
                    head.append(buffer.data(), static_cast<std::size_t>(n));
                    auto end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    in_body = true;
                    std::string lower = head.substr(0, end);
                    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                    auto at = lower.find("content-length:");
                    if (at != std::string::npos) length = std::stoull(lower.substr(at + 15));
                    body = head.size() - end - 4;
                } else {
                    body += static_cast<std::size_t>(n);
                }
                if (body >= length) break;
            }
            std::string text = std::to_string(body);
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
                                 "\r\nConnection: close\r\n\r\n" + text;
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The request body as the web view hands it over: the file's bytes in memory.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// One upload through the plugin, as a child process: 0 when the server got every byte.
int upload(const std::string& way, const std::string& file, const std::string& url) {
    Json config = {{"method", "POST"},
                   {"url", url},
                   {"headers", Json::array({Json::array({"Content-Type", "application/octet-stream"})})},
                   {"maxRedirections", nullptr},
                   {"connectTimeout", nullptr},
                   {"proxy", nullptr},
                   {"danger", nullptr}};
    fw::IpcRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/plugin%3Ahttp%7Cfetch";
    request.headers = {{"Origin", std::string(page_origin)}, {"x-vistrel-token", std::string(bridge_token)}};
    std::size_t size = 0;
    {
        std::vector<std::uint8_t> bytes = read_file(file);
        size = bytes.size();
        if (way == "raw") {
            request.headers.emplace_back("Content-Type", "application/octet-stream");
            request.headers.emplace_back(std::string(plugins::HttpPlugin::config_header), to_json(config));
            request.body = std::move(bytes);
        } else {
            // What JSON.stringify wrote for the page's byte list.
            std::string text = R"({"clientConfig":)";
            std::string head = to_json(config);
            head.pop_back();
            text += head + R"(,"data":[)";
            text.reserve(text.size() + bytes.size() * 4 + 8);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i) text += ',';
                text += std::to_string(bytes[i]);
            }
            text += "]}}";
            request.headers.emplace_back("Content-Type", "application/json");
            request.body.assign(text.begin(), text.end());
        }
    }
    auto call = fw::read_ipc_request(std::move(request), page_origin, bridge_token);
    if (!call) return 2;

    testing::FakeApp app;
    plugins::HttpPlugin plugin(std::nullopt);
    plugin.setup(app);
    fw::Scopes scopes;
    scopes.allow.push_back(Json{{"url", "http://127.0.0.1:*/*"}});
    auto invoke = [&](std::string_view command, std::variant<Json, fw::RawBody> payload,
                      fw::Headers headers) {
        auto promise = std::make_shared<std::promise<fw::Answer>>();
        auto future = promise->get_future();
        fw::Invocation inv;
        inv.command = "plugin:http|" + std::string(command);
        inv.payload = std::move(payload);
        inv.headers = std::move(headers);
        inv.app = &app;
        inv.responder =
            std::make_shared<fw::Responder>([promise](fw::Answer a) { promise->set_value(std::move(a)); });
        plugin.handle(command, inv, scopes);
        inv = {};  // the invocation's copy of the body is let go, as the bridge lets go of it
        return future.get();
    };
    auto rid = invoke("fetch", std::move(call->payload), std::move(call->headers));
    if (rid.kind != fw::Answer::Kind::Value) return 3;
    auto head = invoke("fetch_send", Json{{"rid", rid.value}}, {});
    if (head.kind != fw::Answer::Kind::Value || head.value["status"] != 200) return 4;
    std::string answer;
    for (;;) {
        auto chunk = invoke("fetch_read_body", Json{{"rid", head.value["rid"]}}, {});
        if (chunk.kind != fw::Answer::Kind::Bytes || chunk.bytes.empty()) return 5;
        if (chunk.bytes.back() == 1) break;
        answer.append(chunk.bytes.begin(), chunk.bytes.end() - 1);
    }
    return answer == std::to_string(size) ? 0 : 6;
}

struct Run {
    double seconds = 0;
    double peak_mib = 0;
    double cpu_ms = 0;
    int status = -1;
};

Run run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    Run r;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
        r.cpu_ms = bench::cpu_ms(usage);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--upload") return upload(argv[2], argv[3], argv[4]);
    const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
    const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 25;
    const std::string curl = argc > 3 ? argv[3] : "curl";

    const auto file = std::filesystem::temp_directory_path() / ("upload-bench-" + std::to_string(::getpid()));
    {
        std::vector<char> bytes(mib << 20);
        std::mt19937 random(7);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Sink sink;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    struct Way {
        std::string name;
        std::vector<std::string> argv;
        std::vector<double> seconds, peak, cpu;
    };
    std::vector<Way> ways = {
        {"raw", {self, "--upload", "raw", file, sink.url()}, {}, {}, {}},
        {"json", {self, "--upload", "json", file, sink.url()}, {}, {}, {}},
        {"curl",
         {curl, "-s", "-o", "/dev/null", "--fail", "-H", "Expect:", "--data-binary", "@" + file.string(),
          sink.url()},
         {},
         {},
         {}},
    };
    const std::string load_start = bench::load_text();
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            auto& way = ways[(k + static_cast<std::size_t>(i)) % ways.size()];
            Run r = run(way.argv);
            if (r.status != 0)
                bench::fail("upload_bench: " + way.name + " failed with " + std::to_string(r.status) +
                            "; no figures are printed");
            way.seconds.push_back(r.seconds);
            way.peak.push_back(r.peak_mib);
            way.cpu.push_back(r.cpu_ms);
        }
    }
    std::filesystem::remove(file);
    std::printf("upload of %zu MiB, %d rounds, the order rotating each round (%s)\nstart: %s\n", mib, runs,
                bench::median_note(), load_start.c_str());
    const auto& peer = ways[2];
    Json out = Json::object();
    out["mib"] = mib;
    out["runs"] = runs;
    for (auto& way : ways) {
        const auto s = bench::spread(way.seconds, way.name), p = bench::spread(way.peak, way.name),
                   c = bench::spread(way.cpu, way.name);
        out[way.name] = {{"seconds", s.median}, {"peak_mib", p.median}, {"cpu_ms", c.median}};
        if (&way == &peer) continue;
        std::printf("%s against curl:\n", way.name.c_str());
        auto in_ms = [](std::vector<double> v) {
            for (auto& x : v) x *= 1e3;
            return v;
        };
        bench::print_comparison("  time", in_ms(way.seconds), in_ms(peer.seconds), "ms");
        bench::print_comparison("  processor time", way.cpu, peer.cpu, "ms");
        bench::print_comparison("  peak memory", way.peak, peer.peak, "MiB");
        out[way.name + "_vs_curl"] = {{"time", s.median / bench::spread(peer.seconds, "curl").median},
                                      {"cpu", c.median / bench::spread(peer.cpu, "curl").median},
                                      {"peak", p.median / bench::spread(peer.peak, "curl").median}};
    }
    std::printf("end: %s\n", bench::load_text().c_str());
    std::printf("%s\n", to_json(out).c_str());
    return 0;
}
