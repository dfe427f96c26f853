#pragma once
// The contract between the native side and the web interface, as one JSON document: every
// command of the table with its arguments and result shape, every event the native side sends
// to the page, and every plugin operation the window "main" is granted. A build step writes it
// to <build dir>/contract/command-contract.json; the web interface keeps a copy beside its
// bridge (web/src/native, written by `npm run contract`) and derives its command types from it.
#include "common/json.hpp"

namespace vistrel::cmd {

// {"commands": [{"name", "args": [{"name", "kind"}], "raw_body", "result"}] in table order,
//  "events": [...] sorted, "plugin_operations": [...] sorted}
Json command_contract();

}  // namespace vistrel::cmd
