#include "lima/vm_shell.hpp"

#include "common/process.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "lima/runner.hpp"

namespace vistrel::lima {

std::string vm_error_text(std::string_view err) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= err.size()) {
        auto nl = err.find('\n', start);
        std::string_view line =
            err.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::trim(line).empty() && line.find("level=warning") == std::string_view::npos) last = line;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    if (!last) return "command failed in the VM";
    return lima_log_message(*last);
}

std::expected<std::string, std::string> run_in_vm(std::string_view script, std::optional<std::string> input,
                                                  std::chrono::milliseconds limit) {
    auto command = TRY(limactl_command());
    command.args = {"shell", "--workdir", "/",  std::string(AGENTS_VM_NAME),
                    "--",    "bash",      "-c", std::string(script)};
    process::RunOptions run;
    run.spawn = std::move(command);
    // A group of its own, so that the limit also ends the ssh and, with it, the script.
    run.spawn.new_process_group = true;
    if (input) {
        run.spawn.stdin_mode = process::Stdio::Pipe;
        run.stdin_data = std::move(*input);
    }
    run.poll_interval = std::chrono::milliseconds(50);  // mutate: skip (a pace; the run's own serves as well)
    run.time_limit = limit;
    auto result = TRY(process::run(run));
    if (result.timed_out) return std::unexpected(std::string("The VM took too long to answer."));
    // Output that a tool cut inside a character (the log tail is cut by bytes) is decoded
    // lossily rather than dropped.
    if (result.status.success()) return text::utf8_lossy(result.out);
    return std::unexpected(vm_error_text(text::utf8_lossy(result.err)));
}

}  // namespace vistrel::lima
