// Xvfb + openbox for tests, started and stopped by process id.

#include "x_session.h"

#include <X11Support/X11Support.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tf::testsupport {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The current environment with DISPLAY (and HOME, when given) replaced.
std::vector<std::string> childEnvironment(const std::string& display, const std::string& home) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    if (text.rfind("DISPLAY=", 0) == 0 || (!home.empty() && text.rfind("HOME=", 0) == 0)) {
      continue;
    }
    result.emplace_back(text);
  }
  result.push_back("DISPLAY=" + display);
  if (!home.empty()) {
    result.push_back("HOME=" + home);
  }
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// Starts a program; stdout goes to `stdout_fd` (or /dev/null when -1), stderr to
// /dev/null. Descriptors without close-on-exec stay open in the child.
pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The file `name` runs, found on PATH as the shell finds it; empty when there is none.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto folder = rest.substr(0, colon);
    const std::string candidate =
        (folder.empty() ? std::string{"."} : std::string{folder}) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return {};
}

// Starts the X server as spawnProgram does, asked to end when this process does, however it
// ends: a test that an X error or a crash ends leaves no server behind. (The kernel asks when
// the thread that started it ends: sessions are made on the thread that runs the test.)
pid_t spawnServer(std::vector<std::string> argv, std::vector<std::string> env) {
  const auto program = programPath(argv.front());
  if (program.empty()) {
    return -1;
  }
  auto args = pointers(argv);
  auto envp = pointers(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  // Only what is safe between fork and exec here.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) {
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
    ::_exit(127);
  }
  ::execve(program.c_str(), args.data(), envp.data());
  ::_exit(127);
}

void stopChild(pid_t pid) {
  if (pid <= 0) {
    return;
  }
  ::kill(pid, SIGTERM);
  const auto deadline = clock_type::now() + 5s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (clock_type::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool windowManaged(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                         &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    found = std::find(windows, windows + count, window) != windows + count;
  }
  if (data != nullptr) {
    XFree(data);
  }
  return found;
}

} // namespace

// The session's own connection; errors on it (a window a test already closed) are
// dropped instead of ending the test program.
struct x_session_t::windows_t {
  std::unique_ptr<macsim::x11::connection_t> connection;
  Display* display = nullptr;
};

x_session_t::x_session_t(const options_t& options) {
  char dir_template[] = "/tmp/tf-xsession-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    m_error = "cannot create a temporary directory";
    return;
  }
  m_dir = dir_template;

  // A server can lose its number to one that starts at the same moment elsewhere: then the
  // next free number is tried.
  for (int attempt = 0; attempt < 3 && m_display.empty(); ++attempt) {
    m_claim = x_display_claim_t::take();
    if (!m_claim) {
      m_error = "no free X display number";
      return;
    }
    m_error.clear();
    if (!start_server(options)) {
      stopChild(m_xvfb);
      m_xvfb = -1;
      m_claim.reset();
    }
  }
  if (m_display.empty()) {
    stop();
    return;
  }

  m_windows = std::make_unique<windows_t>();
  m_windows->connection = macsim::x11::connection_t::open(m_display);
  if (!m_windows->connection) {
    m_error = "cannot connect to " + m_display;
    stop();
    return;
  }
  m_windows->display = m_windows->connection->get();

  if (options.window_manager) {
    m_wm = spawnProgram({"openbox", "--sm-disable"}, childEnvironment(m_display, m_dir), -1);
    if (m_wm < 0) {
      m_error = "openbox could not be started";
      stop();
      return;
    }
    // Ready once it manages a window: it announces itself on the root window, and even
    // takes the root's redirect, a little before it handles map requests, and a window
    // mapped in between stays unmanaged.
    const auto probe = create_window({.x = 0, .y = 0, .width = 8, .height = 8, .title = "probe"});
    const bool ready = probe != 0;
    destroy_window(probe);
    if (!ready) {
      m_error = "openbox did not start";
      stop();
      return;
    }
  }
}

