// The launched app's processes: preparation, detached and main commands, liveness and
// termination.
#include "gamestream/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "display/display_device.h"
#include "gamestream/nvhttp.h"
#include "input/input.h"
#include "core/logging.h"
#include "system/host.h"
#include "platform/run_command.h"
#include "stream/rtsp.h"

namespace bp = boost::process;

namespace proc {

proc_t proc;

namespace {
// The status of a process that was never collected.
constexpr int uncollected_status = 0x17F;

bp::environment to_environment(const env_t& env) {
  bp::environment out;
  for (const auto& [name, value] : env) {
    out[name] = value;
  }
  return out;
}

// Splits a command line as a POSIX shell does: blanks separate, quotes group, backslash
// escapes. Empty on an unterminated quote or escape.
std::optional<std::vector<std::string>> split_command(const std::string& cmd, std::string& error) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    char c = cmd[i];
    if (c == '\\' && quote != '\'') {
      if (++i == cmd.size()) {
        error = "trailing escape character";
        return std::nullopt;
      }
      word += cmd[i];
      in_word = true;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) {
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) {
    error = "unmatched quote";
    return std::nullopt;
  }
  if (in_word) {
    words.push_back(std::move(word));
  }
  return words;
}

std::filesystem::path working_dir_for(const ctx_t& app, const std::string& cmd, const env_t& env) {
  if (!app.working_dir.empty()) {
    return app.working_dir;
  }
  return find_working_directory(cmd, env);
}

// Whether the preparation may go on after this do command.
bool wait_for_prep_command(bp::child& child, const std::string& cmd, std::error_code& ec,
                           bool is_desktop) {
  if (ec) {
    TF_LOG(error) << "Couldn't run [" << cmd << "]: System: " << ec.message();
    if (is_desktop && ec == std::errc::permission_denied) {
      ec.clear();
      return true;
    }
    return false;
  }
  child.wait(ec);
  if (ec) {
    TF_LOG(error) << '[' << cmd << "] wait failed with error code [" << ec.category().name() << ':'
                  << ec.value() << ']';
    return false;
  }
  if (child.exit_code() != 0) {
    TF_LOG(error) << '[' << cmd << "] exited with code [" << child.exit_code() << ']';
    return false;
  }
  return true;
}

} // namespace

std::string quoted(const std::string& text) {
  std::ostringstream out;
  out << std::quoted(text, '"', '&');
  return out.str();
}

struct proc_t::run_state_t {
  int running_app_id = 0;
  ctx_t app;
  std::chrono::steady_clock::time_point launch_time;
  bool running_without_process = false;

  // The main process, which leads its own process group; -1 when none.
  pid_t main_pid = -1;
  int main_status = uncollected_status;
  bool main_collected = false;
  pid_t process_group = -1;

  // Detached commands: never waited for, but collected once they end.
  std::vector<pid_t> detached_pids;

  std::unique_ptr<FILE, decltype(&std::fclose)> output_file{nullptr, &std::fclose};
  std::size_t prep_position = 0;

  // Whether process_group still names the app's group. Its id stays taken while any member
  // lives, the main process included until it is collected; once the group has emptied, the id
  // is free and another program's group may get it, so the first sight of that drops it.
  bool group_is_ours() {
    if (process_group <= 0) {
      return false;
    }
    if (main_pid == process_group && !main_collected) {
      return true;
    }
    // The leader was collected: a process that holds its id now got it after the group was gone.
    const bool id_reused = ::kill(process_group, 0) == 0 || errno == EPERM;
    if (id_reused || ::killpg(process_group, 0) != 0) {
      process_group = -1;
      return false;
    }
    return true;
  }

  // True while any process of the app's group runs. The main process is the engine's only child
  // in the group (what it starts is reparented away from the engine); its status is kept when
  // it is collected on the way, so that its exit code is not lost.
  bool group_running() {
    main_running();
    return group_is_ours();
  }

  // Polls the main process; true while it runs.
  bool main_running() {
    if (main_pid <= 0 || main_collected) {
      return false;
    }
    int status = 0;
    pid_t got = ::waitpid(main_pid, &status, WNOHANG);
    if (got == 0) {
      return true;
    }
    main_collected = true;
    main_status = got == main_pid ? status : uncollected_status;
    return false;
  }

