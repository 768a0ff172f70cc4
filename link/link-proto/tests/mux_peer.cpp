#include "mux_peer.h"

#include <gtest/gtest.h>

namespace link_proto::mux::test {

std::string describe(const mux_frame_t& frame)
{
  struct visitor_t {
    std::string operator()(const open_t& f) const
    {
      return "Open " + std::to_string(f.stream) + " " + f.method + " " + f.path;
    }
    std::string operator()(const head_t& f) const
    {
      return "Head " + std::to_string(f.stream) + " " + std::to_string(f.status);
    }
    std::string operator()(const data_t& f) const
    {
      return "Data " + std::to_string(f.stream) + " " + std::to_string(f.payload.size());
    }
    std::string operator()(const end_t& f) const { return "End " + std::to_string(f.stream); }
    std::string operator()(const reset_t& f) const
    {
      return "Reset " + std::to_string(f.stream) + " " + std::string(reset_code_name(f.code));
    }
    std::string operator()(const credit_t& f) const
    {
      return "Credit " + std::to_string(f.stream) + " " + std::to_string(f.credit);
    }
    std::string operator()(const ping_t& f) const { return "Ping " + std::to_string(f.value); }
    std::string operator()(const pong_t& f) const { return "Pong " + std::to_string(f.value); }
    std::string operator()(const meta_t& f) const
    {
      return "Meta " + std::to_string(f.payload.size());
    }
  };
  return std::visit(visitor_t{}, frame);
}

std::vector<std::string> describe(const std::vector<mux_frame_t>& frames)
{
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    out.push_back(describe(frame));
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t fill)
{
  return std::vector<std::uint8_t>(size, fill);
}

data_t data_frame(std::uint32_t stream, std::size_t size, std::uint8_t fill)
{
  return data_t{stream, bytes_t(bytes_of(size, fill))};
}

peer_t::peer_t(mux_config_t config)
{
  std::tie(m_local, m_remote) = testing::memory_transport_pair();
  m_mux = std::make_unique<mux_t>(m_local, config, m_logs.sink(), m_clock);
  EXPECT_EQ(describe(next()), "Ping 1");
}

peer_t::~peer_t()
{
  m_mux.reset();
}

void peer_t::send(const mux_frame_t& frame)
{
  auto encoded = encode_frame(frame);
  ASSERT_TRUE(encoded.ok()) << describe(frame);
  m_remote->send_binary(std::move(encoded.get()));
}

mux_frame_t peer_t::next()
{
  const auto result = m_remote->receive();
  if (result.status != receive_result_t::status_e::message ||
      result.message.kind != message_kind_e::binary) {
    ADD_FAILURE() << "the multiplexer wrote no frame (status "
                  << static_cast<int>(result.status) << ")";
    return ping_t{0};
  }
  auto decoded = decode_frame(result.message.data);
  if (!decoded.ok()) {
    ADD_FAILURE() << "the multiplexer wrote a bad frame: " << decoded.error().text();
    return ping_t{0};
  }
  return decoded.get();
}

std::vector<mux_frame_t> peer_t::until_closed()
{
  std::vector<mux_frame_t> frames;
  for (;;) {
    const auto result = m_remote->receive();
    if (result.status != receive_result_t::status_e::message) {
      EXPECT_EQ(result.status, receive_result_t::status_e::ended);
      return frames;
    }
    auto decoded = decode_frame(result.message.data);
    EXPECT_TRUE(decoded.ok());
    if (decoded.ok()) {
      frames.push_back(decoded.get());
    }
  }
}

void peer_t::expect_closed()
{
  const auto result = m_remote->receive();
  EXPECT_EQ(result.status, receive_result_t::status_e::ended)
      << "the multiplexer wrote " << (result.message.data ? result.message.data->size() : 0)
      << " bytes instead";
}

void peer_t::settle()
{
  m_local->wait_receiving();
  m_clock->wait_sleepers(1);
}

incoming_stream_t peer_t::open(std::uint32_t id, std::string path)
{
  send(open_t{id, false, "GET", std::move(path), {{"host", "tunnel.test"}}});
  auto incoming = m_mux->accept();
  EXPECT_TRUE(incoming.has_value());
  return incoming ? std::move(*incoming) : incoming_stream_t{};
}

std::vector<mux_frame_t> peer_t::until_fence()
{
  const std::uint32_t fence = m_next_fence++;
  send(open_t{fence, false, "GET", "/fence", {}});
  send(end_t{fence});
  auto incoming = m_mux->accept();
  EXPECT_TRUE(incoming.has_value());
  if (!incoming) {
    return {};
  }
  EXPECT_TRUE(std::holds_alternative<stream_end_t>(incoming->receiver.recv()));
  EXPECT_FALSE(incoming->sender.finish().has_value());
  const std::string fence_end = "End " + std::to_string(fence);
  std::vector<mux_frame_t> frames;
  for (;;) {
    auto frame = next();
    if (describe(frame) == fence_end) {
      return frames;
    }
    if (describe(frame) == "Ping 0") {
      return frames; // next() failed already
    }
    frames.push_back(std::move(frame));
  }
}

void peer_t::expect_alive()
{
  const std::uint64_t value = m_next_ping++;
  send(ping_t{value});
  EXPECT_EQ(describe(next()), "Pong " + std::to_string(value));
}

} // namespace link_proto::mux::test
