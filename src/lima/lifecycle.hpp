#pragma once
// Creating, starting, stopping, resizing and deleting the agents VM.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "framework/core/app_handle.hpp"

namespace vistrel::lima {

inline constexpr std::string_view create_range_text = "Choose 1–32 CPUs, 2–64 GB memory and 20–500 GB disk.";

// The range check `lima_create` makes before anything runs.
std::expected<void, std::string> check_create_ranges(std::uint32_t cpus, std::uint32_t memory_gib,
                                                     std::uint32_t disk_gib);

// `operation`: the name by which the page may cancel the creation (cancel_running).
std::expected<void, std::string> lima_create_job(const fw::EmitFn& emit, std::uint32_t cpus,
                                                 std::uint32_t memory_gib, std::uint32_t disk_gib,
                                                 std::optional<std::string> operation = std::nullopt);
std::expected<void, std::string> lima_start_job(const fw::EmitFn& emit);
std::expected<void, std::string> lima_stop_job(const fw::EmitFn& emit);
std::expected<void, std::string> lima_delete_job(const fw::EmitFn& emit);
std::expected<void, std::string> lima_install_job();
std::expected<void, std::string> lima_set_resources_job(const fw::EmitFn& emit, std::uint32_t cpus,
                                                        std::uint32_t memory_gib,
                                                        std::optional<std::uint32_t> disk_gib);

}  // namespace vistrel::lima
