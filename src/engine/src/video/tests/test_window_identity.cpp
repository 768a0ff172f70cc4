// Whether a chosen window still belongs to the process it was chosen for: the rule as a table,
// and a real window whose owner is restarted under the same pid, in a pid namespace the test
// makes so that the pid can be handed out again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "video/window_identity.h"
#include "x_session.h"

namespace {

using namespace webrtc_sources;
using namespace std::chrono_literals;

window_state_t state_of(bool exists, std::int32_t pid, std::uint64_t started_us) {
  window_state_t state;
  state.exists = exists;
  state.pid = pid;
  state.started_us = started_us;
  state.bounds = platf::crop_rect_t{10, 20, 300, 200};
  state.display_id = "7";
  return state;
}

TEST(window_identity, only_the_same_process_matches) {
  constexpr std::uint64_t start = 1'767'000'000'000'000;
  struct case_t {
    const char* name;
    window_state_t state;
    window_identity_t identity;
    bool matches;
  };
  const case_t cases[] = {
      {"same pid and start", state_of(true, 4242, start), {4242, start}, true},
      {"pid reused after a restart", state_of(true, 4242, start + 10'000), {4242, start}, false},
      {"window handed to another process", state_of(true, 5151, start), {4242, start}, false},
      {"window gone", state_of(false, 4242, start), {4242, start}, false},
      {"owner's start unknown now", state_of(true, 4242, 0), {4242, start}, false},
      {"start not remembered", state_of(true, 4242, start), {4242, 0}, false},
      {"both starts unknown", state_of(true, 4242, 0), {4242, 0}, false},
      {"no pid", state_of(true, 0, start), {0, start}, false},
  };
  for (const auto& c : cases) {
    const auto verified = verify_identity(c.state, c.identity);
    ASSERT_EQ(verified.has_value(), c.matches) << c.name;
    if (verified) {
      EXPECT_TRUE(verified->exists);
      EXPECT_EQ(verified->pid, c.state.pid);
      EXPECT_EQ(verified->started_us, c.state.started_us);
      EXPECT_EQ(verified->bounds->width, 300);
      EXPECT_EQ(verified->display_id, "7");
    }
  }
}

// What the namespace's first process found; any value but `restart_refused` names the step
// that went wrong.
enum outcome_e : int {
  restart_refused = 0,
  no_namespace = 10,
  no_proc,
  first_owner_not_pid_2,
  first_state_wrong,
  first_identity_refused,
  pid_not_reset,
  second_owner_not_pid_2,
  second_state_wrong,
  restart_accepted,
  fresh_identity_refused,
};

pid_t sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      ::pause();
    }
  }
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The window state once the window list shows the expected owner (it caches briefly).
window_state_t state_owned_by(std::uint64_t window, std::int32_t pid, std::uint64_t other_start) {
  window_state_t state;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    std::this_thread::sleep_for(60ms);
    state = window_state(window);
  } while ((state.pid != pid || state.started_us == 0 || state.started_us == other_start) &&
           std::chrono::steady_clock::now() < deadline);
  return state;
}

// Runs as pid 1 of a new pid namespace with its own /proc.
int owner_restart_in_namespace(std::uint64_t window) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return no_proc;
  }
  const pid_t first = sleeper();
  if (first != 2) {
    return first_owner_not_pid_2;
  }
  const auto chosen = state_owned_by(window, 2, 0);
  if (!chosen.exists || chosen.pid != 2 || chosen.started_us == 0) {
    stop(first);
    return first_state_wrong;
  }
  const window_identity_t identity{chosen.pid, chosen.started_us};
  if (!verify_identity(chosen, identity)) {
    stop(first);
    return first_identity_refused;
  }

  stop(first);
  // The kernel counts start times in clock ticks: let at least one pass.
  std::this_thread::sleep_for(50ms);
  {
    std::ofstream last_pid{"/proc/sys/kernel/ns_last_pid"};
    last_pid << 1;
    if (!last_pid.flush()) {
      return pid_not_reset;
    }
  }
  const pid_t second = sleeper();
  if (second != 2) {
    if (second > 0) {
      stop(second);
    }
    return second_owner_not_pid_2;
  }
  const auto now = state_owned_by(window, 2, chosen.started_us);
  int outcome = restart_refused;
  if (!now.exists || now.pid != 2 || now.started_us == 0 || now.started_us == chosen.started_us) {
    outcome = second_state_wrong;
  } else if (verify_identity(now, identity)) {
    outcome = restart_accepted;
  } else if (!verify_identity(now, window_identity_t{now.pid, now.started_us})) {
    outcome = fresh_identity_refused;
  }
  stop(second);
  return outcome;
}

TEST(window_identity, an_owner_restarted_under_the_same_pid_is_refused) {
  tf::testsupport::x_session_t session{{.width = 800, .height = 600}};
  ASSERT_TRUE(session.ok()) << session.error();
  session.use_as_default();
  const auto window =
      session.create_window({.x = 50, .y = 50, .width = 300, .height = 200, .title = "chosen"});
  ASSERT_NE(window, 0u);
  // The owner is the namespace's first child, pid 2 inside it.
  ASSERT_EQ(session
                .run({"xprop", "-id", std::to_string(window), "-f", "_NET_WM_PID", "32c", "-set",
                      "_NET_WM_PID", "2"})
                .status,
            0);

  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      ::_exit(no_namespace);
    }
    const pid_t init = ::fork();
    if (init == 0) {
      ::_exit(owner_restart_in_namespace(window));
    }
    int status = 0;
    if (init < 0 || ::waitpid(init, &status, 0) != init || !WIFEXITED(status)) {
      ::_exit(no_namespace);
    }
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), restart_refused);
}

} // namespace
