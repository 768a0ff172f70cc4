#pragma once
// The input-stream transport of one connection: the sender thread "InputSend" that takes the
// input stream's packets, completes coalesced ones with the latest state, paces mouse and pen
// motion and splits text, and the transport that carries each packet to the host: plain in
// the control stream's input-data message when the control stream itself is encrypted,
// sealed by InputCrypto in that message for other hosts, or sealed over a TCP connection of
// its own (port 35043) for hosts of major 4 and below.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "gs_input/stream.h"
#include "gs_session/code_result.h"
#include "gs_session/config.h"
#include "gs_session/control.h"
#include "gs_session/crypto.h"
#include "gs_session/listener.h"
#include "gs_session/platform.h"

namespace gs_session::input {

struct InputSettings {
  platform::IpAddr remote;
  config::VersionQuad version;
  std::uint32_t host_feature_flags = 0;
  std::array<std::uint8_t, 16> key{}; // secrets of the session: never logged
  std::array<std::uint8_t, 16> iv{};
};

// The input envelope of hosts that do not encrypt their control stream: a big-endian length,
// then AES-128-GCM (tag first; the IV chained from message to message) for major 7 and
// above, or padded chained AES-128-CBC below.
class InputCrypto {
public:
  // Encrypted bytes above this fail.
  static constexpr std::size_t max_encrypted = 124;

  InputCrypto(std::int32_t major, const crypto::Key& key, const std::array<std::uint8_t, 16>& iv)
      : major_{major}, key_{key}, iv_{iv} {}

  std::optional<std::vector<std::uint8_t>> encrypt_data(std::span<const std::uint8_t> packet);
  // The length-prefixed ciphertext, or none.
  std::optional<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> packet);
  const std::array<std::uint8_t, 16>& iv() const { return iv_; }

private:
  std::int32_t major_;
  crypto::Key key_;
  std::array<std::uint8_t, 16> iv_;
  std::unique_ptr<crypto::CbcChain> cbc_; // made on first use
};

// The shared TCP input connection of the oldest hosts.
struct InputConnection {
  platform::Socket socket;
};

class InputTransport final : public gs_input::stream::InputSink {
public:
  InputTransport(const InputSettings& settings, std::shared_ptr<control::Shared> control,
                 std::shared_ptr<listener::Callbacks> callbacks,
                 std::shared_ptr<InputConnection> tcp);

  bool send(std::span<const std::uint8_t> packet, std::uint8_t channel, bool reliable,
            bool more_data) override;
  void flush() override;
  bool data_in_transit() override;

  // True exactly when the control stream itself is encrypted.
  bool plain_on_control() const { return plain_on_control_; }

private:
  bool send_on_control(std::span<const std::uint8_t> bytes, std::uint8_t channel, bool reliable,
                       bool more_data);
  void fail(std::string_view line, std::int32_t code);

  std::shared_ptr<control::Shared> control_;
  std::shared_ptr<listener::Callbacks> callbacks_;
  std::shared_ptr<InputConnection> tcp_;
  bool plain_on_control_ = false;
  InputCrypto crypto_;
};

// Splits text into the chunks of text packets: whole code points up to 32 bytes each for an
// extended host, one code point each for others. A lead byte of no UTF-8 form ends the text
// there: `invalid` then holds it.
struct TextChunks {
  std::vector<std::string_view> chunks;
  std::optional<std::uint8_t> invalid;
};
TextChunks split_text(std::string_view text, bool extended);

// The sender thread's loop: runs until the stream is interrupted and drained, or a send fails.
void run_input_sender(gs_input::stream::InputStream& stream, gs_input::stream::InputSink& sink);

class InputStreamRunner {
public:
  InputStreamRunner(std::shared_ptr<gs_input::stream::InputStream> stream, std::thread sender,
                    std::shared_ptr<InputConnection> tcp);
  InputStreamRunner(InputStreamRunner&&) noexcept = default;
  InputStreamRunner& operator=(InputStreamRunner&&) noexcept = default;
  ~InputStreamRunner();

  // Stops the stream, joins the sender and shuts the TCP connection down.
  void stop();

private:
  std::shared_ptr<gs_input::stream::InputStream> stream_;
  std::optional<std::thread> sender_;
  std::shared_ptr<InputConnection> tcp_;
};

// The input stream for the host's version and features; cannot fail.
std::shared_ptr<gs_input::stream::InputStream>
initialize_input_stream(const InputSettings& settings);

// The runner, or an error number.
CodeResult<InputStreamRunner> start_input_stream(
    const InputSettings& settings, std::shared_ptr<gs_input::stream::InputStream> stream,
    std::shared_ptr<control::Shared> control, std::shared_ptr<listener::Callbacks> callbacks);

} // namespace gs_session::input
