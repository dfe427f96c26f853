#pragma once
// Checks of signed events as relays deliver them, a batch at a time: the id is the SHA-256 of the
// event's canonical text and the signature is the author's BIP-340 signature over that id.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vistrel::plim {

// The most events one call checks, and the most text they may bring (contents and tag items):
// a call holds a thread of the blocking pool, so a larger history comes in several calls.
inline constexpr std::size_t max_verify_events = 500;
inline constexpr std::size_t max_verify_bytes = 4 * 1024 * 1024;

// True when `event` is an object with a 64 lower-case hexadecimal `id` and `pubkey`, a 128
// hexadecimal `sig` (either case), non-negative integer `created_at` and `kind` up to 2^53 - 1,
// `tags` a list of lists of texts and `content` a text; when `id` is the hash of its canonical
// text, and `sig` verifies for `pubkey` over it. Anything else is false, never an error.
bool verify_event(const Json& event);

// One answer per event, in order. Errors: "events must be a list", "too many events to check
// at once (at most 500)", "events too large to check at once (at most 4 MiB)".
std::expected<std::vector<bool>, std::string> verify_events(const Json& events);

}  // namespace vistrel::plim
