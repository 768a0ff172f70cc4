// Operating-system services of the platform layer: start-up check, data folder, child
// programs, thread names and priorities, timers and dynamic libraries.
#include "platform/macos/misc.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/process.hpp>
#include <boost/process/extend.hpp>

#include "CoreGraphics/CoreGraphics.h"
#include "Foundation/Foundation.h"
#include "LaunchServices/open_tool.h"
#include "core/logging.h"
#include "platform/run_command.h"
#include "pthread/qos.h"

namespace bp = boost::process;

namespace platf {
namespace {

std::atomic<bool> screen_capture_allowed{false};

// A child starts as a fresh program would: the engine blocks SIGINT and SIGTERM in every
// thread and may ignore others, and its descriptors are not the child's business.
struct clean_start_t : bp::extend::handler {
  template <class Executor> void on_exec_setup(Executor&) const {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      // SIGKILL, SIGSTOP and the C library's reserved signals refuse; that is fine.
      sigaction(sig, &dfl, nullptr);
    }
    // Everything above the standard streams closes at exec. Marking rather than closing
    // keeps Boost.Process's own close-on-exec pipe, which carries an exec failure back to
    // the parent (boost::process::limit_handles closes that pipe too, and exec errors
    // then go unreported).
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      mark_cloexec_one_by_one();
    }
  }

  static void mark_cloexec_one_by_one() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
      return;
    }
    int own = ::dirfd(dir);
    while (auto* entry = ::readdir(dir)) {
      int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
      }
    }
    ::closedir(dir);
  }
};

// Boost.Process's start_dir ignores a failed chdir, and the program would then run in the
// engine's folder. This one reports the failure as a start error and runs nothing.
struct checked_start_dir_t : bp::extend::handler {
  std::string folder;

  template <class Executor> void on_exec_setup(Executor& exec) const {
    if (::chdir(folder.c_str()) != 0) {
      exec.set_error(std::error_code{errno, std::system_category()}, "chdir failed");
      ::_exit(EXIT_FAILURE);
    }
  }
};

template <class... Extra>
bp::child spawn(const std::string& cmd, const bp::environment& env, std::error_code& ec,
                Extra&&... extra) {
  return bp::child(cmd, env, bp::std_in < bp::null, clean_start_t{}, ec,
                   std::forward<Extra>(extra)...);
}

} // namespace

void macos_high_precision_timer::sleep_for(const std::chrono::nanoseconds& duration) {
  std::this_thread::sleep_for(duration);
}

macos_high_precision_timer::operator bool() {
  return true;
}

std::unique_ptr<deinit_t> init() {
  auto version = NSProcessInfo::processInfo().operatingSystemVersion();
  // Screen capture needs no permission before 10.15.
  bool before_10_15 =
      version.majorVersion < 10 || (version.majorVersion == 10 && version.minorVersion < 15);
  if (before_10_15 || CGPreflightScreenCaptureAccess()) {
    screen_capture_allowed = true;
    return std::make_unique<deinit_t>();
  }
  TF_LOG(error) << "No screen capture permission!";
  TF_LOG(error) << "Please activate Kestrove in System Settings -> Privacy & Security -> Screen "
                   "& System Audio Recording";
  return nullptr;
}

bool is_screen_capture_allowed() {
  return screen_capture_allowed.load();
}

std::filesystem::path appdata() {
  std::filesystem::path home;
  // An empty HOME would make the data folder relative to wherever the engine runs.
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
      home = found->pw_dir;
    }
  }
  return home / ".config/brindlow";
}

std::filesystem::path get_xdg_restore_token_path() {
  return appdata() / "portal_token";
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : path;
}

bp::child run_command(bool /*elevated*/, bool /*interactive*/, const std::string& cmd,
                      const bp::filesystem::path& working_dir, const bp::environment& env,
                      FILE* file, std::error_code& ec, bp::group* group) {
  ec.clear();
  // Boost.Process takes each option as a separate argument; build the combinations here.
  auto with_dir = [&](auto&&... rest) {
    if (working_dir.empty()) {
      return spawn(cmd, env, ec, rest...);
    }
    return spawn(cmd, env, ec, checked_start_dir_t{{}, working_dir.string()}, rest...);
  };
  auto with_group = [&](auto&&... rest) {
    if (group != nullptr) {
      return with_dir(*group, rest...);
    }
    return with_dir(rest...);
  };
  try {
    if (file != nullptr) {
      return with_group(bp::std_out > file, bp::std_err > file);
    }
    return with_group(bp::std_out > bp::null, bp::std_err > bp::null);
  } catch (const std::system_error& e) {
    ec = e.code();
  } catch (const std::exception&) {
    ec = std::make_error_code(std::errc::invalid_argument);
  }
  return {};
}

std::string open_url_command(const std::string& url) {
  std::string tool = macsim::launch_services::open_tool_path();
  if (tool.find_first_of(" \t\"") != std::string::npos) {
    tool = '"' + tool + '"';
  }
  return tool + " \"" + url + "\"";
}

void open_url(const std::string& url) {
  bp::environment env = boost::this_process::environment();
  std::error_code ec;
  auto child = run_command(false, false, open_url_command(url), {}, env, nullptr, ec, nullptr);
  if (ec) {
    TF_LOG(warning) << "Couldn't open url [" << url << "]: System: " << ec.message();
    if (child.valid()) {
      std::error_code ignored;
      child.terminate(ignored);
    }
    return;
  }
  TF_LOG(info) << "Opened url [" << url << "]";
  child.detach();
}

void adjust_thread_priority(thread_priority_e priority) {
  qos_class_t qos_class;
  switch (priority) {
  case thread_priority_e::utility:
    qos_class = QOS_CLASS_UTILITY;
    break;
  case thread_priority_e::standard:
    qos_class = QOS_CLASS_DEFAULT;
    break;
  case thread_priority_e::responsive:
    qos_class = QOS_CLASS_USER_INITIATED;
    break;
  case thread_priority_e::interactive:
    qos_class = QOS_CLASS_USER_INTERACTIVE;
    break;
  default:
    TF_LOG(error) << "Unknown thread priority: " << static_cast<int>(priority);
    return;
  }
  pthread_set_qos_class_self_np(qos_class, 0);
}

std::unique_ptr<high_precision_timer> create_high_precision_timer() {
  return std::make_unique<macos_high_precision_timer>();
}

std::filesystem::path resolve_render_device() {
  return {};
}

void enable_mouse_keys() {}

void streaming_will_start() {}

void streaming_will_stop() {}

bool can_access_directory(const std::filesystem::path& path) {
  std::error_code ec;
  bool is_dir = std::filesystem::is_directory(path, ec);
  return !ec && is_dir && access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

} // namespace platf

namespace dyn {

handle_t handle(const std::vector<const char*>& libs) {
  for (const char* name : libs) {
    if (void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
      return h;
    }
  }
  std::string names;
  for (const char* name : libs) {
    if (!names.empty()) {
      names += ", ";
    }
    names += name;
  }
  TF_LOG(error) << "Couldn't find any of the following libraries: [" << names << "]";
  return nullptr;
}

int load(handle_t handle, const std::vector<std::tuple<apiproc*, const char*>>& funcs,
         bool strict) {
  int result = 0;
  for (auto& [slot, name] : funcs) {
    *slot = reinterpret_cast<apiproc>(dlsym(handle, name));
    if (*slot == nullptr && strict) {
      TF_LOG(error) << "Couldn't find function: " << name;
      result = -1;
    }
  }
  return result;
}

} // namespace dyn
