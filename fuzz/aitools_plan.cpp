// The edit of an AI tool's configuration file: for any text a tool may hold (the first byte
// picks the tool and the wish), a plan that succeeds is idempotent (planning again from its
// result changes nothing) and its result reads back as connected, or as absent.
#include "aitools/plan.hpp"
#include "aitools/tools.hpp"
#include "common/text.hpp"
#include "fuzz_check.hpp"

using namespace vistrel;
using namespace vistrel::aitools;

namespace {
constexpr std::string_view executable_path = "/opt/Merovant Vistrel/bin/merovant-vistrel";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const AiTool tool = all_tools[data[0] % all_tools.size()];
    const bool connect = (data[0] / all_tools.size()) % 2 == 0;
    const std::string_view text = fuzz_text(data + 1, size - 1);
    if (!text::is_valid_utf8(text)) return 0;  // files are read as UTF-8 text or not at all
    (void)read_server_entry(tool, text);
    auto planned = plan_config_edit(tool, text, executable_path, connect);
    if (!planned) return 0;
    auto again = plan_config_edit(tool, *planned, executable_path, connect);
    FUZZ_CHECK(again.has_value(), "the planned text can be planned again");
    FUZZ_CHECK(*again == *planned, "planning is idempotent");
    auto entry = read_server_entry(tool, *planned);
    FUZZ_CHECK(entry.has_value(), "the planned text reads back");
    const LinkState link = classify_link(*entry, executable_path);
    FUZZ_CHECK(link == (connect ? LinkState::Connected : LinkState::Absent),
               "the planned text is what was wished");
    return 0;
}
