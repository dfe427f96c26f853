#pragma once
// The platform's runner in the agents VM: its coding image, the runner container and how the
// image gets into the VM (pulled from the registry or loaded from an archive).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::broker {

inline constexpr std::string_view runner_container = "merovant-runner";
inline constexpr std::string_view runner_volume = "merovant-runner-state";
inline constexpr std::string_view coding_image = "merovant/coding-runner:current";
inline constexpr std::string_view secret_folder = "/dev/shm/merovant-runner";
inline constexpr std::string_view key_file = "api-key";
inline constexpr std::string_view secret_mount = "/run/merovant-secret";

struct CodingImage {
    std::string digest;        // "sha256:" and (normally) 64 hexadecimal digits
    std::string architecture;  // may be empty
};

// Digest and architecture from `image inspect` output; nullopt without "sha256:".
std::optional<CodingImage> parse_coding_image(std::string_view output);
std::optional<CodingImage> coding_image_info();

// broker_start's checks, in order, before anything changes in the VM.
std::expected<void, std::string> check_start(std::string_view group_uuid, std::uint32_t max_concurrency);

// The exact scripts run in the VM.
std::string container_run_script(std::string_view digest, std::uint32_t max_concurrency,
                                 bool repository_acquisition, std::string_view group_uuid);
std::string logs_script(std::uint32_t lines);

std::expected<void, std::string> broker_start_job(std::string_view token, std::string_view group_uuid,
                                                  std::uint32_t max_concurrency, bool repository_acquisition);
void broker_stop_job();
Json broker_status_job();
std::expected<std::string, std::string> broker_logs_job(std::optional<std::uint32_t> lines);

// The runner's ids from its status report (null members when absent).
std::pair<Json, Json> runner_ids(std::string_view status_report);

// Image acquisition.
inline constexpr std::string_view registry_suffix = ".azurecr.io";
std::expected<void, std::string> check_pull(std::string_view registry, std::string_view reference);
// `operation`: the name by which the page may cancel the pull (lima::cancel_running).
std::expected<std::string, std::string> broker_pull_acr_job(
    const fw::EmitFn& emit, std::string_view registry, std::string_view reference,
    std::optional<std::string> operation = std::nullopt);
std::expected<std::string, std::string> broker_load_image_job(std::string_view path);
// The reference to tag among the "Loaded image: " lines of `nerdctl load`.
std::optional<std::string> choose_loaded_reference(std::string_view load_output);

}  // namespace vistrel::broker
