#pragma once
// A child program with pipes for its standard streams, shared by the link client's runs and
// the WebTransport sidecar: start, write, a non-blocking "still running", wait and kill.
// Every descriptor the engine keeps is close-on-exec, so no other child inherits a pipe.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace links {

// How a child ended.
struct exit_t {
  int code = 0;        // the exit status, or the signal's number when signalled
  bool signalled = false;
};

// Which standard streams are pipes; the others are the null device.
struct child_pipes_t {
  bool in = true;
  bool out = true;
  bool err = true;
};

class child_process_t {
public:
  // Starts program with args (without a shell), in the engine's environment and folder, with
  // the "NAME=value" entries of extra_environment in place of the engine's own of those names.
  // On failure, nothing and ec set.
  static std::optional<child_process_t>
  start(const std::filesystem::path& program, const std::vector<std::string>& args,
        child_pipes_t pipes, std::error_code& ec,
        const std::vector<std::string>& extra_environment = {});
  child_process_t(child_process_t&& other) noexcept;
  child_process_t& operator=(child_process_t&& other) noexcept;
  child_process_t(const child_process_t&) = delete;
  child_process_t& operator=(const child_process_t&) = delete;
  // Kills and reaps a child still running, and closes the pipes.
  ~child_process_t();

  int pid() const { return pid_; }
  // Writes all of bytes to the child's standard input; false when it is closed or gone (never
  // a SIGPIPE).
  bool write(std::string_view bytes);
  void close_stdin();
  // The read ends, -1 when not piped; owned by this object until it is destroyed.
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Without blocking: false once the child has ended (and then it is reaped).
  bool running();
  // Blocks until the child ends.
  exit_t wait();
  // SIGKILL; a child already ended is left alone.
  void kill();

private:
  child_process_t() = default;
  void release();

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<exit_t> exit_;
};

// Reads fd line by line until the end or a read error, handing each line without its "\n".
void read_lines(int fd, const std::function<void(std::string_view)>& line);

// Closes the child's standard input, waits up to 2 s (checking every 100 ms) and kills it if it
// still runs; then reaps it.
exit_t end_child(child_process_t& child);

} // namespace links
