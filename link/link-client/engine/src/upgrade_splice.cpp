#include "upgrade_splice.h"

#include "engine_limits.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace link_client::engine {

namespace mux = link_proto::mux;

bool pump_into_stream(engine_connection_t& connection, std::vector<std::uint8_t> early,
                      mux::stream_sender_t& sender)
{
  if (!early.empty() && sender.send(std::move(early))) {
    return false;
  }
  std::vector<std::uint8_t> buffer(READ_CHUNK);
  for (;;) {
    const auto read = connection.read_some(buffer);
    if (read.error == boost::asio::error::eof || read.error == boost::asio::ssl::error::stream_truncated ||
        (!read.error && read.bytes == 0)) {
      return !sender.finish();
    }
    if (read.error) {
      return false;
    }
    if (sender.send(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(read.bytes)))) {
      return false;
    }
  }
}

bool pump_from_stream(mux::stream_receiver_t& receiver, engine_connection_t& connection)
{
  for (;;) {
    auto next = receiver.recv();
    if (auto* chunk = std::get_if<mux::bytes_t>(&next)) {
      if (connection.write_all(chunk->span(), ENGINE_WRITE_TIMEOUT).error) {
        return false;
      }
      continue;
    }
    if (std::holds_alternative<mux::stream_end_t>(next)) {
      return !connection.shutdown_send();
    }
    return false;
  }
}

void splice_upgraded(engine_connection_t& connection, std::vector<std::uint8_t> early, mux::stream_sender_t& sender,
                     mux::stream_receiver_t& receiver, mux::mux_clock_t& clock)
{
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> outward; // engine to tunnel
  std::optional<bool> inward;  // tunnel to engine

  std::thread inward_thread([&] {
    const bool clean = pump_from_stream(receiver, connection);
    std::lock_guard lock(mutex);
    inward = clean;
    changed.notify_all();
  });
  std::thread outward_thread([&, early = std::move(early)]() mutable {
    const bool clean = pump_into_stream(connection, std::move(early), sender);
    std::lock_guard lock(mutex);
    outward = clean;
    changed.notify_all();
  });

  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return inward || outward; });
  const bool first_clean = (!inward || *inward) && (!outward || *outward);
  bool cancel = !first_clean;
  if (first_clean) {
    const auto deadline = clock.now() + SPLICE_GRACE;
    while (!(inward && outward) && clock.now() < deadline) {
      clock.wait_until(lock, changed, deadline);
    }
    cancel = !(inward && outward && *inward && *outward);
  }
  lock.unlock();
  if (cancel) {
    // Wakes a direction still waiting on the stream, and the close one waiting on the engine.
    sender.reset(mux::reset_code_e::cancel);
  }
  connection.close();
  inward_thread.join();
  outward_thread.join();
}

} // namespace link_client::engine
