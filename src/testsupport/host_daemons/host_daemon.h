#pragma once
// One daemon of a test started with its arguments, output in a log file; SIGTERM at
// destruction (SIGKILL if it lingers) and reaped, by its process id.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace host_services {

class daemon_t {
public:
  daemon_t(const std::vector<std::string>& argv, const std::filesystem::path& log,
           const std::vector<std::string>& extra_env = {});
  ~daemon_t();
  daemon_t(const daemon_t&) = delete;
  daemon_t& operator=(const daemon_t&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  std::string log() const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds bound) const;
  void stop();

private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

// A file's whole text (empty when it cannot be read).
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

} // namespace host_services
