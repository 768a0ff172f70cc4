// The input transport: how a packet reaches the host for each host generation, the input
// envelope of hosts without an encrypted control stream, and the runner of the sender thread.
#include "gs_session/input.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

namespace gs_session::input {

namespace {

constexpr std::uint16_t tcp_input_port = 35043;
constexpr int input_connect_timeout_s = 10;

// The control stream is encrypted from 7.1.431 on: input then travels plain inside it.
bool control_encrypted(const config::VersionQuad& v) {
  return v.major() >= 5 && v.at_least(7, 1, 431);
}

} // namespace

std::optional<std::vector<std::uint8_t>>
InputCrypto::encrypt_data(std::span<const std::uint8_t> packet) {
  if (major_ >= 7) {
    std::vector<std::uint8_t> out(16 + packet.size());
    std::memcpy(out.data() + 16, packet.data(), packet.size());
    const auto tag =
        crypto::gcm_encrypt(key_, iv_, std::span<std::uint8_t>{out}.subspan(16));
    if (!tag) {
      return std::nullopt;
    }
    std::memcpy(out.data(), tag->data(), tag->size());
    return out;
  }
  if (!cbc_) {
    cbc_ = std::make_unique<crypto::CbcChain>(key_, iv_);
  }
  return cbc_->encrypt_padded(packet);
}

std::optional<std::vector<std::uint8_t>> InputCrypto::seal(std::span<const std::uint8_t> packet) {
  const auto encrypted = encrypt_data(packet);
  if (!encrypted || encrypted->size() > max_encrypted) {
    return std::nullopt;
  }
  const auto n = static_cast<std::uint32_t>(encrypted->size());
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(n >> 24),
                                static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), encrypted->begin(), encrypted->end());
  // GCM hosts take the next IV from the tail of every message long enough to have one.
  if (major_ >= 7 && encrypted->size() >= 32) {
    std::memcpy(iv_.data(), out.data() + out.size() - 16, 16);
  }
  return out;
}

InputTransport::InputTransport(const InputSettings& settings,
                               std::shared_ptr<control::Shared> control,
                               std::shared_ptr<listener::Callbacks> callbacks,
                               std::shared_ptr<InputConnection> tcp)
    : control_{std::move(control)}, callbacks_{std::move(callbacks)}, tcp_{std::move(tcp)},
      plain_on_control_{control_encrypted(settings.version)},
      crypto_{settings.version.major(), settings.key, settings.iv} {}

void InputTransport::fail(std::string_view line, std::int32_t code) {
  std::string text{line};
  text += '\n';
  callbacks_->log_message(text);
  callbacks_->connection_terminated(code);
}

bool InputTransport::send_on_control(std::span<const std::uint8_t> bytes, std::uint8_t channel,
                                     bool reliable, bool more_data) {
  const auto type = control_->table().types[control::message::input_data];
  const bool ok = control_->major() < 5
                      ? control_->send_message_tcp(type, bytes)
                      : control_->send_message_enet(type, bytes, channel, reliable ? 1u : 0u,
                                                    more_data);
  if (!ok) {
    fail("Input: sendInputPacketOnControlStream() failed: -1", -1);
  }
  return ok;
}

bool InputTransport::send(std::span<const std::uint8_t> packet, std::uint8_t channel,
                          bool reliable, bool more_data) {
  if (plain_on_control_) {
    return send_on_control(packet, channel, reliable, more_data);
  }
  const auto sealed = crypto_.seal(packet);
  if (!sealed) {
    fail("Input: Encryption failed: -1", -1);
    return false;
  }
  if (!tcp_) {
    return send_on_control(*sealed, channel, reliable, more_data);
  }
  std::span<const std::uint8_t> rest{*sealed};
  while (!rest.empty()) {
    const ssize_t n = ::send(tcp_->socket.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int error = n < 0 ? errno : 0;
      char buffer[256];
      const char* text =
          error != 0 ? ::strerror_r(error, buffer, sizeof buffer) : "the connection accepted nothing";
      fail(std::string{"Input: send() failed: "} + text, error != 0 ? error : -1);
      return false;
    }
    rest = rest.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void InputTransport::flush() {
  control_->flush_input_on_control_stream();
}

bool InputTransport::data_in_transit() {
  return control_->is_control_data_in_transit();
}

InputStreamRunner::InputStreamRunner(std::shared_ptr<gs_input::stream::InputStream> stream,
                                     std::thread sender, std::shared_ptr<InputConnection> tcp)
    : stream_{std::move(stream)}, sender_{std::move(sender)}, tcp_{std::move(tcp)} {}

InputStreamRunner::~InputStreamRunner() {
  if (sender_ && sender_->joinable()) {
    stop();
  }
}

void InputStreamRunner::stop() {
  if (stream_) {
    stream_->stop();
  }
  if (sender_ && sender_->joinable()) {
    sender_->join();
  }
  sender_.reset();
  if (tcp_) {
    (void)::shutdown(tcp_->socket.fd(), SHUT_RDWR);
    tcp_.reset();
  }
}

std::shared_ptr<gs_input::stream::InputStream>
initialize_input_stream(const InputSettings& settings) {
  return gs_input::stream::InputStream::with_clock({settings.version.parts, settings.host_feature_flags},
                                                   std::make_shared<gs_input::stream::SystemClock>());
}

CodeResult<InputStreamRunner> start_input_stream(
    const InputSettings& settings, std::shared_ptr<gs_input::stream::InputStream> stream,
    std::shared_ptr<control::Shared> control, std::shared_ptr<listener::Callbacks> callbacks) {
  std::shared_ptr<InputConnection> tcp;
  if (settings.version.major() <= 4) {
    auto socket = platform::connect_tcp_socket(platform::SocketAddr{settings.remote, 0},
                                               tcp_input_port, input_connect_timeout_s);
    if (!socket) {
      return CodeResult<InputStreamRunner>::failure(socket.error().code != 0 ? socket.error().code
                                                                             : -1);
    }
    const int on = 1;
    (void)::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    tcp = std::make_shared<InputConnection>();
    tcp->socket = std::move(socket).value();
  }
  // The stream's warnings join the connection's log.
  stream->set_logger([callbacks](std::string_view line) {
    std::string text{line};
    text += '\n';
    callbacks->log_message(text);
  });
  auto transport = std::make_shared<InputTransport>(settings, std::move(control), callbacks, tcp);
  std::thread sender;
  try {
    sender = std::thread{[stream, transport] {
      ::pthread_setname_np(::pthread_self(), "InputSend");
      run_input_sender(*stream, *transport);
    }};
  } catch (const std::system_error& e) {
    return CodeResult<InputStreamRunner>::failure(e.code().value() != 0 ? e.code().value() : -1);
  }
  stream->start();
  return InputStreamRunner{std::move(stream), std::move(sender), std::move(tcp)};
}

} // namespace gs_session::input
