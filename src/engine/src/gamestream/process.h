#pragma once
// The apps file and the launched app's processes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config.h"
#include "platform/common.h"

namespace rtsp_stream {
struct launch_session_t;
}

namespace proc {

// The environment given to every command an app starts, by variable name. The engine's own
// environment is only read (once per reload), never written: other threads read it freely.
using env_t = std::map<std::string, std::string>;

// One configured app.
struct ctx_t {
  std::vector<config::prep_cmd_t> prep_cmds;
  std::vector<std::string> detached;

  std::string name;
  std::string cmd;
  std::string working_dir;
  std::string output;
  std::string image_path;
  std::string id;

  bool elevated = false;
  bool auto_detach = true;
  bool wait_all = true;
  std::chrono::seconds exit_timeout{5};
};

// The default cover, relative to the engine's working folder.
inline constexpr const char* default_app_image = "../Resources/assets/box.png";

class proc_t {
public:
  proc_t();
  proc_t(env_t env, std::vector<ctx_t> apps);
  proc_t(proc_t&&) noexcept;
  proc_t& operator=(proc_t&&) noexcept;
  proc_t(const proc_t&) = delete;
  proc_t& operator=(const proc_t&) = delete;
  ~proc_t();

  // A copy, taken under the lock, so that a reload on another thread cannot pull the list
  // away from under the reader.
  std::vector<ctx_t> get_apps() const;
  env_t get_env() const;
  std::string get_app_image(int app_id) const;
  // Takes the list and environment of other; the running app stays as it is.
  void update_apps_and_env(proc_t&& other);

  // 0 when the app runs, 404 for an unknown id, -1 when a step failed (and was undone).
  int execute(int app_id, std::shared_ptr<rtsp_stream::launch_session_t> launch_session);
  // The running app's id, or 0; notices an app that has ended and terminates it.
  int running();
  // Stops whatever runs and undoes the preparation; safe at any time.
  void terminate();
  std::string get_last_run_app_name() const;

private:
  struct run_state_t;

  int running_unlocked();
  void terminate_unlocked();

  std::unique_ptr<std::mutex> lock_;
  env_t env_;
  std::vector<ctx_t> apps_;
  std::unique_ptr<run_state_t> run_;
};

// The process-wide list and running app.
extern proc_t proc;

std::optional<proc_t> parse(const std::string& file_name);
// Reloads the apps file into proc when it changed since the last successful load.
void refresh(const std::string& file_name);

// Expands "$(NAME)" from env and "$$" to "$"; throws std::out_of_range on an unclosed "$(".
std::string parse_env_val(const env_t& env, const std::string& value);
// Given the position of a "(", the position of the ")" that closes it.
std::string::const_iterator find_match(std::string::const_iterator begin,
                                       std::string::const_iterator end);

// (id from name and cover, id that also counts the app's position in the file).
std::pair<std::string, std::string> calculate_app_id(const std::string& name,
                                                     const std::string& image_path, int index);
std::optional<std::string> calculate_sha256(const std::string& file);
std::uint32_t calculate_crc32(const std::string& data);
bool check_valid_png(const std::filesystem::path& path);
std::string validate_app_image_path(std::string image_path);

// Text in double quotes, its own quotes escaped with '&', as the log shows paths.
std::string quoted(const std::string& text);
// The folder of the command's executable (looked up in env's PATH), or an empty path.
std::filesystem::path find_working_directory(const std::string& cmd, const env_t& env);

struct deinit_t : platf::deinit_t {
  ~deinit_t() override;
};
[[nodiscard]] std::unique_ptr<platf::deinit_t> init();

} // namespace proc
