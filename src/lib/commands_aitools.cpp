#include "aitools/apply.hpp"
#include "aitools/preview.hpp"
#include "aitools/tools.hpp"
#include "common/try.hpp"
#include "lib/command.hpp"

namespace vistrel::cmd {

// Binds the bodies of this area's commands. Each runs as a blocking task: it reads (and for
// apply, writes) the person's files.
void register_aitools_commands(Registry& registry) {
    registry.set("aitools_status", [](CallContext&, const Args&) -> Result {
        auto statuses = TRY(aitools::collect_ai_tool_statuses());
        Json list = Json::array();
        for (const auto& status : statuses) list.push_back(aitools::to_json_value(status));
        return list;
    });
    registry.set("aitools_preview", [](CallContext&, const Args& args) -> Result {
        const std::string& id = args.text("id");
        bool connect = args.boolean("connect");
        auto preview = TRY(aitools::run_ai_tool_preview(id, connect));
        return aitools::to_json_value(preview);
    });
    registry.set("aitools_apply", [](CallContext&, const Args& args) -> Result {
        const std::string& id = args.text("id");
        bool connect = args.boolean("connect");
        auto result = TRY(aitools::apply_ai_tool_config(id, connect));
        return aitools::to_json_value(result);
    });
}

}  // namespace vistrel::cmd
