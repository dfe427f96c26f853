/*
 * Binds the computer-use commands: set_gate stores the sign-in, enabled, allowed and epoch values
 * in the shared gate, and perform passes each payload to computer_use::perform together with that
 * same gate.
 */
#include "app/command.hpp"
#include "computer_use/gate.hpp"

namespace vistrel::cmd {

void register_computer_use_commands(Bodies& bodies) {
    bodies.bind<ComputerUseSetGate>([](CallContext&, const ComputerUseSetGate& a) -> Result {
        computer_use::computer_use_gate().store(a.signed_in, a.enabled, a.allowed, a.epoch);
        return Json(nullptr);
    });
    bodies.bind<ComputerUsePerform>([](CallContext&, const ComputerUsePerform& a) -> Result {
        return computer_use::perform(computer_use::computer_use_gate(), a.payload);
    });
    bodies.bind<ComputerUsePermissions>(
        [](CallContext&, const ComputerUsePermissions&) -> Result { return computer_use::permissions(); });
    // Opening settings fails every time with the area's unavailable text.
    bodies.bind<ComputerUseOpenSettings>([](CallContext&, const ComputerUseOpenSettings&) -> Result {
        return std::unexpected(std::string(computer_use::unavailable_text));
    });
}

}  // namespace vistrel::cmd
