// The computer-use gate: which caller may act, under which gate version, and what everyone
// else is told.
#include "computer_use/gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.hpp"

using namespace vistrel;
using namespace vistrel::computer_use;

namespace {

// The arguments of one store call: signed-in flag, enabled flag, allowed callers and gate epoch.
struct Update {
    bool signed_in;
    bool enabled;
    std::vector<std::string> allowed;
    std::uint64_t epoch;
};

// Sends a click for caller at epoch through perform, checks that the answer fits the command's
// Result shape, and returns it as JSON text for a whole-string comparison.
std::string answer(const Gate& gate, std::string caller, std::uint64_t epoch) {
    ComputerUseRequest request;
    request.action = "computer_click";
    request.caller_id = std::move(caller);
    request.epoch = epoch;
    const Json answer = perform(gate, request);
    // What the command contract tells the web interface of this answer.
    EXPECT_TRUE(cmd::shape::matches<cmd::ComputerUsePerform::Result>(answer)) << answer;
    return to_json(answer);
}

// The text is inserted without escaping, so it must contain nothing that JSON would escape.
std::string refused(std::string_view text) {
    return R"({"text":")" + std::string(text) + R"(","isError":true})";
}

}  // namespace

TEST(ComputerUseGate, AnswersEachCallerAsTheGateSays) {
    const std::string sign_in = refused(sign_in_text);
    const std::string off = refused(off_text);
    const std::string not_allowed = refused(not_allowed_text);
    const std::string unavailable = refused(unavailable_text);
    struct Case {
        const char* name;
        std::vector<Update> updates;
        std::string caller;
        std::uint64_t epoch;
        std::string expected;
    };
    // The rows show the order of checks. No update or signed out gives sign_in, and disabled gives
    // off. A caller missing from allowed gives not_allowed whatever its epoch, and an epoch other
    // than the stored one gives off. Everything else gives unavailable. An update with a lower
    // epoch is ignored, while an equal or higher one replaces the stored state: after stores at 5
    // and 6, a request at 5 gets off.
    const std::vector<Case> cases = {
        {"before any update", {}, "u|k", 0, sign_in},
        {"enabled but signed out is stored as off", {{false, true, {"u|k"}, 1}}, "u|k", 1, sign_in},
        {"signed in, turned off", {{true, false, {"u|k"}, 1}}, "u|k", 1, off},
        {"caller not allowed, whatever the epoch", {{true, true, {"u|other"}, 1}}, "u|k", 7, not_allowed},
        {"ids compare as whole texts", {{true, true, {"u|k"}, 1}}, "u|K", 1, not_allowed},
        {"another gate version", {{true, true, {"u|k"}, 2}}, "u|k", 1, off},
        {"everything in order", {{true, true, {"u|k", "u|k"}, 3}}, "u|k", 3, unavailable},
        {"a payload without epoch passes only at epoch 0", {{true, true, {"u|k"}, 0}}, "u|k", 0, unavailable},
        {"an older update is dropped",
         {{true, true, {"u|k"}, 5}, {false, false, {}, 4}},
         "u|k",
         5,
         unavailable},
        {"an equal epoch replaces",
         {{true, true, {"u|k"}, 5}, {true, true, {"u|x"}, 5}},
         "u|k",
         5,
         not_allowed},
        {"a newer epoch replaces", {{true, true, {"u|k"}, 5}, {true, true, {"u|k"}, 6}}, "u|k", 5, off},
    };
    for (const auto& c : cases) {
        // A fresh gate for each case keeps stored state from leaking between rows.
        Gate gate;
        for (const auto& u : c.updates) gate.store(u.signed_in, u.enabled, u.allowed, u.epoch);
        EXPECT_EQ(answer(gate, c.caller, c.epoch), c.expected) << c.name;
    }
}

TEST(ComputerUseGate, PermissionsAreFixedOnThisPlatform) {
    EXPECT_TRUE(cmd::shape::matches<cmd::ComputerUsePermissions::Result>(permissions()));
    // Permissions are constant here, and the expected text fixes their key order.
    EXPECT_EQ(to_json(permissions()),
              R"({"platform":"other","screenRecording":"unavailable","accessibility":"unavailable"})");
    EXPECT_EQ(off_text, "Computer use is off. Turn it on in Settings \u2192 Computer use.");
}
