/*
 * Manages the runner container inside the agents VM through shell scripts run there. Starting
 * checks the group and concurrency, then reads the coding image's digest and refuses one that
 * isn't "sha256:" plus hex. It then writes the token into a shared-memory folder, prepares the
 * state volume, removes any earlier container and starts a new one with that digest in its
 * environment. Stopping, status and logs are separate scripts, and stopping removes the token file
 * that starting wrote. Status falls back to its defaults at each step that fails.
 */
#include "broker/broker.hpp"
#include "broker/words.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "lima/vm_info.hpp"
#include "lima/vm_shell.hpp"

namespace vistrel::broker {

using namespace std::chrono_literals;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A digest pasted into a script: "sha256:" and hexadecimal digits only, so the script cannot be
// changed by what the container tool printed.
bool is_safe_digest(std::string_view digest) {
    constexpr std::string_view digest_prefix = "sha256:";
    // substr clamps, so a digest shorter than the prefix simply fails this comparison.
    if (digest.substr(0, digest_prefix.size()) != digest_prefix) return false;
    std::string_view hex = digest.substr(digest_prefix.size());
    // The bare prefix is refused; hex of any length after it is accepted.
    if (hex.empty()) return false;
    for (char c : hex) {
        if (!is_hex(c)) return false;
    }
    return true;
}

}  // namespace

// Takes the text after the first "sha256:", cuts it at a second "sha256:" if the list names more
// than one, and keeps at most 64 characters, which drops the JSON list's closing quote and bracket
// when the hex has the normal 64 digits. For `["r/x@sha256:<64 hex>"] arm64` this gives
// "sha256:<64 hex>" and the architecture "arm64", the last word of the whole output.
std::optional<CodingImage> parse_coding_image(std::string_view output) {
    constexpr std::string_view digest_prefix = "sha256:";
    auto at = output.find(digest_prefix);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + digest_prefix.size());
    auto next = rest.find(digest_prefix);
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    rest = rest.substr(0, 64);
    CodingImage image;
    image.digest = std::string(digest_prefix) + std::string(rest);
    auto words = split_words(output);
    if (!words.empty()) image.architecture = std::string(words.back());
    return image;
}

std::optional<CodingImage> coding_image_info() {
    // Inspect errors are silenced and come back as nullopt, which broker_start_job reports as the
    // image not being in the VM yet.
    auto out = lima::run_in_vm(
        "nerdctl image inspect merovant/coding-runner:current --format '{{json .RepoDigests}} {{.Architecture}}' 2>/dev/null",
        std::nullopt, 60s);
    if (!out) return std::nullopt;
    return parse_coding_image(*out);
}

std::expected<void, std::string> check_start(std::string_view group_uuid, std::uint32_t max_concurrency) {
    // Needs at least 32 characters, all hex digits or '-': a 36-character hyphenated UUID passes,
    // an empty or short value fails. The group is checked before the concurrency, so a bad group
    // is the error reported first.
    bool group_ok = group_uuid.size() >= 32;
    for (char c : group_uuid) {
        if (!is_hex(c) && c != '-') group_ok = false;
    }
    if (!group_ok) return std::unexpected(std::string("Invalid runner group."));
    if (max_concurrency < 1 || max_concurrency > 8)
        return std::unexpected(std::string("Choose 1–8 parallel sessions."));
    return {};
}

std::string container_run_script(std::string_view digest, std::uint32_t max_concurrency,
                                 bool repository_acquisition, std::string_view group_uuid) {
    // digest and group_uuid go into the command unquoted, so callers must pass values already
    // checked, as broker_start_job does with is_safe_digest and check_start. The container runs as
    // 1000:1000, the owner given to the volume's folders at start, and reads the token through a
    // read-only mount of the shared-memory folder.
    std::string s =
        "nerdctl run -d --name merovant-runner --user 1000:1000 -v merovant-runner-state:/runner -v /dev/shm/merovant-runner:/run/merovant-secret:ro -e ZUNVEK_API_KEY_FILE=/run/merovant-secret/api-key -e ZUNVEK_RUNNER_ENVIRONMENT_DIGEST=";
    s += digest;
    s += " -e ZUNVEK_RUNNER_MAX_CONCURRENCY=";
    s += std::to_string(max_concurrency);
    s += " -e ZUNVEK_RUNNER_REPOSITORY_ACQUISITION_ENABLED=";
    s += repository_acquisition ? "1" : "0";
    s +=
        " -e ZUNVEK_RUNNER_CODING_ARTIFACTS_ENABLED=false merovant/coding-runner:current runner serve --group ";
    s += group_uuid;
    s += " >/dev/null";
    return s;
}

