#include "aitools/apply.hpp"
#include "aitools/preview.hpp"
#include "aitools/tools.hpp"
#include "app/command.hpp"
#include "common/try.hpp"

namespace vistrel::cmd {

// Binds the bodies of this area's commands. Each runs as a blocking task: it reads (and for
// apply, writes) the person's files.
void register_aitools_commands(Bodies& bodies) {
    bodies.bind<AitoolsStatus>([](CallContext&, const AitoolsStatus&) -> Result {
        auto statuses = TRY(aitools::collect_ai_tool_statuses());
        Json list = Json::array();
        for (const auto& status : statuses) list.push_back(aitools::to_json_value(status));
        return list;
    });
    bodies.bind<AitoolsPreview>([](CallContext&, const AitoolsPreview& a) -> Result {
        auto preview = TRY(aitools::run_ai_tool_preview(a.id, a.connect));
        return aitools::to_json_value(preview);
    });
    bodies.bind<AitoolsApply>([](CallContext&, const AitoolsApply& a) -> Result {
        auto result = TRY(aitools::apply_ai_tool_config(a.id, a.connect));
        return aitools::to_json_value(result);
    });
}

}  // namespace vistrel::cmd