  void terminate_process_group() {
    if (!group_running()) {
      return;
    }
    auto timeout = app.exit_timeout;
    if (timeout.count() > 0 && platf::request_process_group_exit(process_group)) {
      TF_LOG(info) << "Successfully requested the app to exit. Waiting up to " << timeout.count()
                   << " seconds for it to close.";
      for (auto i = timeout.count(); i > 0 && group_running(); --i) {
        std::this_thread::sleep_for(std::chrono::seconds{1});
      }
      if (group_running()) {
        TF_LOG(warning) << "App did not fully exit within the timeout. Terminating the app's "
                           "remaining processes.";
      } else {
        TF_LOG(info) << "All app processes have successfully exited.";
      }
    } else if (timeout.count() > 0) {
      TF_LOG(info) << "App did not respond to a graceful termination request. Forcefully "
                      "terminating the app's processes.";
    } else {
      TF_LOG(info) << "No graceful exit timeout was specified for this app. Forcefully "
                      "terminating the app's processes.";
    }
    // A group that emptied meanwhile is no longer the app's to kill.
    if (group_is_ours()) {
      ::killpg(process_group, SIGKILL);
    }
    // Collect the main process the kill ended, so that it does not linger as a zombie; one
    // that left the group is not waited for here (the kill missed it).
    if (process_group > 0 && main_pid > 0 && !main_collected) {
      int status = 0;
      pid_t got;
      do {
        got = ::waitpid(-process_group, &status, 0);
      } while (got < 0 && errno == EINTR);
      if (got == main_pid) {
        main_status = status;
        main_collected = true;
      }
    }
  }

