#pragma once
// How a command body meets the dispatcher. The dispatcher matches the name, reads the arguments
// by kind in the table's order (all JSON handling of arguments lives there) and hands them to
// the body, a plain function that returns a value or an error text:
//
//   registry.set("acp_start", [](CallContext& call, const Args& args) -> Result {
//       return acp::start(call.app, args.text("engine"), args.text("cwd"));
//   });
//
// Each area binds its own commands in src/lib/commands_<area>.cpp.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "framework/core/invocation.hpp"
#include "lib/records.hpp"

namespace vistrel::fw {
class AppHandle;
}

namespace vistrel::cmd {

// A command's outcome: its JSON value (Json(nullptr) for none), or the error text that the
// page receives as a JSON string.
using Result = std::expected<Json, std::string>;

// The arguments of one call, already read and checked against the table. Asking for a key or
// a kind that the table does not list for the command is a programming error (it aborts).
class Args {
  public:
    virtual ~Args() = default;
    virtual const std::string& text(std::string_view key) const = 0;
    virtual std::uint32_t u32(std::string_view key) const = 0;
    virtual std::uint64_t u64(std::string_view key) const = 0;
    virtual bool boolean(std::string_view key) const = 0;
    virtual const std::optional<std::string>& opt_text(std::string_view key) const = 0;
    virtual std::optional<std::uint32_t> opt_u32(std::string_view key) const = 0;
    virtual std::optional<std::uint64_t> opt_u64(std::string_view key) const = 0;
    virtual const std::vector<std::string>& texts(std::string_view key) const = 0;
    virtual const Json& json(std::string_view key) const = 0;
    virtual const std::vector<TrayItem>& tray_items(std::string_view key) const = 0;
    virtual const UnsignedEvent& event(std::string_view key) const = 0;
    virtual const ComputerUseRequest& computer_use_request(std::string_view key) const = 0;
    // save_download only: the raw body and the "x-file-name" header (nullptr when absent).
    virtual const fw::RawBody& raw_body() const = 0;
    virtual const std::string* header(std::string_view lower_case_name) const = 0;
};

// What a body gets besides its arguments.
struct CallContext {
    fw::AppHandle& app;  // events, main thread, the main window, managed state
};

using Body = std::function<Result(CallContext& call, const Args& args)>;

class Registry {
  public:
    virtual ~Registry() = default;
    // Binds the body of a command of the table. Binding an unknown name aborts (a typo must not
    // pass silently).
    virtual void set(std::string_view name, Body body) = 0;
};

}  // namespace vistrel::cmd
