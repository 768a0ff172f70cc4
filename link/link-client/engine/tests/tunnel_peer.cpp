#include "tunnel_peer.h"

#include <chrono>
#include <stdexcept>

namespace link_client::engine::test {

namespace mux = link_proto::mux;

std::optional<std::string> answer_t::header(const std::string& name) const
{
  if (head) {
    for (const auto& field : head->headers) {
      if (field.name == name) {
        return field.value;
      }
    }
  }
  return std::nullopt;
}

tunnel_peer_t::tunnel_peer_t(engine_target_t& target, bool keep_bodies)
    : m_keep_bodies(keep_bodies), m_grace_clock(std::make_shared<link_proto::testing::virtual_clock_t>())
{
  auto [local, remote] = link_proto::testing::memory_transport_pair();
  m_local = local;
  m_remote = remote;
  m_mux = std::make_unique<mux::mux_t>(m_local, mux::mux_config_t{}, m_logs.sink());
  m_forwarder = std::make_unique<forwarder_t>(target, m_logs.sink(), m_grace_clock);
  m_acceptor = std::thread([this] {
    while (auto stream = m_mux->accept()) {
      m_forwarder->start(std::move(*stream));
    }
  });
  m_reader = std::thread([this] { read_loop(); });
}

tunnel_peer_t::~tunnel_peer_t()
{
  m_mux->close_all();
  m_acceptor.join();
  m_forwarder.reset();
  m_remote->shutdown();
  m_reader.join();
  m_mux.reset();
}

void tunnel_peer_t::send(const mux::mux_frame_t& frame)
{
  auto encoded = mux::encode_frame(frame);
  if (!encoded.ok()) {
    throw std::runtime_error("test frame does not encode: " + encoded.error().text());
  }
  m_remote->send_binary(std::move(encoded.get()));
}

std::uint32_t tunnel_peer_t::open(const std::string& method, const std::string& path, mux::header_list_t headers,
                                  bool upgrade)
{
  std::uint32_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    id = m_next_id;
    m_next_id += 2;
    m_answers[id];
    m_windows[id] = mux::INITIAL_WINDOW;
  }
  send(mux::open_t{id, upgrade, method, path, std::move(headers)});
  return id;
}

void tunnel_peer_t::send_data(std::uint32_t stream, const std::string& bytes)
{
  for (std::size_t offset = 0; offset < bytes.size(); offset += mux::MAX_DATA) {
    const auto piece = std::string_view(bytes).substr(offset, mux::MAX_DATA);
    {
      // Within the link client's window, as the link server keeps to it.
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_windows[stream] >= piece.size() || m_answers[stream].reset; });
      if (m_answers[stream].reset) {
        return;
      }
      m_windows[stream] -= piece.size();
    }
    send(mux::data_t{stream, mux::bytes_t(std::vector<std::uint8_t>(piece.begin(), piece.end()))});
  }
}

void tunnel_peer_t::send_end(std::uint32_t stream)
{
  send(mux::end_t{stream});
}

void tunnel_peer_t::send_reset(std::uint32_t stream, mux::reset_code_e code)
{
  send(mux::reset_t{stream, code});
}

void tunnel_peer_t::read_loop()
{
  for (;;) {
    auto received = m_remote->receive();
    if (received.status != link_proto::receive_result_t::status_e::message) {
      return;
    }
    if (received.message.kind != link_proto::message_kind_e::binary) {
      continue;
    }
    auto decoded = mux::decode_frame(received.message.data);
    if (!decoded.ok()) {
      std::lock_guard lock(m_mutex);
      m_failures.push_back("the link client wrote a bad frame: " + decoded.error().text());
      continue;
    }
    auto& frame = decoded.get();
    if (const auto* ping = std::get_if<mux::ping_t>(&frame)) {
      send(mux::pong_t{ping->value});
      continue;
    }
    if (const auto* data = std::get_if<mux::data_t>(&frame)) {
      send(mux::credit_t{data->stream, static_cast<std::uint32_t>(data->payload.size())});
    }
    std::lock_guard lock(m_mutex);
    auto& answer = m_answers[mux::frame_stream(frame)];
    if (auto* head = std::get_if<mux::head_t>(&frame)) {
      answer.head = std::move(*head);
    } else if (const auto* data = std::get_if<mux::data_t>(&frame)) {
      const auto bytes = data->payload.span();
      answer.body_size += bytes.size();
      if (m_keep_bodies) {
        answer.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
    } else if (std::holds_alternative<mux::end_t>(frame)) {
      answer.ended = true;
    } else if (const auto* reset = std::get_if<mux::reset_t>(&frame)) {
      answer.reset = reset->code;
    } else if (const auto* credit = std::get_if<mux::credit_t>(&frame)) {
      m_windows[credit->stream] += credit->credit;
    }
    m_changed.notify_all();
  }
}

answer_t tunnel_peer_t::wait_for(std::uint32_t stream, const std::function<bool(const answer_t&)>& ready)
{
  std::unique_lock lock(m_mutex);
  // Only a guard against a hung case; no case depends on how long this takes.
  if (!m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return ready(m_answers[stream]); })) {
    m_failures.push_back("stream " + std::to_string(stream) + " did not get what the test waits for");
  }
  return m_answers[stream];
}

answer_t tunnel_peer_t::wait_done(std::uint32_t stream)
{
  return wait_for(stream, [](const answer_t& answer) { return answer.ended || answer.reset.has_value(); });
}

answer_t tunnel_peer_t::wait_body(std::uint32_t stream, std::size_t bytes)
{
  return wait_for(stream, [bytes](const answer_t& answer) {
    return (answer.head && answer.body_size >= bytes) || answer.reset.has_value();
  });
}

std::vector<std::string> tunnel_peer_t::failures()
{
  std::lock_guard lock(m_mutex);
  return m_failures;
}

answer_t tunnel_peer_t::current(std::uint32_t stream)
{
  std::lock_guard lock(m_mutex);
  return m_answers[stream];
}

} // namespace link_client::engine::test
