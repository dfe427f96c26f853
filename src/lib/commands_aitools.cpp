#include "aitools/apply.hpp"
#include "aitools/preview.hpp"
#include "aitools/tools.hpp"
#include "lib/command.hpp"

namespace vistrel::cmd {

// Binds the bodies of this area's commands. Each runs as a blocking task: it reads (and for
// apply, writes) the person's files.
void register_aitools_commands(Registry& registry) {
    registry.set("aitools_status", [](CallContext&, const Args&) -> Result {
        auto statuses = aitools::collect_ai_tool_statuses();
        if (!statuses) return std::unexpected(statuses.error());
        Json list = Json::array();
        for (const auto& status : *statuses) list.push_back(aitools::to_json_value(status));
        return list;
    });
    registry.set("aitools_preview", [](CallContext&, const Args& args) -> Result {
        const std::string& id = args.text("id");
        bool connect = args.boolean("connect");
        auto preview = aitools::run_ai_tool_preview(id, connect);
        if (!preview) return std::unexpected(preview.error());
        return aitools::to_json_value(*preview);
    });
    registry.set("aitools_apply", [](CallContext&, const Args& args) -> Result {
        const std::string& id = args.text("id");
        bool connect = args.boolean("connect");
        auto result = aitools::apply_ai_tool_config(id, connect);
        if (!result) return std::unexpected(result.error());
        return aitools::to_json_value(*result);
    });
}

}  // namespace vistrel::cmd
