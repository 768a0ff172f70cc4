#pragma once
// The link server's side of a tunnel, in raw frames over an in-memory connection, with the
// link client's accepting multiplexer and its forwarder on the other side. It opens streams,
// sends their bodies, grants credit for all it receives and gathers each stream's answer.

#include "engine_target.h"
#include "forwarder.h"
#include "link_proto/frame.h"
#include "link_proto/mux.h"
#include "link_proto_testing/log_capture.h"
#include "link_proto_testing/memory_transport.h"
#include "link_proto_testing/virtual_clock.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace link_client::engine::test {

using link_proto::testing::log_capture_t;
using link_proto::testing::log_record_t;

struct answer_t {
  std::optional<link_proto::mux::head_t> head;
  // The body, unless the peer only counts it.
  std::string body;
  std::size_t body_size = 0;
  bool ended = false;
  std::optional<link_proto::mux::reset_code_e> reset;
  std::optional<std::string> header(const std::string& name) const;
};

class tunnel_peer_t {
public:
  // `keep_bodies` false only counts the answer bodies' bytes.
  explicit tunnel_peer_t(engine_target_t& target, bool keep_bodies = true);
  ~tunnel_peer_t();

  // A new stream with the next id.
  std::uint32_t open(const std::string& method, const std::string& path, link_proto::mux::header_list_t headers,
                     bool upgrade = false);
  void send_data(std::uint32_t stream, const std::string& bytes);
  void send_end(std::uint32_t stream);
  void send_reset(std::uint32_t stream, link_proto::mux::reset_code_e code);
  // Until the stream ended or was reset.
  answer_t wait_done(std::uint32_t stream);
  // Until its head and at least `bytes` of body arrived.
  answer_t wait_body(std::uint32_t stream, std::size_t bytes);
  answer_t current(std::uint32_t stream);
  // What went wrong on the peer's side: bad frames, waits that never ended.
  std::vector<std::string> failures();

  log_capture_t& logs() { return m_logs; }
  link_proto::testing::virtual_clock_t& grace_clock() { return *m_grace_clock; }

private:
  void send(const link_proto::mux::mux_frame_t& frame);
  void read_loop();
  answer_t wait_for(std::uint32_t stream, const std::function<bool(const answer_t&)>& ready);

  const bool m_keep_bodies;
  log_capture_t m_logs;
  std::shared_ptr<link_proto::testing::virtual_clock_t> m_grace_clock;
  std::shared_ptr<link_proto::testing::memory_end_t> m_local;
  std::shared_ptr<link_proto::testing::memory_end_t> m_remote;
  std::unique_ptr<link_proto::mux::mux_t> m_mux;
  std::unique_ptr<forwarder_t> m_forwarder;
  std::thread m_acceptor;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::uint32_t, answer_t> m_answers;
  std::map<std::uint32_t, std::uint64_t> m_windows;
  std::uint32_t m_next_id = 1;
  std::vector<std::string> m_failures;
};

} // namespace link_client::engine::test
