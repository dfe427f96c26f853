#include "lima/lifecycle.hpp"

#include "common/try.hpp"
#include "lima/cancel.hpp"
#include "lima/runner.hpp"
#include "lima/vm_info.hpp"

namespace vistrel::lima {

namespace {
const std::string agents_vm(AGENTS_VM_NAME);
}

std::expected<void, std::string> check_create_ranges(std::uint32_t cpus, std::uint32_t memory_gib,
                                                     std::uint32_t disk_gib) {
    if (cpus < 1 || cpus > 32 || memory_gib < 2 || memory_gib > 64 || disk_gib < 20 || disk_gib > 500) {
        return std::unexpected(std::string(create_range_text));
    }
    return {};
}

std::expected<void, std::string> lima_create_job(const fw::EmitFn& emit, std::uint32_t cpus,
                                                 std::uint32_t memory_gib, std::uint32_t disk_gib,
                                                 std::optional<std::string> operation) {
    // Open before the listing, so that a Cancel while it runs is not lost.
    CancellableRun cancellable(std::move(operation));
    if (agents_vm_info()) return std::unexpected(std::string("The agents VM already exists."));
    // Cancelled during the listing: nothing was made, nothing to clean up.
    if (cancellable.cancelled()) return std::unexpected(std::string(cancelled_text));
    auto made = [&]() -> std::expected<void, std::string> {
        TRY(run_limactl_streaming(
            emit, "create",
            {"create", "--name=" + agents_vm, "--cpus=" + std::to_string(cpus),
             "--memory=" + std::to_string(memory_gib), "--disk=" + std::to_string(disk_gib), "--mount-none",
             "--tty=false", "template:ubuntu-25.10"}));
        return run_limactl_streaming(emit, "start", {"start", agents_vm, "--tty=false"});
    }();
    if (made || !cancellable.cancelled()) return made;
    // A half-made VM is deleted so that the next try starts clean. The VM did not exist before
    // this job, so whatever carries its name is what the cancelled run left. The downloaded
    // system image stays in the tool's cache and speeds up the next try.
    (void)run_limactl_captured({"delete", "--force", agents_vm}, std::chrono::minutes(2));
    return std::unexpected(std::string(cancelled_text));
}

std::expected<void, std::string> lima_start_job(const fw::EmitFn& emit) {
    return run_limactl_streaming(emit, "start", {"start", agents_vm, "--tty=false"});
}

std::expected<void, std::string> lima_stop_job(const fw::EmitFn& emit) {
    return run_limactl_streaming(emit, "stop", {"stop", agents_vm});
}

std::expected<void, std::string> lima_delete_job(const fw::EmitFn& emit) {
    return run_limactl_streaming(emit, "delete", {"delete", "--force", agents_vm});
}

std::expected<void, std::string> lima_install_job() {
    return std::unexpected(std::string("Installing Lima from the app is only supported on macOS for now."));
}

std::expected<void, std::string> lima_set_resources_job(const fw::EmitFn& emit, std::uint32_t cpus,
                                                        std::uint32_t memory_gib,
                                                        std::optional<std::uint32_t> disk_gib) {
    auto vm = agents_vm_info();
    if (!vm) return std::unexpected(std::string("The agents VM doesn't exist."));
    if (vm->status != "Stopped")
        return std::unexpected(std::string("Stop the VM before changing its resources."));
    if (disk_gib && vm->disk_bytes) {
        std::uint64_t current = *vm->disk_bytes / 1073741824ULL;
        if (*disk_gib < current) return std::unexpected(std::string("A VM disk can grow but not shrink."));
    }
    std::vector<std::string> args = {"edit", agents_vm, "--cpus=" + std::to_string(cpus),
                                     "--memory=" + std::to_string(memory_gib), "--tty=false"};
    if (disk_gib) args.push_back("--disk=" + std::to_string(*disk_gib));
    return run_limactl_streaming(emit, "edit", args);
}

}  // namespace vistrel::lima
