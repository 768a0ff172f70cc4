#pragma once
// What the multiplexer needs of a WebSocket: send one binary message, receive the next message.
// The link client fills it with its WebSocket; the tests with an in-memory pair.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace link_proto {

enum class message_kind_e { binary, text, ping, pong, close };

struct transport_message_t {
  message_kind_e kind = message_kind_e::binary;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
};

struct receive_result_t {
  enum class status_e { message, ended, failed } status = status_e::ended;
  transport_message_t message; // for message
  std::string error;           // for failed
};

class message_transport_t {
public:
  virtual ~message_transport_t() = default;
  // Blocks until the message is written and flushed; an empty text when it was, else the error.
  virtual std::string send_binary(std::vector<std::uint8_t> message) = 0;
  // Blocks for the next message, the end of the connection, or a failure.
  virtual receive_result_t receive() = 0;
  // Ends the connection: blocked and later calls return at once.
  virtual void shutdown() = 0;
};

} // namespace link_proto