  void collect_finished() {
    std::erase_if(detached_pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  }
};

proc_t::proc_t() : proc_t(env_t{}, {}) {}

proc_t::proc_t(env_t env, std::vector<ctx_t> apps)
    : lock_{std::make_unique<std::mutex>()}, env_{std::move(env)}, apps_{std::move(apps)},
      run_{std::make_unique<run_state_t>()} {}

proc_t::proc_t(proc_t&&) noexcept = default;
proc_t& proc_t::operator=(proc_t&&) noexcept = default;

proc_t::~proc_t() {
  if (run_ && run_->group_is_ours()) {
    ::killpg(run_->process_group, SIGKILL);
  }
}

std::vector<ctx_t> proc_t::get_apps() const {
  std::lock_guard guard{*lock_};
  return apps_;
}

env_t proc_t::get_env() const {
  std::lock_guard guard{*lock_};
  return env_;
}

std::string proc_t::get_app_image(int app_id) const {
  std::string image_path;
  {
    std::lock_guard guard{*lock_};
    auto id = std::to_string(app_id);
    for (const auto& app : apps_) {
      if (app.id == id) {
        image_path = app.image_path;
        break;
      }
    }
  }
  return validate_app_image_path(image_path);
}

void proc_t::update_apps_and_env(proc_t&& other) {
  std::scoped_lock guard{*lock_, *other.lock_};
  if (run_->running_app_id > 0 || run_->running_without_process) {
    // The running app's undo commands still need the launch's variables.
    for (const auto& [name, value] : env_) {
      if (name.starts_with("BRINDLOW_APP_") || name.starts_with("BRINDLOW_CLIENT_")) {
        other.env_[name] = value;
      }
    }
  }
  env_ = std::move(other.env_);
  apps_ = std::move(other.apps_);
}

std::string proc_t::get_last_run_app_name() const {
  std::lock_guard guard{*lock_};
  return run_->app.name;
}

int proc_t::execute(int app_id, std::shared_ptr<rtsp_stream::launch_session_t> launch_session) {
  std::lock_guard guard{*lock_};
  terminate_unlocked();

  auto id = std::to_string(app_id);
  auto found = std::find_if(apps_.begin(), apps_.end(), [&](const ctx_t& a) { return a.id == id; });
  if (found == apps_.end()) {
    TF_LOG(error) << "Couldn't find app with ID [" << app_id << ']';
    return 404;
  }
  auto& run = *run_;
  run.running_app_id = app_id;
  run.app = *found;
  run.prep_position = 0;

  env_["BRINDLOW_APP_ID"] = id;
  env_["BRINDLOW_APP_NAME"] = run.app.name;
  if (launch_session) {
    const auto& s = *launch_session;
    auto flag = [](bool value) { return value ? "true" : "false"; };
    env_["BRINDLOW_CLIENT_NAME"] = s.client_name;
    env_["BRINDLOW_CLIENT_WIDTH"] = std::to_string(s.width);
    env_["BRINDLOW_CLIENT_HEIGHT"] = std::to_string(s.height);
    env_["BRINDLOW_CLIENT_FPS"] = std::to_string(s.fps);
    env_["BRINDLOW_CLIENT_HDR"] = flag(s.hdr_mode);
    env_["BRINDLOW_CLIENT_GCMAP"] = std::to_string(s.gcmap);
    env_["BRINDLOW_CLIENT_HOST_AUDIO"] = flag(s.host_audio);
    env_["BRINDLOW_CLIENT_ENABLE_SOPS"] = flag(s.sops);
    switch (s.surround_info & 0xFFFF) {
    case 2:
      env_["BRINDLOW_CLIENT_AUDIO_CONFIGURATION"] = "2.0";
      break;
    case 6:
      env_["BRINDLOW_CLIENT_AUDIO_CONFIGURATION"] = "5.1";
      break;
    case 8:
      env_["BRINDLOW_CLIENT_AUDIO_CONFIGURATION"] = "7.1";
      break;
    default:
      break;
    }
    env_["BRINDLOW_CLIENT_AUDIO_SURROUND_PARAMS"] = s.surround_params;
  }

  if (!run.app.output.empty() && run.app.output != "null") {
    run.output_file.reset(std::fopen(run.app.output.c_str(), "a"));
  }

  bool launched = false;
  struct undo_t {
    proc_t* self;
    bool& launched;
    ~undo_t() {
      if (!launched) {
        self->terminate_unlocked();
      }
    }
  } undo{this, launched};

  auto env = to_environment(env_);
  FILE* out = run.output_file.get();
  for (; run.prep_position < run.app.prep_cmds.size(); ++run.prep_position) {
    const auto& prep = run.app.prep_cmds[run.prep_position];
    if (prep.do_cmd.empty()) {
      continue;
    }
    auto dir = working_dir_for(run.app, prep.do_cmd, env_);
    TF_LOG(info) << "Executing Do Cmd: [" << prep.do_cmd << ']';
    std::error_code ec;
    auto child =
        platf::run_command(prep.elevated, true, prep.do_cmd, dir.string(), env, out, ec, nullptr);
    if (!wait_for_prep_command(child, prep.do_cmd, ec, run.app.cmd.empty())) {
      return -1;
    }
  }

  for (const auto& cmd : run.app.detached) {
    auto dir = working_dir_for(run.app, cmd, env_);
    TF_LOG(info) << "Spawning [" << cmd << "] in [" << quoted(dir.string()) << ']';
    std::error_code ec;
    auto child =
        platf::run_command(run.app.elevated, true, cmd, dir.string(), env, out, ec, nullptr);
    if (ec) {
      TF_LOG(warning) << "Couldn't spawn [" << cmd << "]: System: " << ec.message();
      continue;
    }
    run.detached_pids.push_back(child.id());
    child.detach();
  }

  if (run.app.cmd.empty()) {
    TF_LOG(info) << "Executing [Desktop]";
    run.running_without_process = true;
  } else {
    auto dir = working_dir_for(run.app, run.app.cmd, env_);
    TF_LOG(info) << "Executing: [" << run.app.cmd << "] in [" << quoted(dir.string()) << ']';
    std::error_code ec;
    bp::group group;
    auto child =
        platf::run_command(run.app.elevated, true, run.app.cmd, dir.string(), env, out, ec, &group);
    if (ec) {
      TF_LOG(warning) << "Couldn't run [" << run.app.cmd << "]: System: " << ec.message();
      return -1;
    }
    // The main process leads the new group; from here on both are watched by id.
    run.main_pid = child.id();
    run.main_status = uncollected_status;
    run.main_collected = false;
    run.process_group = group.valid() ? group.native_handle() : child.id();
    child.detach();
    group.detach();
  }

  run.launch_time = std::chrono::steady_clock::now();
  launched = true;
  return 0;
}

int proc_t::running() {
  std::lock_guard guard{*lock_};
  int result = running_unlocked();
  run_->collect_finished();
  return result;
}

int proc_t::running_unlocked() {
  auto& run = *run_;
  if (run.running_without_process) {
    // An auto-detached app's group is still ended with it; looking now drops its id once the
    // group has emptied, before another program's group can take it.
    run.group_is_ours();
    return run.running_app_id;
  }
  // The main process is looked at first: its own exit status decides about auto-detach below.
  if (run.main_running()) {
    return run.running_app_id;
  }
  if (run.app.wait_all && run.group_running()) {
    return run.running_app_id;
  }
  if (run.main_pid > 0 && run.app.auto_detach && run.main_status == 0 &&
      std::chrono::steady_clock::now() - run.launch_time < std::chrono::seconds{5}) {
    TF_LOG(info) << "App exited gracefully within 5 seconds of launch. Treating the app as a "
                    "detached command.";
    TF_LOG(info) << "Adjust this behavior in the Applications tab or apps.json if this is not "
                    "what you want.";
    run.running_without_process = true;
    return run.running_app_id;
  }
  if (run.main_pid > 0) {
    TF_LOG(info) << "App exited with code [" << run.main_status << ']';
    terminate_unlocked();
  }
  return 0;
}

void proc_t::terminate() {
  std::lock_guard guard{*lock_};
  terminate_unlocked();
}

void proc_t::terminate_unlocked() {
  auto& run = *run_;
  bool was_running = run.running_app_id > 0;
  input::terminate_gamepads();

  run.running_without_process = false;
  run.terminate_process_group();
  if (run.main_running()) {
    // It left its group, so the group's kill missed it: end it on its own. Still uncollected,
    // so the id is still its own.
    ::kill(run.main_pid, SIGKILL);
    ::waitpid(run.main_pid, nullptr, 0);
  }
  run.main_pid = -1;
  run.main_collected = false;
  run.main_status = uncollected_status;
  run.process_group = -1;

  auto env = to_environment(env_);
  for (; run.prep_position > 0; --run.prep_position) {
    const auto& prep = run.app.prep_cmds[run.prep_position - 1];
    if (prep.undo_cmd.empty()) {
      continue;
    }
    auto dir = working_dir_for(run.app, prep.undo_cmd, env_);
    TF_LOG(info) << "Executing Undo Cmd: [" << prep.undo_cmd << ']';
    std::error_code ec;
    auto child = platf::run_command(prep.elevated, true, prep.undo_cmd, dir.string(), env,
                                    run.output_file.get(), ec, nullptr);
    int code = uncollected_status;
    if (ec) {
      TF_LOG(warning) << "System: " << ec.message();
    } else {
      child.wait(ec);
      code = ec ? uncollected_status : child.exit_code();
    }
    if (code != 0) {
      TF_LOG(warning) << "Return code [" << code << ']';
    }
  }

  run.output_file.reset();
  if (!run.app.name.empty() && was_running) {
    display_device::revert_configuration();
  }
  run.running_app_id = -1;
}

std::filesystem::path find_working_directory(const std::string& cmd, const env_t& env) {
  std::string why;
  auto words = split_command(cmd, why);
  if (!words) {
    TF_LOG(error) << "Boost failed to parse command [" << cmd << "] because " << why;
    return {};
  }
  if (words->empty()) {
    TF_LOG(error) << "Unable to parse command: " << cmd;
    return {};
  }
  const std::string& target = words->front();
  TF_LOG(debug) << "Parsed target [" << target << "] from command [" << cmd << ']';
  if (target.find("://") != std::string::npos) {
    return {};
  }
  std::filesystem::path path{target};
  if (!path.is_absolute()) {
    std::string search;
    if (auto it = env.find("PATH"); it != env.end()) {
      search = it->second;
    } else if (const char* own = std::getenv("PATH")) {
      search = own;
    }
    path.clear();
    std::size_t start = 0;
    while (start <= search.size()) {
      auto end = search.find(':', start);
      if (end == std::string::npos) {
        end = search.size();
      }
      std::filesystem::path folder{search.substr(start, end - start)};
      start = end + 1;
      if (folder.empty() || target.find('/') != std::string::npos) {
        continue;
      }
      auto candidate = folder / target;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      TF_LOG(error) << "Unable to find executable [" << target << "]. Is it in your PATH?";
      return {};
    }
  }
  TF_LOG(debug) << "Resolved target [" << target << "] to path [" << quoted(path.string()) << ']';
  return path.parent_path();
}

deinit_t::~deinit_t() {
  proc.terminate();
}

std::unique_ptr<platf::deinit_t> init() {
  nvhttp::install_stream_hooks();
  return std::make_unique<deinit_t>();
}

} // namespace proc
