// The events task: connections one after another for the life of the process, the cloud
// status they give, and the waits between them.

#include "events_connection.h"

#include "logger.h"

#include <algorithm>

namespace cloud {
namespace {

using namespace std::chrono_literals;

constexpr auto first_delay = 1s;
constexpr auto longest_delay = 30s;
// An attempt that lasted this long was a working connection: the back-off starts over.
constexpr auto long_attempt = 60s;
// A session the cloud ended this long after the attempt began is signed in again at once.
constexpr auto quick_sign_in = 5s;

} // namespace

void run_events(Cloud& cloud, const EventHooks& hooks, EventsEnv& env) {
  const auto push = [&] {
    if (hooks.push_state) {
      hooks.push_state();
    }
  };
  EventsEnv::clock::duration delay = first_delay;
  while (!env.stopping()) {
    const auto started = env.now();
    auto outcome = run_connection(cloud, hooks, env);
    if (env.stopping()) {
      return;
    }
    if (outcome && outcome->code == "setup") {
      // No account on this device: nothing to listen to until one is made, recovered or
      // linked.
      cloud.set_status(CloudStatus::Online);
      push();
      if (!env.wait_for_wake(cloud.wake())) {
        return;
      }
      continue;
    }
    if (outcome && outcome->code == "signed_out") {
      logger.info("cloud: this session ended; signing in again");
      if (env.now() - started > quick_sign_in) {
        continue;
      }
    } else if (outcome) {
      cloud.set_offline_reason(outcome->message);
      if (cloud.set_status(CloudStatus::Offline)) {
        logger.info("cloud: offline (" + outcome->message + ")");
        push();
      }
    }
    if (env.now() - started > long_attempt) {
      delay = first_delay;
    }
    if (!env.wait(delay, cloud.wake())) {
      return;
    }
    delay = std::min<EventsEnv::clock::duration>(delay * 2, longest_delay);
    if (cloud.set_status(CloudStatus::Connecting)) {
      push();
    }
  }
}

void events_socket(std::shared_ptr<Cloud> cloud, EventHooks hooks) {
  if (!cloud) {
    return;
  }
  const auto env = steady_env();
  run_events(*cloud, hooks, *env);
}

} // namespace cloud