bool x_session_t::start_server(const options_t& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    m_error = "pipe failed";
    return false;
  }
  // The write end must survive exec in Xvfb: dup it without CLOEXEC. With a number given,
  // -displayfd only says when the server accepts clients (and takes no lock of its own: the
  // claim holds it).
  const int write_fd = ::dup(pipe_fds[1]);
  ::close(pipe_fds[1]);
  const std::string size =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const std::string display = ":" + std::to_string(m_claim->number());
  m_xvfb = spawnServer({"Xvfb", display, "-displayfd", std::to_string(write_fd), "-screen", "0",
                        size, "-nolisten", "tcp", "-noreset"},
                       childEnvironment(":0", ""));
  ::close(write_fd);
  if (m_xvfb < 0) {
    ::close(pipe_fds[0]);
    m_error = "Xvfb could not be started";
    return false;
  }
  m_claim->set_server(m_xvfb);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd waiting{pipe_fds[0], POLLIN, 0};
  const auto deadline = clock_type::now() + 30s;
  while (clock_type::now() < deadline && number.find('\n') == std::string::npos) {
    if (::poll(&waiting, 1, 200) > 0) {
      char buffer[32];
      const auto got = ::read(pipe_fds[0], buffer, sizeof(buffer));
      if (got <= 0) {
        break;
      }
      number.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) {
    m_error = "Xvfb did not report its display";
    return false;
  }
  m_display = display;
  return true;
}

x_session_t::~x_session_t() {
  stop();
}

void x_session_t::kill_server() {
  if (m_xvfb <= 0) {
    return;
  }
  ::kill(m_xvfb, SIGKILL);
  int status = 0;
  ::waitpid(m_xvfb, &status, 0);
  m_xvfb = -1;
  // A killed server leaves its socket behind; its number goes back with the claim.
  const std::string number = m_display.substr(m_display.find(':') + 1);
  std::error_code ignored;
  std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
  m_claim.reset();
}

