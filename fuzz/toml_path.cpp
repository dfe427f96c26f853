// Codex's config.toml all the way: the status reading and both edits, on any UTF-8 text. The
// TOML reader must never stop on an assertion or reach unreachable code (the text check in
// front of it turns such texts into parse errors), and a successful edit is idempotent.
#include "aitools/plan.hpp"
#include "aitools/tools.hpp"
#include "common/text.hpp"
#include "fuzz_check.hpp"

using namespace vistrel;
using namespace vistrel::aitools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_text(data, size);
    if (!text::is_valid_utf8(text)) return 0;
    (void)read_server_entry(AiTool::Codex, text);
    for (bool connect : {true, false}) {
        auto planned = plan_config_edit(AiTool::Codex, text, "/usr/bin/merovant-vistrel", connect);
        if (!planned) continue;
        auto again = plan_config_edit(AiTool::Codex, *planned, "/usr/bin/merovant-vistrel", connect);
        FUZZ_CHECK(again && *again == *planned, "the TOML edit is idempotent");
    }
    return 0;
}
