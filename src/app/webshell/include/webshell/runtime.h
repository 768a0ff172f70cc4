#pragma once
// The app's async runtime: tasks for work that waits on the network or timers, and blocking
// workers for work that blocks a thread (child processes, files, modal waits). Neither runs
// on the event loop.

#include <chrono>
#include <functional>
#include <future>

namespace webshell::runtime {

void spawn(std::function<void()> task);
// Runs `task` as a task once `delay` has passed; no thread waits meanwhile.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
// Runs `work` on a blocking worker; the future is ready when it has run.
std::future<void> spawn_blocking(std::function<void()> work);

} // namespace webshell::runtime
