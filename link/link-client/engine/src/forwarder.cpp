#include "forwarder.h"

#include "engine_limits.h"
#include "forward.h"

namespace link_client::engine {

forwarder_t::forwarder_t(engine_target_t& target, link_proto::log_fn_t log,
                         std::shared_ptr<link_proto::mux::mux_clock_t> clock)
    : m_target(target), m_log(std::move(log)), m_clock(std::move(clock))
{
}

forwarder_t::~forwarder_t()
{
  std::list<task_t> tasks;
  {
    std::lock_guard lock(m_mutex);
    tasks.swap(m_tasks);
  }
  for (auto& task : tasks) {
    task.thread.join();
  }
}

void forwarder_t::reap_locked()
{
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    if (it->done) {
      it->thread.join();
      it = m_tasks.erase(it);
    } else {
      ++it;
    }
  }
}

void forwarder_t::start(link_proto::mux::incoming_stream_t stream)
{
  std::lock_guard lock(m_mutex);
  reap_locked();
  if (m_running >= MAX_FORWARDS) {
    stream.sender.reset(link_proto::mux::reset_code_e::refused);
    return;
  }
  ++m_running;
  auto& task = m_tasks.emplace_back();
  task.thread = std::thread([this, &task, stream = std::move(stream)]() mutable {
    forward_stream(forward_context_t{m_target, m_log, m_clock}, std::move(stream));
    std::lock_guard done_lock(m_mutex);
    task.done = true;
    --m_running;
  });
}

} // namespace link_client::engine
