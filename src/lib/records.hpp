#pragma once
// Records that commands receive as arguments. The dispatcher reads them (from an object, or an
// array of the values in declaration order); the command bodies take them typed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// One attention entry of the tray menu.
struct TrayItem {
    std::string id;
    std::string label;
};

// The event argument of plim_sign.
struct UnsignedEvent {
    std::uint32_t kind = 0;
    std::string content;
    std::vector<std::vector<std::string>> tags;
    std::optional<std::uint64_t> created_at;
};

// The payload argument of computer_use_perform.
struct ComputerUseRequest {
    std::string action;
    std::string caller_id;    // "callerId"
    std::uint64_t epoch = 0;  // absent gives 0; null is not accepted
    std::optional<std::uint32_t> screen;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> button;
    std::optional<std::int64_t> count;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<bool> command;
    std::optional<bool> shift;
    std::optional<bool> option;
    std::optional<bool> control;
    std::optional<std::int64_t> dx;
    std::optional<std::int64_t> dy;
};

}  // namespace vistrel