void x_session_t::stop() {
  for (auto pid : m_children) {
    stopChild(pid);
  }
  m_children.clear();
  m_windows.reset();
  stopChild(m_wm);
  m_wm = -1;
  stopChild(m_xvfb);
  m_xvfb = -1;
  m_claim.reset();
  if (m_env_set) {
    if (m_had_env) {
      ::setenv("DISPLAY", m_saved_env.c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    m_env_set = false;
  }
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    m_dir.clear();
  }
}

void x_session_t::use_as_default() {
  if (!m_env_set) {
    const char* previous = std::getenv("DISPLAY");
    m_had_env = previous != nullptr;
    m_saved_env = previous != nullptr ? previous : "";
    m_env_set = true;
  }
  ::setenv("DISPLAY", m_display.c_str(), 1);
}

x_session_t::result_t x_session_t::run(const std::vector<std::string>& argv, int timeout_ms) const {
  result_t result;
  int pipe_fds[2];
  if (argv.empty() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return result;
  }
  const pid_t pid = spawnProgram(argv, childEnvironment(m_display, m_dir), pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  pollfd reading{pipe_fds[0], POLLIN, 0};
  bool timed_out = false;
  for (;;) {
    if (clock_type::now() > deadline) {
      timed_out = true;
      break;
    }
    if (::poll(&reading, 1, 100) > 0) {
      char buffer[4096];
      const auto got = ::read(pipe_fds[0], buffer, sizeof(buffer));
      if (got <= 0) {
        break;
      }
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(pipe_fds[0]);
  if (timed_out) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

x_session_t::result_t x_session_t::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  // A search walks the window tree, and a window destroyed meanwhile ends it with X's BadWindow
  // error (status 1) before it found anything. One that waits for a match (--sync) never ends
  // with 1 otherwise: that walk is done again, within the same time.
  const bool waits = !args.empty() && args.front() == "search" &&
                     std::find(args.begin(), args.end(), "--sync") != args.end();
  if (!waits) {
    return run(argv);
  }
  const auto deadline = clock_type::now() + 20s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    auto result = run(argv, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
    if (result.status != 1 || !result.output.empty() || clock_type::now() >= deadline) {
      return result;
    }
  }
}

x_session_t::result_t x_session_t::wmctrl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"wmctrl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

pid_t x_session_t::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return -1;
  }
  const pid_t pid = spawnProgram(argv, childEnvironment(m_display, m_dir), -1);
  if (pid > 0) {
    m_children.push_back(pid);
  }
  return pid;
}

bool x_session_t::set_root_cursor(unsigned int font_shape) {
  if (!m_windows || m_windows->display == nullptr) {
    return false;
  }
  Display* display = m_windows->display;
  const Cursor cursor = XCreateFontCursor(display, font_shape);
  if (cursor == None) {
    return false;
  }
  XDefineCursor(display, DefaultRootWindow(display), cursor);
  XSync(display, False);
  return true;
}

unsigned long x_session_t::create_window(const window_options_t& options) {
  if (!m_windows || m_windows->display == nullptr) {
    return 0;
  }
  Display* display = m_windows->display;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), options.x, options.y,
                          static_cast<unsigned>(std::max(1, options.width)),
                          static_cast<unsigned>(std::max(1, options.height)), 0, 0, options.rgb);
  if (window == None) {
    return 0;
  }
  // Ask the window manager to keep the requested place and size.
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = options.x;
  hints.y = options.y;
  hints.width = options.width;
  hints.height = options.height;
  XSetWMNormalHints(display, window, &hints);
  XStoreName(display, window, options.title.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(options.title.data()),
                  static_cast<int>(options.title.size()));
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint class_hint{const_cast<char*>("tfsession"), const_cast<char*>("TfSession")};
  XSetClassHint(display, window, &class_hint);
  XMapRaised(display, window);
  XSync(display, False);

  // A window mapped while the window manager is still starting is not managed: map it
  // again now and then until it is.
  const auto deadline = clock_type::now() + 20s;
  auto remap_at = clock_type::now() + 300ms;
  while (clock_type::now() < deadline) {
    XWindowAttributes attributes{};
    const bool viewable =
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    const bool managed = m_wm < 0 || windowManaged(display, window);
    if (viewable && managed) {
      // Let the server paint the background before anyone looks.
      XSync(display, False);
      return window;
    }
    if (!managed && clock_type::now() > remap_at) {
      XUnmapWindow(display, window);
      XMapRaised(display, window);
      XSync(display, False);
      remap_at = clock_type::now() + 300ms;
    }
    std::this_thread::sleep_for(10ms);
  }
  XDestroyWindow(display, window);
  XSync(display, False);
  return 0;
}

bool x_session_t::minimize_window(unsigned long window) {
  if (!m_windows || m_windows->display == nullptr || window == 0 ||
      xdotool({"windowminimize", std::to_string(window)}).status != 0) {
    return false;
  }
  Display* display = m_windows->display;
  const auto deadline = clock_type::now() + 20s;
  while (clock_type::now() < deadline) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) ||
        attributes.map_state != IsViewable) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool x_session_t::pointer_grabbed_elsewhere() {
  if (!m_windows || m_windows->display == nullptr) {
    return false;
  }
  Display* display = m_windows->display;
  const int result = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask,
                                  GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) {
    XUngrabPointer(display, CurrentTime);
  }
  XSync(display, False);
  return result == AlreadyGrabbed;
}

bool x_session_t::anything_held() {
  if (!m_windows || m_windows->display == nullptr) {
    return false;
  }
  Display* display = m_windows->display;
  char keys[32]{};
  XQueryKeymap(display, keys);
  Window root = 0;
  Window child = 0;
  int rx = 0;
  int ry = 0;
  int wx = 0;
  int wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  const auto buttons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
  return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; }) ||
         (mask & buttons) != 0;
}

void x_session_t::destroy_window(unsigned long window) {
  if (m_windows && m_windows->display != nullptr && window != 0) {
    XDestroyWindow(m_windows->display, window);
    XSync(m_windows->display, False);
  }
}

} // namespace tf::testsupport
