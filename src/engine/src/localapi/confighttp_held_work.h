#pragma once
// Work that waits (a child program, a network probe) away from the local API's one worker:
// the handler keeps its reply slot, hands the wait to a lane and returns, and the lane
// answers when the wait is over. Each lane runs its jobs one after the other on a thread of
// its own, so two enrolments never race, and the worker stays free for the lease and
// every other route meanwhile.

#include <functional>
#include <string_view>

namespace confighttp {

// Runs job on the named lane's thread, started on first use.
void run_held(std::string_view lane, std::function<void()> job);

// Ends every lane once its running job is done; jobs still queued are dropped (their
// replies close unanswered). A later run_held starts the lane afresh.
void stop_held_work();

} // namespace confighttp
