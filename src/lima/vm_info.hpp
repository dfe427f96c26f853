#pragma once
// What the VM tool says about the agents VM, the tool itself and the VM's log.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace vistrel::lima {

struct VmInfo {
    std::string status = "Unknown";
    std::optional<std::string> arch;
    std::optional<std::uint64_t> cpus;
    std::optional<std::uint64_t> memory_bytes;
    std::optional<std::uint64_t> disk_bytes;
    std::optional<std::uint64_t> used_bytes;
    std::optional<std::string> vm_type;

    Json to_json() const;  // {status, arch, cpus, memory_bytes, disk_bytes, used_bytes, vm_type}
};

// The agents VM as `limactl list --json` reports it, with its disk use; nothing on any failure.
std::optional<VmInfo> agents_vm_info();
// The same, but a listing the VM tool could not give is an error rather than no VM.
std::expected<std::optional<VmInfo>, std::string> listed_agents_vm();

// The entry named "merovant-agents" among the JSON lines of a listing.
std::optional<Json> find_agents_vm_entry(std::string_view listing);

// The `lima_info` command: {limactl, version, app_managed, lima_home, vm}.
std::expected<Json, std::string> lima_info_job();

// The `lima_logs` command: the last `lines` (default 200, at most 2000) messages of the VM's
// host-agent error log, joined with "\n".
std::expected<std::string, std::string> lima_logs(std::optional<std::uint64_t> lines);

// The last `count` non-empty messages of the log at `path`, read from the end of the file.
std::string tail_log_messages(const std::string& path, std::size_t count);

// du -sk's first word times 1024.
std::optional<std::uint64_t> parse_du_output(std::string_view output);

}  // namespace vistrel::lima
