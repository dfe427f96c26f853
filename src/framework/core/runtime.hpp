#pragma once
// The async runtime: a fixed pool of workers for command tasks and a growing pool for blocking
// work (files, dialogs, the keyring, child processes, waiting). Created on first use.
#include <functional>

namespace vistrel::fw {

// Runs `task` on a worker thread. Tasks must not block for long: they hand blocking work to
// spawn_blocking or run_blocking.
void spawn(std::function<void()> task);

// Runs `job` on the blocking pool, which starts a new thread when all its threads are busy and
// lets idle ones end after a while.
void spawn_blocking(std::function<void()> job);

}  // namespace vistrel::fw
