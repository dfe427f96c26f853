#pragma once
// Running the VM tool `limactl`: where it is found, the program's own Lima home, the two ways
// of running it (streamed with progress events, captured with a time limit) and how one of its
// log lines becomes the short message shown to the person.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::lima {

inline constexpr std::string_view AGENTS_VM_NAME = "merovant-agents";
inline constexpr std::string_view not_installed = "Lima isn't installed yet.";
// Sent to the page for each message of a streamed VM tool run: {op, line}.
inline constexpr std::string_view progress_event = "lima://progress";

struct LocatedTool {
    std::filesystem::path path;
    bool app_managed = false;  // the copy in the application's data folder
};

// On the tool search path, else "<data dir>/lima-dist/bin/limactl". Never fails.
std::optional<LocatedTool> find_limactl();

// ~/.merovant/lima, created with its parents when missing.
std::expected<std::filesystem::path, std::string> lima_home_folder();

// limactl with LIMA_HOME and PATH (the joined tool search path) set and stdin from /dev/null.
std::expected<process::SpawnOptions, std::string> limactl_command();

// Runs limactl to its end, emitting progress_event {op, line} for every non-empty message
// of its output. A failed run gives its last (at most 8) messages, or "limactl {op} failed".
std::expected<void, std::string> run_limactl_streaming(const fw::EmitFn& emit, std::string_view op,
                                                       const std::vector<std::string>& args);
// Same with a prepared command (its args already set); used by the image pull.
std::expected<void, std::string> run_streaming(const fw::EmitFn& emit, std::string_view op,
                                               process::SpawnOptions command);

// Runs limactl and returns its standard output; killed after `limit` ("limactl took too long").
std::expected<std::string, std::string> run_limactl_captured(const std::vector<std::string>& args,
                                                             std::chrono::milliseconds limit);

// The msg="..." field of a log line, or the first 300 characters of the trimmed line.
std::string lima_log_message(std::string_view line);

}  // namespace vistrel::lima
