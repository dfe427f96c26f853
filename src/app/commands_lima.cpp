/*
 * Binds the Lima VM commands to lima jobs. Jobs that only succeed or fail are turned into a null
 * answer or an error text by null_or_error, while info, logs and cancel answer data. Create,
 * start, stop, delete and set_resources are handed the application's emitter, and create and
 * cancel share an operation argument.
 */
#include "app/command.hpp"
#include "common/try.hpp"
#include "framework/core/app_handle.hpp"
#include "lima/cancel.hpp"
#include "lima/lifecycle.hpp"
#include "lima/vm_info.hpp"

namespace vistrel::cmd {

namespace {

// Turns a void outcome into the command's answer: null on success, and the outcome's error text on
// failure.
Result null_or_error(const std::expected<void, std::string>& outcome) {
    TRY(outcome);
    return Json(nullptr);
}

}  // namespace

void register_lima_commands(Bodies& bodies) {
    bodies.bind<LimaInfo>([](CallContext&, const LimaInfo&) -> Result { return lima::lima_info_job(); });
    bodies.bind<LimaInstall>(
        [](CallContext&, const LimaInstall&) -> Result { return null_or_error(lima::lima_install_job()); });
    bodies.bind<LimaCreate>([](CallContext& call, const LimaCreate& a) -> Result {
        // The requested sizes are checked before the job is called, so an out-of-range request
        // fails without the create job ever running.
        TRY(lima::check_create_ranges(a.cpus, a.memory_gib, a.disk_gib));
        return null_or_error(
            lima::lima_create_job(fw::emitter_of(call.app), a.cpus, a.memory_gib, a.disk_gib, a.operation));
    });
    bodies.bind<LimaStart>([](CallContext& call, const LimaStart&) -> Result {
        return null_or_error(lima::lima_start_job(fw::emitter_of(call.app)));
    });
    bodies.bind<LimaStop>([](CallContext& call, const LimaStop&) -> Result {
        return null_or_error(lima::lima_stop_job(fw::emitter_of(call.app)));
    });
    bodies.bind<LimaDelete>([](CallContext& call, const LimaDelete&) -> Result {
        return null_or_error(lima::lima_delete_job(fw::emitter_of(call.app)));
    });
    bodies.bind<LimaSetResources>([](CallContext& call, const LimaSetResources& a) -> Result {
        return null_or_error(
            lima::lima_set_resources_job(fw::emitter_of(call.app), a.cpus, a.memory_gib, a.disk_gib));
    });
    bodies.bind<LimaLogs>([](CallContext&, const LimaLogs& a) -> Result {
        auto text = TRY(lima::lima_logs(a.lines));
        return Json(text);
    });
    bodies.bind<LimaCancel>(
        [](CallContext&, const LimaCancel& a) -> Result { return Json(lima::cancel_running(a.operation)); });
}

}  // namespace vistrel::cmd
