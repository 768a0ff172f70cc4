#pragma once
// A private X desktop for tests: Xvfb on a display number free in every network namespace
// (x_display_claim.h), so that clients in other namespaces reach it through its socket file;
// openbox as the window manager, helpers to run X tools (xdotool, wmctrl, xsetroot...)
// against it and to open plain solid-colour windows. Everything is stopped by process id
// when the session goes, and the server also when the test's process ends without that (an
// X error's exit, a crash): make the session on the thread that runs the test.
//
//   tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
//   ASSERT_TRUE(x.ok()) << x.error();
//   x.use_as_default();                    // DISPLAY points here until the session ends
//   auto w = x.create_window({.x = 100, .y = 100, .width = 200, .height = 150,
//                             .rgb = 0xff0000, .title = "red"});
//   x.xdotool({"windowmove", "--sync", std::to_string(w), "300", "200"});

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "x_display_claim.h"

namespace tf::testsupport {

class x_session_t {
public:
  struct options_t {
    int width = 1280;
    int height = 720;
    bool window_manager = true; // start openbox and wait until it manages windows
  };

  struct window_options_t {
    int x = 0;
    int y = 0;
    int width = 100;
    int height = 100;
    std::uint32_t rgb = 0x000000; // 0xRRGGBB, painted by the server itself
    std::string title;
  };

  struct result_t {
    int status = -1;    // exit status, -1 when the program could not run
    std::string output; // what it wrote to stdout
  };

  x_session_t() : x_session_t(options_t{}) {}
  explicit x_session_t(const options_t& options);
  ~x_session_t();
  x_session_t(const x_session_t&) = delete;
  x_session_t& operator=(const x_session_t&) = delete;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  // ":N"
  const std::string& display() const { return m_display; }

  // Sets DISPLAY to this server for the rest of the session (restored afterwards).
  void use_as_default();

  // Runs a program with DISPLAY set to this server and waits for it (stdout captured,
  // stderr dropped). Gives up after `timeout_ms` and kills it.
  result_t run(const std::vector<std::string>& argv, int timeout_ms = 20000) const;
  result_t xdotool(const std::vector<std::string>& args) const;
  result_t wmctrl(const std::vector<std::string>& args) const;
  // Starts a program in the background (stopped with the session); its pid, or -1.
  pid_t spawn(const std::vector<std::string>& argv);

  // A top-level window painted with one colour, mapped and (with a window manager)
  // managed, with _NET_WM_PID set to this process. The id, 0 on failure. The windows
  // live until destroy_window or the session's end.
  unsigned long create_window(const window_options_t& options);
  void destroy_window(unsigned long window);
  // Asks the window manager to minimize a window and waits until it is no longer viewable
  // (xdotool's own --sync returns before the window manager has unmapped it). False when it
  // stays viewable.
  bool minimize_window(unsigned long window);
  // Whether another client holds the pointer grabbed now (a panel that takes the mouse does).
  bool pointer_grabbed_elsewhere();
  // Whether the server has any key or mouse button down right now (how an input test ends).
  bool anything_held();
  // Shows a shape of the cursor font (X11/cursorfont.h, XC_...) over the root window from the
  // session's own connection, so it stays until the session ends (one set by a program that
  // exits goes back to the server's default). False when it cannot be made.
  bool set_root_cursor(unsigned int font_shape);

  // Ends the X server at once, as a crash would: every client loses its display. Only the
  // session's end is left to do afterwards.
  void kill_server();

private:
  bool start_server(const options_t& options);
  void stop();

  struct windows_t;
  std::string m_error;
  std::string m_display;
  std::string m_dir;
  std::optional<x_display_claim_t> m_claim;
  pid_t m_xvfb = -1;
  pid_t m_wm = -1;
  std::vector<pid_t> m_children;
  std::unique_ptr<windows_t> m_windows;
  bool m_env_set = false;
  bool m_had_env = false;
  std::string m_saved_env;
};

} // namespace tf::testsupport
