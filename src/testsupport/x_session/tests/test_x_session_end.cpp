// A test's X server ends with the test, however the test ends: one that an X error ends
// (Xlib's default handler exits the program) leaves no server behind to hold the display.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "x_session.h"

using tf::testsupport::x_session_t;
using namespace std::chrono_literals;

namespace {

// Whether a client can still open `display`.
bool answers(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) {
    return false;
  }
  XCloseDisplay(connection);
  return true;
}

TEST(XSessionEnd, TheServerGoesWithATestThatAnXErrorEnds) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // What this process has buffered is not written twice by the child's exit.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    x_session_t x{{.width = 320, .height = 240, .window_manager = false}};
    if (!x.ok()) {
      ::_exit(3);
    }
    const std::string said = x.display() + "\n";
    if (::write(report[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
      ::_exit(3);
    }
    Display* connection = XOpenDisplay(x.display().c_str());
    if (connection == nullptr) {
      ::_exit(3);
    }
    // No such window: Xlib's own handler reports the error and exits, the session still up.
    XDestroyWindow(connection, 0x1fffffff);
    XSync(connection, False);
    ::_exit(4);
  }
  ::close(report[1]);
  std::string display;
  char c = 0;
  while (::read(report[0], &c, 1) == 1 && c != '\n') {
    display += c;
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ASSERT_FALSE(display.empty());

  // The server's process, as its lock names it, for the clean-up should it outlive the test.
  long server = 0;
  std::ifstream{"/tmp/.X" + display.substr(1) + "-lock"} >> server;
  bool gone = false;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       !gone && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    gone = !answers(display);
  }
  EXPECT_TRUE(gone) << display << " still answers after its test ended";
  if (!gone && server > 0) {
    ::kill(static_cast<pid_t>(server), SIGKILL);
  }
}

} // namespace
