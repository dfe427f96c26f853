// The JSON reader: whatever it accepts writes back to a text that reads to the same value,
// and writing that again gives the same text.
#include "common/json.hpp"
#include "fuzz_check.hpp"

using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (auto duplicates : {DuplicateKeys::Keep, DuplicateKeys::Reject}) {
        JsonReadOptions options;
        options.duplicates = duplicates;
        auto value = parse_json(fuzz_text(data, size), options);
        if (!value) continue;
        const std::string written = to_json(*value);
        auto again = parse_json(written, options);
        FUZZ_CHECK(again.has_value(), "what was written reads back");
        FUZZ_CHECK(to_json(*again) == written, "writing is a fixed point");
    }
    return 0;
}
