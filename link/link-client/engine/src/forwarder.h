#pragma once
// The forwarding tasks of a run: one thread per accepted stream, at most MAX_FORWARDS at once.

#include "engine_connection.h"
#include "engine_target.h"
#include "link_proto/log.h"
#include "link_proto/mux.h"

#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace link_client::engine {

class forwarder_t {
public:
  forwarder_t(engine_target_t& target, link_proto::log_fn_t log,
              std::shared_ptr<link_proto::mux::mux_clock_t> clock = link_proto::mux::steady_mux_clock());
  // Waits for the tasks still running: they end once the tunnel or the engine ends them.
  ~forwarder_t();
  forwarder_t(const forwarder_t&) = delete;
  forwarder_t& operator=(const forwarder_t&) = delete;

  // Starts the stream's task; at MAX_FORWARDS running the stream is refused instead.
  void start(link_proto::mux::incoming_stream_t stream);

private:
  struct task_t {
    std::thread thread;
    bool done = false;
  };
  void reap_locked();

  engine_target_t& m_target;
  link_proto::log_fn_t m_log;
  std::shared_ptr<link_proto::mux::mux_clock_t> m_clock;
  std::mutex m_mutex;
  std::list<task_t> m_tasks;
  std::size_t m_running = 0;
};

} // namespace link_client::engine