std::expected<void, std::string> broker_start_job(std::string_view token, std::string_view group_uuid,
                                                  std::uint32_t max_concurrency,
                                                  bool repository_acquisition) {
    // Every check runs before the first script, so a refused start leaves the VM unchanged; after
    // that, each TRY ends the job at the first failing script and leaves the earlier steps done.
    TRY(check_start(group_uuid, max_concurrency));
    auto image = coding_image_info();
    if (!image) return std::unexpected(std::string("The coding image isn't in the VM yet."));
    // The digest comes from the container tool's output and is pasted into the run script, so it
    // must be "sha256:" plus hex only.
    if (!is_safe_digest(image->digest)) {
        return std::unexpected(std::string("The coding image in the VM has an unexpected digest."));
    }
    // The token goes to the VM on standard input only: never in an argument, an environment
    // variable or a log.
    std::string trimmed_token(text::trim(token));
    // umask 077 keeps the file private while cat writes it from standard input. chmod then lets
    // every user pass through the folder without listing it and read the file, which the
    // container's non-root user needs through its read-only mount.
    TRY(lima::run_in_vm(
        "umask 077; mkdir -p /dev/shm/merovant-runner; cat > /dev/shm/merovant-runner/api-key; chmod 711 /dev/shm/merovant-runner; chmod 444 /dev/shm/merovant-runner/api-key",
        trimmed_token, 30s));
    // Creates the state volume only if inspect fails, then runs a throwaway root container that
    // makes the runner's folders and hands them to 1000:1000, the user the runner container runs
    // as.
    TRY(lima::run_in_vm(
        "nerdctl volume inspect merovant-runner-state >/dev/null 2>&1 || nerdctl volume create merovant-runner-state >/dev/null; nerdctl run --rm -u 0 -v merovant-runner-state:/runner --entrypoint /bin/sh merovant/coding-runner:current -c 'mkdir -p /runner/state/config /runner/state/state /runner/worktrees /runner/repositories && chown -R 1000:1000 /runner' >/dev/null",
        std::nullopt, 60s));
    // Frees the container name; "; true" keeps a missing container from counting as a failure.
    TRY(lima::run_in_vm("nerdctl rm -f merovant-runner >/dev/null 2>&1; true", std::nullopt, 60s));
    TRY(lima::run_in_vm(
        container_run_script(image->digest, max_concurrency, repository_acquisition, group_uuid),
        std::nullopt, 60s));
    return {};
}

// The 90-second limit leaves room for stop's 60-second grace period. The token file is removed
// even if stop fails, and the result is ignored.
void broker_stop_job() {
    (void)lima::run_in_vm(
        "nerdctl stop -t 60 merovant-runner >/dev/null 2>&1; rm -f /dev/shm/merovant-runner/api-key; true",
        std::nullopt, 90s);
}

// Each id is the first path holding a string among the snake_case and CamelCase spellings, at top
// level or under "meta". A report that isn't JSON, or that has no such string, gives null.
std::pair<Json, Json> runner_ids(std::string_view status_report) {
    auto parsed = parse_json(status_report);
    if (!parsed) return {nullptr, nullptr};
    auto first_string = [&](std::initializer_list<const char*> pointers) -> Json {
        for (const char* p : pointers) {
            Json::json_pointer ptr(p);
            if (parsed->contains(ptr)) {
                const Json& v = (*parsed)[ptr];
                if (v.is_string()) return v;
            }
        }
        return nullptr;
    };
    Json instance = first_string({"/runner_instance_uuid", "/meta/runner_instance_uuid",
                                  "/meta/RunnerInstanceUUID", "/RunnerInstanceUUID"});
    Json group = first_string(
        {"/runner_group_uuid", "/meta/runner_group_uuid", "/meta/RunnerGroupUUID", "/RunnerGroupUUID"});
    return {instance, group};
}

Json broker_status_job() {
    // Every key is set up front, so the page gets the same shape whether or not the VM, the image
    // or the container is there.
    Json status = Json::object();
    status["vm_running"] = false;
    status["image_digest"] = nullptr;
    status["image_arch"] = nullptr;
    status["container"] = "missing";
    status["started_at"] = nullptr;
    status["instance_uuid"] = nullptr;
    status["group_uuid"] = nullptr;
    auto vm = lima::agents_vm_info();
    // A missing or stopped VM returns the defaults with vm_running false.
    if (!vm || vm->status != "Running") return status;
    status["vm_running"] = true;
    if (auto image = coding_image_info()) {
        status["image_digest"] = image->digest;
        status["image_arch"] = image->architecture;
    }
    auto state = lima::run_in_vm(
        "nerdctl inspect merovant-runner --format '{{.State.Status}} {{.State.StartedAt}}' 2>/dev/null || echo missing",
        std::nullopt, 60s);
    // A failed inspect prints "missing" and a failed run is treated the same way, so the first
    // word is the container's state or "missing"; for "running <start time>" the second word
    // becomes started_at.
    std::string state_text = state ? *state : std::string("missing");
    auto words = split_words(state_text);
    status["container"] = words.empty() ? std::string("missing") : std::string(words[0]);
    if (words.size() > 1) status["started_at"] = std::string(words[1]);
    // The runner's ids are only asked of a running container; otherwise they stay null.
    if (status["container"] == "running") {
        auto report = lima::run_in_vm("nerdctl exec merovant-runner zunvek-forgel runner status 2>/dev/null",
                                      std::nullopt, 60s);
        if (report) {
            auto [instance, group] = runner_ids(*report);
            status["instance_uuid"] = instance;
            status["group_uuid"] = group;
        }
    }
    return status;
}

std::string logs_script(std::uint32_t lines) {
    // Error output is merged in, each line is cut to 400 characters, and "|| true" keeps a failing
    // pipeline from counting as an error.
    return "nerdctl logs --tail " + std::to_string(lines) + " merovant-runner 2>&1 | cut -c1-400 || true";
}

std::expected<std::string, std::string> broker_logs_job(std::optional<std::uint32_t> lines) {
    // No count gives 200 lines, and larger requests are capped at 2000, so 5000 asks for 2000.
    std::uint32_t n = lines ? std::min<std::uint32_t>(*lines, 2000) : 200;
    return lima::run_in_vm(logs_script(n), std::nullopt, 60s);
}

}  // namespace vistrel::broker
