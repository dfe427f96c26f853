/*
 * Binds the bodies of the lima_ commands to the lima module's jobs. Jobs that change the virtual
 * machine get the application's event emitter and report only success or an error text, which
 * null_or_error turns into null or that text. lima_info and lima_logs answer the job's value
 * instead.
 */
#include "common/try.hpp"
#include "framework/core/app_handle.hpp"
#include "lib/command.hpp"
#include "lima/lifecycle.hpp"
#include "lima/vm_info.hpp"

namespace vistrel::cmd {

namespace {

// Shared by every body whose job returns nothing on success: std::expected<void, ...> becomes
// Json(nullptr) or the error text.
Result null_or_error(const std::expected<void, std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return Json(nullptr);
}

}  // namespace

void register_lima_commands(Registry& registry) {
    registry.set("lima_info", [](CallContext&, const Args&) -> Result { return lima::lima_info_job(); });
    registry.set("lima_install",
                 [](CallContext&, const Args&) -> Result { return null_or_error(lima::lima_install_job()); });
    registry.set("lima_create", [](CallContext& call, const Args& args) -> Result {
        auto cpus = args.u32("cpus"), memory = args.u32("memoryGib"), disk = args.u32("diskGib");
        // Rejects out-of-range sizes with check_create_ranges' text before lima_create_job runs.
        TRY(lima::check_create_ranges(cpus, memory, disk));
        return null_or_error(lima::lima_create_job(fw::emitter_of(call.app), cpus, memory, disk));
    });
    registry.set("lima_start", [](CallContext& call, const Args&) -> Result {
        return null_or_error(lima::lima_start_job(fw::emitter_of(call.app)));
    });
    registry.set("lima_stop", [](CallContext& call, const Args&) -> Result {
        return null_or_error(lima::lima_stop_job(fw::emitter_of(call.app)));
    });
    registry.set("lima_delete", [](CallContext& call, const Args&) -> Result {
        return null_or_error(lima::lima_delete_job(fw::emitter_of(call.app)));
    });
    // Unlike lima_create, diskGib is optional here and goes to the job as an optional with no
    // range check in this body.
    registry.set("lima_set_resources", [](CallContext& call, const Args& args) -> Result {
        return null_or_error(lima::lima_set_resources_job(fw::emitter_of(call.app), args.u32("cpus"),
                                                          args.u32("memoryGib"), args.opt_u32("diskGib")));
    });
    registry.set("lima_logs", [](CallContext&, const Args& args) -> Result {
        // The table runs lima_logs inline; an absent lines key reaches lima_logs as an empty
        // optional.
        auto text = TRY(lima::lima_logs(args.opt_u64("lines")));
        return Json(text);
    });
}

}  // namespace vistrel::cmd
