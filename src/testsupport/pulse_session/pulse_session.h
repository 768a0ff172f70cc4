#pragma once
// A private PulseAudio server for tests: its own runtime folder and socket, no network
// modules, a 48 kHz stereo null sink "tfsink" as the default sink and a source "tfmic"
// (shown as "TfMic") fed by the sink's monitor, so that a tone played into the sink
// reaches both the sink's monitor and a microphone. Everything is stopped by process id.
//
//   tf::testsupport::pulse_session_t pulse;
//   ASSERT_TRUE(pulse.ok()) << pulse.error();
//   pulse.use_as_default();                 // PULSE_SERVER points here until the end
//   auto tone = pulse.play_tone(440, 3.0, 0.5);
//   ...
//   pulse.stop(tone);

#include <string>
#include <sys/types.h>
#include <vector>

namespace tf::testsupport {

class pulse_session_t {
public:
  pulse_session_t();
  ~pulse_session_t();
  pulse_session_t(const pulse_session_t&) = delete;
  pulse_session_t& operator=(const pulse_session_t&) = delete;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  // "unix:/tmp/.../native"
  const std::string& server() const { return m_server; }
  // The server's process, for tests that pause it (SIGSTOP/SIGCONT); -1 when it is not running.
  pid_t daemon_pid() const { return m_daemon; }

  // Sets PULSE_SERVER to this server for the rest of the session (restored afterwards).
  void use_as_default();

  // Plays a sine tone (both channels) into the default sink in the background; the pid of
  // the player, or -1.
  pid_t play_tone(double hz, double seconds, double amplitude);
  // Keeps one low-latency stream of zeros playing into the sink, so that a new recorder
  // gets data within a few milliseconds rather than after the idle sink's 2-second blocks.
  pid_t keep_sink_awake();
  // Stops a process this session started and reaps it.
  void stop(pid_t pid);
  // Waits for a process this session started; its exit status, or -1.
  int wait(pid_t pid);

  // Runs a program against this server and waits (stdout dropped); its exit status.
  int run(const std::vector<std::string>& argv) const;

private:
  pid_t spawn(const std::vector<std::string>& argv, bool stdin_zero, const std::string& log) const;

  std::string m_error;
  std::string m_dir;
  std::string m_server;
  pid_t m_daemon = -1;
  std::vector<pid_t> m_children;
  bool m_env_set = false;
  bool m_had_env = false;
  std::string m_saved_env;
};

} // namespace tf::testsupport
