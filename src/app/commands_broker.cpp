/*
 * Binds the broker commands, each a thin wrapper that passes its arguments to one broker job and
 * turns the job's outcome into the command's JSON answer. A job's failure comes back through TRY
 * as the command's error text. Stop has no failure path of its own here and answers null.
 */
#include "app/command.hpp"
#include "broker/broker.hpp"
#include "common/try.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::cmd {

void register_broker_commands(Bodies& bodies) {
    bodies.bind<BrokerStatus>(
        [](CallContext&, const BrokerStatus&) -> Result { return broker::broker_status_job(); });
    bodies.bind<BrokerPullAcr>([](CallContext& call, const BrokerPullAcr& a) -> Result {
        // Unlike load, the pull is also handed the application's emitter along with the operation
        // argument; the answer is the returned digest as JSON.
        auto digest =
            TRY(broker::broker_pull_acr_job(fw::emitter_of(call.app), a.registry, a.reference, a.operation));
        return Json(digest);
    });
    bodies.bind<BrokerLoadImage>([](CallContext&, const BrokerLoadImage& a) -> Result {
        auto digest = TRY(broker::broker_load_image_job(a.path));
        return Json(digest);
    });
    bodies.bind<BrokerStart>([](CallContext&, const BrokerStart& a) -> Result {
        TRY(broker::broker_start_job(a.token, a.group_uuid, a.max_concurrency, a.repository_acquisition));
        return Json(nullptr);
    });
    bodies.bind<BrokerStop>([](CallContext&, const BrokerStop&) -> Result {
        broker::broker_stop_job();
        return Json(nullptr);
    });
    bodies.bind<BrokerLogs>([](CallContext&, const BrokerLogs& a) -> Result {
        auto logs = TRY(broker::broker_logs_job(a.lines));
        return Json(logs);
    });
}

}  // namespace vistrel::cmd
