/*
 * Gets the coding image into the agents VM in one of two ways and returns its digest. A pull
 * checks the registry and reference, gets a token from the az tool on the host and signs nerdctl
 * in with it over standard input. It then streams the pull and tag, cleans up inside the VM when
 * the page cancelled, and signs out on every path. A load hands an archive file to nerdctl load as
 * standard input, picks one reference from its output and tags it. Both end by reading the tagged
 * image's digest through coding_image_info.
 */
#include <fcntl.h>
#include <unistd.h>

#include "broker/broker.hpp"
#include "broker/words.hpp"
#include "common/os.hpp"
#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "lima/cancel.hpp"
#include "lima/runner.hpp"
#include "lima/vm_shell.hpp"

namespace vistrel::broker {

using namespace std::chrono_literals;

namespace {

// Values that are pasted into scripts run in the VM hold only these characters, so nothing
// they contain can change what the script does.
bool is_safe_reference(std::string_view s) {
    // An empty value is refused; the allowed set has no space, quote, semicolon or '$', so a
    // checked value can stand unquoted in a bash command.
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == '/' || c == ':' || c == '@' || c == '+';
        if (!ok) return false;
    }
    return true;
}

bool has_white_space(std::string_view s) {
    // True unless split_words gives exactly one word as long as the whole string; an empty string
    // yields no words and so counts as having white space.
    return split_words(s).size() != 1 || split_words(s)[0].size() != s.size();
}

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b", and an empty input gives none.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < s.size()) {
        auto nl = s.find('\n', start);
        std::string_view line =
            s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

std::expected<void, std::string> check_pull(std::string_view registry, std::string_view reference) {
    const std::string bad = "Unexpected registry or image reference.";
    // The registry must end with the suffix and have a name before it, so the suffix alone is
    // refused.
    if (registry.size() <= registry_suffix.size() ||
        registry.substr(registry.size() - registry_suffix.size()) != registry_suffix) {
        return std::unexpected(bad);
    }
    std::string prefix = std::string(registry) + "/";
    // The reference must start with the registry and '/': for registry R, "R/team/runner:1" passes
    // and "R:team" fails.
    if (reference.substr(0, prefix.size()) != prefix) return std::unexpected(bad);
    if (reference.empty() || has_white_space(reference)) return std::unexpected(bad);
    // This character check on both values is what lets them go unquoted into the login, pull, tag
    // and cleanup scripts below.
    if (!is_safe_reference(registry) || !is_safe_reference(reference)) return std::unexpected(bad);
    return {};
}

std::expected<std::string, std::string> broker_pull_acr_job(const fw::EmitFn& emit, std::string_view registry,
                                                            std::string_view reference,
                                                            std::optional<std::string> operation) {
    TRY(check_pull(registry, reference));
    // Open from the start, so that a Cancel during the sign-in steps still stops the download.
    lima::CancellableRun cancellable(std::move(operation));
    // az is looked up on the tool search path, and the same path, joined, is given to az as its
    // PATH.
    auto search = tool_search_path();
    auto az = find_executable(search, "az");
    if (!az)
        return std::unexpected(
            std::string("The Azure CLI (az) isn't installed; load the image from a file instead."));
    auto joined = TRY(join_search_path(tool_search_path()));
    // The registry name without the suffix, which az acr login takes with -n.
    std::string name(registry.substr(0, registry.size() - registry_suffix.size()));
    process::RunOptions run;
    run.spawn.program = *az;
    run.spawn.args = {"acr", "login", "-n", name, "--expose-token", "--query", "accessToken", "-o", "tsv"};
    run.spawn.env.emplace_back("PATH", joined);
    // az gets no standard input; its trimmed standard output is the token.
    run.spawn.stdin_mode = process::Stdio::Null;
    run.poll_interval = 30ms;
    process::RunResult result = TRY(process::run(run));
    std::string token(text::trim(text::utf8_lossy(result.out)));
    // A failed exit and an empty output both mean no token and get the same sign-in advice.
    if (!result.status.success() || token.empty()) {
        return std::unexpected(std::string(
            "Couldn't get a registry token. Sign in with `az login` (an account with pull access)."));
    }
    std::string registry_text(registry);
    // The token reaches nerdctl login on standard input through --password-stdin, never on the
    // command line.
    TRY(lima::run_in_vm("nerdctl login " + registry_text +
                            " -u 00000000-0000-0000-0000-000000000000 --password-stdin >/dev/null",
                        token, 60s));
    std::string reference_text(reference);
    // Pull and tag run in one bash command through limactl shell, with output streamed to the page
    // under "pull"; the tag runs only if the pull succeeded.
    auto pulled = [&]() -> std::expected<void, std::string> {
        auto command = TRY(lima::limactl_command());
        command.args = {"shell",
                        "--workdir",
                        "/",
                        std::string(lima::AGENTS_VM_NAME),
                        "--",
                        "bash",
                        "-c",
                        "nerdctl pull " + reference_text + " && nerdctl tag " + reference_text +
                            " merovant/coding-runner:current"};
        return lima::run_streaming(emit, "pull", std::move(command));
    }();
    // Cleanup runs only when the run failed and the page had cancelled; an ordinary failure leaves
    // the VM as it is.
    if (!pulled && cancellable.cancelled()) {
        // Ending the shell need not end the download inside the VM: it is ended there, and
        // what it had fetched is removed so that the next try starts clean. (The bracket keeps
        // the pattern from matching this script's own command line.)
        std::string pattern = "[" + reference_text.substr(0, 1) + "]" + reference_text.substr(1);
        (void)lima::run_in_vm("pkill -f 'nerdctl pull " + pattern + "'; nerdctl rmi " + reference_text +
                                  " >/dev/null 2>&1; true",
                              std::nullopt, 60s);
    }
    (void)lima::run_in_vm("nerdctl logout " + registry_text + " >/dev/null 2>&1; true", std::nullopt, 60s);
    // The logout above runs on every path after login, so the pull's error is returned only after
    // signing out.
    TRY(std::move(pulled));
    // The digest is read back from the tagged image, not taken from the pull's output.
    auto image = coding_image_info();
    if (!image) return std::unexpected(std::string("The image was pulled but has no digest."));
    return image->digest;
}

// Skips references with a digest ('@') or with "/import:", then returns the first whose last path
// part carries a tag. Checking only the last part keeps a registry port from counting, so
// "reg:5000/team/runner" is passed over while "reg:5000/team/runner:1" is chosen. With no tagged
// one the first loaded line is used, and no "Loaded image: " line gives nullopt.
std::optional<std::string> choose_loaded_reference(std::string_view load_output) {
    constexpr std::string_view loaded_prefix = "Loaded image: ";
    std::vector<std::string> loaded;
    for (auto line : split_lines(load_output)) {
        if (line.substr(0, loaded_prefix.size()) == loaded_prefix)
            loaded.emplace_back(text::trim(line.substr(loaded_prefix.size())));
    }
    if (loaded.empty()) return std::nullopt;
    for (const auto& ref : loaded) {
        if (ref.find('@') != std::string::npos || ref.find("/import:") != std::string::npos) continue;
        auto slash = ref.rfind('/');
        std::string_view last =
            slash == std::string::npos ? std::string_view(ref) : std::string_view(ref).substr(slash + 1);
        if (last.find(':') != std::string_view::npos) return ref;
    }
    return loaded.front();
}

std::expected<std::string, std::string> broker_load_image_job(std::string_view path) {
    std::string path_text(path);
    // O_CLOEXEC keeps this descriptor from passing into programs this process starts, other than
    // as the stdin it is handed to.
    auto archive = os::open(path_text, O_RDONLY | O_CLOEXEC);
    if (!archive) return std::unexpected(std::string("Couldn't open that file."));
    auto command = TRY(lima::limactl_command());
    command.args = {"shell", "--workdir", "/",  std::string(lima::AGENTS_VM_NAME),
                    "--",    "bash",      "-c", "nerdctl load"};
    // The archive is the child's standard input as it is: never read into our memory.
    command.stdin_mode = process::Stdio::Fd;
    command.stdin_fd = archive->get();
    process::RunOptions run;
    run.spawn = std::move(command);
    run.poll_interval = 30ms;
    auto ran = process::run(run);
    // The file is released right after the run and before its result is checked, so it is closed
    // on both the success and the error path.
    archive->reset();
    process::RunResult result = TRY(std::move(ran));
    // On failure the last line of nerdctl's error output becomes the message; with no error output
    // the message is "load failed".
    if (!result.status.success()) {
        std::string err = text::utf8_lossy(result.err);
        auto lines = split_lines(err);
        if (lines.empty()) return std::unexpected(std::string("load failed"));
        return std::unexpected(std::string(lines.back()));
    }
    auto reference = choose_loaded_reference(text::utf8_lossy(result.out));
    if (!reference) return std::unexpected(std::string("The archive had no image."));
    // The reference comes from the archive's own output and is pasted into the tag script, so it
    // must pass the same character check as a pulled reference.
    if (!is_safe_reference(*reference)) {
        return std::unexpected(std::string("The archive named an image reference that can't be used."));
    }
    TRY(lima::run_in_vm("nerdctl tag " + *reference + " merovant/coding-runner:current", std::nullopt, 60s));
    auto image = coding_image_info();
    if (!image) return std::unexpected(std::string("The image was loaded but has no digest."));
    return image->digest;
}

}  // namespace vistrel::broker
