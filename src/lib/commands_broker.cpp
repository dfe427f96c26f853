/*
 * Binds the bodies of the broker_ commands to the broker module's jobs. Each body turns a job's
 * outcome into a JSON value or passes on its error text. Only broker_pull_acr receives the
 * application's event emitter.
 */
#include "broker/broker.hpp"
#include "common/try.hpp"
#include "framework/core/app_handle.hpp"
#include "lib/command.hpp"

namespace vistrel::cmd {

void register_broker_commands(Registry& registry) {
    registry.set("broker_status",
                 [](CallContext&, const Args&) -> Result { return broker::broker_status_job(); });
    registry.set("broker_pull_acr", [](CallContext& call, const Args& args) -> Result {
        // The emitter lets the job send events to the page while it runs; the digest is answered
        // as a JSON string.
        auto digest = broker::broker_pull_acr_job(fw::emitter_of(call.app), args.text("registry"),
                                                  args.text("reference"));
        if (!digest) return std::unexpected(digest.error());
        return Json(*digest);
    });
    registry.set("broker_load_image", [](CallContext&, const Args& args) -> Result {
        auto digest = TRY(broker::broker_load_image_job(args.text("path")));
        return Json(digest);
    });
    registry.set("broker_start", [](CallContext&, const Args& args) -> Result {
        // On success the started value is dropped and the page gets null; only a failure carries
        // text.
        auto started =
            broker::broker_start_job(args.text("token"), args.text("groupUuid"), args.u32("maxConcurrency"),
                                     args.boolean("repositoryAcquisition"));
        if (!started) return std::unexpected(started.error());
        return Json(nullptr);
    });
    registry.set("broker_stop", [](CallContext&, const Args&) -> Result {
        // broker_stop_job's outcome is not inspected, so every call answers null.
        broker::broker_stop_job();
        return Json(nullptr);
    });
    registry.set("broker_logs", [](CallContext&, const Args& args) -> Result {
        // lines is optional: an absent key reaches the job as an empty optional.
        auto logs = TRY(broker::broker_logs_job(args.opt_u32("lines")));
        return Json(logs);
    });
}

}  // namespace vistrel::cmd
