/*
 * Binds the computer_use_ bodies to one shared gate: computer_use_set_gate writes into it and
 * computer_use_perform passes the same gate to computer_use::perform with the request.
 */
#include "computer_use/gate.hpp"
#include "lib/command.hpp"

namespace vistrel::cmd {

void register_computer_use_commands(Registry& registry) {
    registry.set("computer_use_set_gate", [](CallContext&, const Args& args) -> Result {
        // Stores the four values together in the process-wide gate that later perform calls
        // receive.
        computer_use::computer_use_gate().store(args.boolean("signedIn"), args.boolean("enabled"),
                                                args.texts("allowed"), args.u64("epoch"));
        return Json(nullptr);
    });
    registry.set("computer_use_perform", [](CallContext&, const Args& args) -> Result {
        return computer_use::perform(computer_use::computer_use_gate(), args.computer_use_request("payload"));
    });
    registry.set("computer_use_permissions",
                 [](CallContext&, const Args&) -> Result { return computer_use::permissions(); });
    registry.set("computer_use_open_settings", [](CallContext&, const Args&) -> Result {
        // Answers every call with the error text computer_use::kUnavailableText.
        return std::unexpected(std::string(computer_use::kUnavailableText));
    });
}

}  // namespace vistrel::cmd
