#include "ovk/macos/gamepad_broker_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ovk/detail/hex.h"
#include "ovk/reports.h"

namespace ovk::detail {

namespace macos_broker {

namespace {

std::mutex settings_mutex;
Settings& current_settings() {
  static Settings value;
  return value;
}

timeval to_timeval(std::chrono::milliseconds ms) {
  if (ms.count() < 0) {
    ms = std::chrono::milliseconds{0};
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000);
  return tv;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds ms) {
  const timeval tv = to_timeval(ms);
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

std::string parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The broker runs as the superuser; the peer's credentials are the kernel's word for it.
bool peer_is_root(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == 0;
}

} // namespace

Message::Message() {
  set_u32(offset::version, 1);
}

std::uint32_t Message::u32(std::size_t at) const {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void Message::set_u32(std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void Message::set_text(std::size_t at, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), size, std::uint8_t{0});
  std::memcpy(bytes.data() + at, text.data(), n);
}

std::string Message::text(std::size_t at, std::size_t size) const {
  const auto* begin = reinterpret_cast<const char*>(bytes.data() + at);
  return std::string(begin, strnlen(begin, size));
}

std::span<const std::uint8_t> Message::payload(std::size_t length) const {
  return std::span<const std::uint8_t>(bytes.data() + offset::payload,
                                       std::min(length, max_descriptor));
}

void set_settings(Settings settings) {
  std::lock_guard lock(settings_mutex);
  current_settings() = std::move(settings);
}

Settings settings() {
  std::lock_guard lock(settings_mutex);
  return current_settings();
}

int connect_to_broker(std::string& error) {
  const Settings s = settings();
  const std::string folder = parent_folder(s.socket_path);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "macOS broker directory is missing or insecure";
    return -1;
  }
  if (lstat(s.socket_path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != 0) {
    error = "installed macOS broker socket is missing or untrusted";
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s.socket_path.size() >= sizeof address.sun_path) {
    error = std::strerror(ENAMETOOLONG);
    return -1;
  }
  std::memcpy(address.sun_path, s.socket_path.c_str(), s.socket_path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // Writes use MSG_NOSIGNAL, so a vanished broker never raises SIGPIPE.
  if (!set_timeout(fd, SO_SNDTIMEO, s.send_timeout) ||
      !set_timeout(fd, SO_RCVTIMEO, s.create_timeout) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!peer_is_root(fd)) {
    error = "macOS broker peer is not root";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_message(int socket, const Message& message) {
  std::size_t sent = 0;
  while (sent < message_size) {
    const ssize_t n =
        ::send(socket, message.bytes.data() + sent, message_size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_message(int socket, Message& message) {
  std::size_t received = 0;
  while (received < message_size) {
    const ssize_t n = ::recv(socket, message.bytes.data() + received, message_size - received, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    received += static_cast<std::size_t>(n);
  }
  return message.version() == 1;
}

OperationStatus response_status(const Message& message) {
  const std::uint32_t status = message.u32(offset::status);
  if (message.kind() != static_cast<std::uint32_t>(MessageKind::response) || status >= 10) {
    return OperationStatus::failure(ErrorCode::platform_failure,
                                    "macOS broker returned an invalid response");
  }
  if (status == 0) {
    return OperationStatus::success();
  }
  return OperationStatus::failure(static_cast<ErrorCode>(status),
                                  message.text(offset::text, response_text_field));
}

Message create_message(const DeviceProfile& p, const std::string& identity) {
  Message m;
  m.set_kind(MessageKind::create_gamepad);
  m.set_u32(offset::family, static_cast<std::uint32_t>(p.gamepad_kind));
  m.set_u32(offset::bus, static_cast<std::uint32_t>(p.bus));
  m.set_u32(offset::vendor_id, p.vendor_id);
  m.set_u32(offset::product_id, p.product_id);
  m.set_u32(offset::version_number, p.version);
  m.set_u32(offset::input_report_id, p.input_report_id);
  m.set_u32(offset::input_report_size, static_cast<std::uint32_t>(p.input_report_size));
  m.set_u32(offset::output_report_size, static_cast<std::uint32_t>(p.output_report_size));
  const std::size_t length = std::min(p.report_descriptor.size(), max_descriptor);
  m.set_u32(offset::descriptor_length, static_cast<std::uint32_t>(length));
  m.set_text(offset::name, text_field, p.name);
  m.set_text(offset::manufacturer, text_field, p.manufacturer);
  m.set_text(offset::identity, text_field, identity);
  std::copy_n(p.report_descriptor.begin(), length, m.bytes.begin() + offset::payload);
  return m;
}

} // namespace macos_broker

namespace macos {

namespace {

constexpr std::uint16_t microsoft = 0x045E;

constexpr char xbox_360_transport_descriptor[] =
    "05010905a1018501050919012910150025017501951081020501150026ff00750895060930093109320933"
    "0934093581020600ff0901150026ff00750895049102c0";

constexpr char xbox_bluetooth_descriptor[] =
    "05010905a10185010901a10009300931150027ffff0000950275108102c00901a10009330934150027ffff"
    "0000950275108102c005010932150026ff039501750a81021500250075069501810305010935150026ff03"
    "9501750a81021500250075069501810305010939150125083500463b016614007504950181427504950115"
    "002500350045006500810305091901290f150025017501950f810215002500750195018103050c0ab20015"
    "00250195017501810215002500750795018103050f09218503a10209971500250175049501910215002500"
    "7504950191030970150025647508950491020950660110550e150026ff0075089501910209a7150026ff00"
    "75089501910265005500097c150026ff00750895019102c0c00600ff0901a101150026ff00750885209518"
    "81028509950c9102c0";

enum class XboxTransport { none, x360, one, series };

XboxTransport transport_of(const DeviceProfile& p) {
  if (p.kind != DeviceKind::gamepad || p.vendor_id != microsoft) {
    return XboxTransport::none;
  }
  if (p.gamepad_kind == GamepadProfileKind::xbox_360 && p.product_id == 0x028E) {
    return XboxTransport::x360;
  }
  if (p.gamepad_kind == GamepadProfileKind::xbox_one && p.product_id == 0x02EA) {
    return XboxTransport::one;
  }
  if (p.gamepad_kind == GamepadProfileKind::xbox_series && p.product_id == 0x0B12) {
    return XboxTransport::series;
  }
  return XboxTransport::none;
}

std::uint8_t bit(const GamepadState& s, GamepadButton b, int position) {
  return s.buttons.test(b) ? static_cast<std::uint8_t>(1u << position) : 0;
}

void write_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t read_u16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
}

} // namespace

bool uses_xbox_transport(const DeviceProfile& profile) {
  return transport_of(profile) != XboxTransport::none;
}

DeviceProfile xbox_transport_profile(const DeviceProfile& profile) {
  switch (transport_of(profile)) {
  case XboxTransport::none:
    return profile;
  case XboxTransport::x360: {
    DeviceProfile p = profiles::xbox_360();
    p.name = profile.name;
    p.report_descriptor = bytes_from_hex(xbox_360_transport_descriptor);
    return p;
  }
  case XboxTransport::one:
  case XboxTransport::series: {
    DeviceProfile p = profile;
    p.bus = BusType::bluetooth;
    p.product_id = transport_of(profile) == XboxTransport::series ? 0x0B13 : 0x0B20;
    p.version = 0x0513;
    p.input_report_id = 0x20;
    p.input_report_size = 25;
    p.output_report_size = 9;
    p.report_descriptor = bytes_from_hex(xbox_bluetooth_descriptor);
    return p;
  }
  }
  return profile;
}

std::vector<std::uint8_t> xbox_transport_input_report(const GamepadState& s) {
  auto out = reports::pack_input_report(profiles::xbox_360(), s);
  if (out.size() != 9) {
    return {};
  }
  out[1] = bit(s, GamepadButton::a, 0) | bit(s, GamepadButton::b, 1) | bit(s, GamepadButton::x, 2) |
           bit(s, GamepadButton::y, 3) | bit(s, GamepadButton::left_shoulder, 4) |
           bit(s, GamepadButton::right_shoulder, 5) | bit(s, GamepadButton::left_thumb, 6) |
           bit(s, GamepadButton::right_thumb, 7);
  out[2] = bit(s, GamepadButton::start, 0) | bit(s, GamepadButton::back, 1) |
           bit(s, GamepadButton::guide, 2) | bit(s, GamepadButton::dpad_up, 3) |
           bit(s, GamepadButton::dpad_down, 4) | bit(s, GamepadButton::dpad_left, 5) |
           bit(s, GamepadButton::dpad_right, 6) | bit(s, GamepadButton::misc, 7);
  out[4] = static_cast<std::uint8_t>(~out[4]);
  out[7] = static_cast<std::uint8_t>(~out[7]);
  return out;
}

std::vector<std::uint8_t>
xbox_bluetooth_transport_input_report(const GamepadState& s, std::span<const std::uint8_t> packed,
                                      bool series) {
  if (packed.size() < 15) {
    return {};
  }
  std::vector<std::uint8_t> out(25, 0);
  out[0] = 1;
  std::copy_n(packed.begin(), 12, out.begin() + 1);
  out[13] = packed[14];
  out[14] = bit(s, GamepadButton::a, 0) | bit(s, GamepadButton::b, 1) |
            bit(s, GamepadButton::x, 2) | bit(s, GamepadButton::y, 3) |
            bit(s, GamepadButton::left_shoulder, 4) | bit(s, GamepadButton::right_shoulder, 5) |
            bit(s, GamepadButton::back, 6) | bit(s, GamepadButton::start, 7);
  out[15] = bit(s, GamepadButton::left_thumb, 0) | bit(s, GamepadButton::right_thumb, 1) |
            bit(s, GamepadButton::guide, 2);
  out[16] = series ? bit(s, GamepadButton::misc, 0) : 0;
  return out;
}

std::vector<std::uint8_t> xbox_gip_transport_input_report(const GamepadState& s,
                                                          std::span<const std::uint8_t> packed,
                                                          bool series) {
  if (packed.size() < 12) {
    return {};
  }
  std::vector<std::uint8_t> out(25, 0);
  out[0] = 0x20;
  out[3] = 0x10;
  out[4] = bit(s, GamepadButton::start, 2) | bit(s, GamepadButton::back, 3) |
           bit(s, GamepadButton::a, 4) | bit(s, GamepadButton::b, 5) | bit(s, GamepadButton::x, 6) |
           bit(s, GamepadButton::y, 7);
  out[5] = bit(s, GamepadButton::dpad_up, 0) | bit(s, GamepadButton::dpad_down, 1) |
           bit(s, GamepadButton::dpad_left, 2) | bit(s, GamepadButton::dpad_right, 3) |
           bit(s, GamepadButton::left_shoulder, 4) | bit(s, GamepadButton::right_shoulder, 5) |
           bit(s, GamepadButton::left_thumb, 6) | bit(s, GamepadButton::right_thumb, 7);
  std::copy_n(packed.begin() + 8, 4, out.begin() + 6);
  const auto signed_x = [](std::uint16_t v) { return static_cast<std::uint16_t>(v - 32768); };
  const auto signed_y = [](std::uint16_t v) { return static_cast<std::uint16_t>(32767 - v); };
  write_u16(out, 10, signed_x(read_u16(packed, 0)));
  write_u16(out, 12, signed_y(read_u16(packed, 2)));
  write_u16(out, 14, signed_x(read_u16(packed, 4)));
  write_u16(out, 16, signed_y(read_u16(packed, 6)));
  out[18] = series && s.buttons.test(GamepadButton::misc) ? 1 : 0;
  out[20] = 0x07;
  out[21] = 0x20;
  out[22] = 0x00;
  out[23] = 0x01;
  out[24] = s.buttons.test(GamepadButton::guide) ? 1 : 0;
  return out;
}

} // namespace macos

namespace {

using macos_broker::Message;
using macos_broker::MessageKind;

constexpr std::size_t max_waiting_outputs = 64;

class MacosGamepad final : public BackendGamepad {
public:
  struct CallbackState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<std::uint8_t>> queue;
    bool stopped = false;
    GamepadOutputCallback callback;
  };

  MacosGamepad(int socket, DeviceProfile transport_profile, bool xbox_transport,
               std::chrono::milliseconds report_timeout)
      : socket_{socket}, transport_profile_{std::move(transport_profile)},
        xbox_transport_{xbox_transport}, report_timeout_{report_timeout},
        callbacks_{std::make_shared<CallbackState>()} {
    reader_ = std::jthread([this, socket] { read_loop(socket); });
    dispatcher_ = std::jthread(
        [state = callbacks_, profile = transport_profile_] { dispatch_loop(state, profile); });
  }

  ~MacosGamepad() override {
    close();
    if (reader_.joinable()) {
      reader_.join();
    }
    if (dispatcher_.joinable()) {
      dispatcher_.join();
    }
  }

  OperationStatus submit(const GamepadState& state, std::span<const std::uint8_t> packed) override {
    if (!xbox_transport_) {
      return send_report(packed);
    }
    const auto kind = transport_profile_.gamepad_kind;
    if (kind == GamepadProfileKind::xbox_360) {
      return send_report(macos::xbox_transport_input_report(state));
    }
    const bool series = kind == GamepadProfileKind::xbox_series;
    OperationStatus first =
        send_report(macos::xbox_bluetooth_transport_input_report(state, packed, series));
    if (!first.ok()) {
      return first;
    }
    return send_report(macos::xbox_gip_transport_input_report(state, packed, series));
  }

  void set_output_callback(GamepadOutputCallback callback) override {
    std::lock_guard lock(callbacks_->mutex);
    callbacks_->callback = std::move(callback);
  }

  OperationStatus close() override {
    {
      std::lock_guard lock(send_mutex_);
      if (socket_ < 0) {
        return OperationStatus::success();
      }
      Message bye;
      bye.set_kind(MessageKind::close);
      (void)macos_broker::send_message(socket_, bye);
      ::shutdown(socket_, SHUT_RDWR);
      closing_socket_ = std::exchange(socket_, -1);
    }
    // The descriptor stays open until the reader is gone, so its number is never reused
    // under a running read.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
      reader_.join();
    }
    if (closing_socket_ >= 0) {
      ::close(std::exchange(closing_socket_, -1));
    }
    {
      std::lock_guard lock(callbacks_->mutex);
      callbacks_->stopped = true;
    }
    callbacks_->wake.notify_all();
    if (dispatcher_.joinable()) {
      if (dispatcher_.get_id() == std::this_thread::get_id()) {
        dispatcher_.detach(); // an output callback closed its own gamepad
      } else {
        dispatcher_.join();
      }
    }
    return OperationStatus::success();
  }

private:
  OperationStatus send_report(std::span<const std::uint8_t> report) {
    if (report.empty() || report.size() > macos_broker::max_report) {
      return OperationStatus::failure(ErrorCode::invalid_argument,
                                      "macOS gamepad report exceeds broker limit");
    }
    Message m;
    m.set_kind(MessageKind::input_report);
    m.set_u32(macos_broker::offset::report_length, static_cast<std::uint32_t>(report.size()));
    std::copy(report.begin(), report.end(), m.bytes.begin() + macos_broker::offset::payload);

    std::lock_guard send_lock(send_mutex_);
    if (socket_ < 0) {
      return OperationStatus::failure(ErrorCode::closed, "macOS gamepad is closed");
    }
    {
      std::lock_guard lock(response_mutex_);
      response_ready_ = false;
    }
    if (!macos_broker::send_message(socket_, m)) {
      return OperationStatus::failure(ErrorCode::unavailable, "macOS broker connection closed");
    }
    std::unique_lock lock(response_mutex_);
    const bool woke = response_cv_.wait_for(lock, report_timeout_,
                                            [&] { return response_ready_ || reader_stopped_; });
    if (woke && response_ready_) {
      return macos_broker::response_status(response_);
    }
    if (woke) {
      return OperationStatus::failure(ErrorCode::unavailable, "macOS broker connection closed");
    }
    // A broker that does not answer loses its connection, so later reports fail at once.
    ::shutdown(socket_, SHUT_RDWR);
    return OperationStatus::failure(ErrorCode::unavailable,
                                    "macOS broker did not answer gamepad report");
  }

  void read_loop(int fd) {
    auto m = std::make_unique<Message>();
    while (macos_broker::receive_message(fd, *m)) {
      if (m->kind() == static_cast<std::uint32_t>(MessageKind::response)) {
        {
          std::lock_guard lock(response_mutex_);
          response_ = *m;
          response_ready_ = true;
        }
        response_cv_.notify_all();
      } else if (m->kind() == static_cast<std::uint32_t>(MessageKind::output_report)) {
        const std::uint32_t length = m->u32(macos_broker::offset::report_length);
        if (length >= 1 && length <= macos_broker::max_report) {
          {
            std::lock_guard lock(callbacks_->mutex);
            if (callbacks_->queue.size() < max_waiting_outputs) {
              auto bytes = m->payload(length);
              callbacks_->queue.emplace_back(bytes.begin(), bytes.end());
            }
          }
          callbacks_->wake.notify_all();
        }
      }
    }
    {
      std::lock_guard lock(response_mutex_);
      reader_stopped_ = true;
    }
    response_cv_.notify_all();
    {
      std::lock_guard lock(callbacks_->mutex);
      callbacks_->stopped = true;
    }
    callbacks_->wake.notify_all();
  }

  static void dispatch_loop(std::shared_ptr<CallbackState> state, DeviceProfile profile) {
    for (;;) {
      std::vector<std::uint8_t> report;
      GamepadOutputCallback callback;
      {
        std::unique_lock lock(state->mutex);
        state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopped; });
        if (state->queue.empty()) {
          return;
        }
        report = std::move(state->queue.front());
        state->queue.pop_front();
        callback = state->callback;
      }
      if (!callback) {
        continue;
      }
      for (auto& output : macos::xbox_transport_output_reports(profile, report)) {
        callback(std::move(output));
      }
    }
  }

  int socket_;
  int closing_socket_ = -1;
  DeviceProfile transport_profile_;
  bool xbox_transport_;
  std::chrono::milliseconds report_timeout_;
  std::shared_ptr<CallbackState> callbacks_;
  std::mutex send_mutex_;
  std::mutex response_mutex_;
  std::condition_variable response_cv_;
  bool response_ready_ = false;
  bool reader_stopped_ = false;
  Message response_;
  std::jthread reader_;
  std::jthread dispatcher_;
};

} // namespace

std::string broker_fallback_identity(std::uint64_t device_id) {
  char text[32];
  std::snprintf(
      text, sizeof text, "02:00:%02x:%02x:%02x:%02x", static_cast<unsigned>(device_id >> 24 & 0xFF),
      static_cast<unsigned>(device_id >> 16 & 0xFF), static_cast<unsigned>(device_id >> 8 & 0xFF),
      static_cast<unsigned>(device_id & 0xFF));
  return text;
}

BackendGamepadCreationResult create_macos_brokered_gamepad(std::uint64_t device_id,
                                                           const CreateGamepadOptions& options) {
  const DeviceProfile transport = macos::xbox_transport_profile(options.profile);
  if (transport.kind != DeviceKind::gamepad || transport.report_descriptor.empty() ||
      transport.report_descriptor.size() > macos_broker::max_descriptor ||
      transport.input_report_size < 1 || transport.input_report_size > macos_broker::max_report ||
      transport.output_report_size > macos_broker::max_report) {
    return {OperationStatus::failure(
                ErrorCode::unsupported,
                "macOS broker requires a valid gamepad HID descriptor and report sizes"),
            nullptr, std::nullopt};
  }
  const std::string identity = options.metadata.identity.empty()
                                   ? broker_fallback_identity(device_id)
                                   : options.metadata.identity;
  constexpr std::size_t limit = macos_broker::text_field - 1;
  if (transport.name.size() > limit || transport.manufacturer.size() > limit ||
      identity.size() > limit) {
    return {OperationStatus::failure(ErrorCode::invalid_argument,
                                     "macOS gamepad identity exceeds broker limit"),
            nullptr, std::nullopt};
  }
  const auto request = std::make_unique<Message>(macos_broker::create_message(transport, identity));

  std::string error;
  const int fd = macos_broker::connect_to_broker(error);
  if (fd < 0) {
    return {OperationStatus::failure(ErrorCode::unavailable, error), nullptr, std::nullopt};
  }
  auto answer = std::make_unique<Message>();
  if (!macos_broker::send_message(fd, *request) || !macos_broker::receive_message(fd, *answer)) {
    ::close(fd);
    return {OperationStatus::failure(ErrorCode::unavailable,
                                     "macOS broker did not answer gamepad creation"),
            nullptr, std::nullopt};
  }
  OperationStatus status = macos_broker::response_status(*answer);
  if (!status.ok()) {
    ::close(fd);
    return {std::move(status), nullptr, std::nullopt};
  }
  macos_broker::set_timeout(fd, SO_RCVTIMEO, std::chrono::milliseconds{0});
  return {OperationStatus::success(),
          std::make_unique<MacosGamepad>(fd, transport, macos::uses_xbox_transport(options.profile),
                                         macos_broker::settings().report_timeout),
          std::nullopt};
}

} // namespace ovk::detail
