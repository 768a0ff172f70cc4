// The loopback session and the browser's end of it. The upgrade hook runs on the server's I/O
// thread, so the constructor waits there for the session it makes.
#include "viewer_server/tests/ws_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace viewer_test {

namespace {

constexpr auto upgrade_reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::uint64_t big_endian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < size; ++i) {
    out = out << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return out;
}

} // namespace

std::optional<media_message_t> parse_media(const std::string& bytes) {
  if (bytes.size() < 10) {
    return std::nullopt;
  }
  media_message_t out;
  out.type = static_cast<std::uint8_t>(bytes[0]);
  const auto flags = static_cast<std::uint8_t>(bytes[1]);
  out.key = (flags & 0x01) != 0;
  out.time_us = big_endian(bytes, 2, 8);
  std::size_t at = 10;
  if ((flags & 0x02) != 0) {
    if (bytes.size() < 14) {
      return std::nullopt;
    }
    out.input_seq = static_cast<std::uint32_t>(big_endian(bytes, 10, 4));
    at = 14;
  }
  out.payload = bytes.substr(at);
  return out;
}

ws_loopback_t::ws_loopback_t() {
  http_server::options_t options;
  options.address = "127.0.0.1";
  options.io_threads = 2;
  auto [made, why] = http_server::server_t::create(std::move(options));
  if (!made) {
    ADD_FAILURE() << "no loopback server: " << why;
    return;
  }
  server_ = std::move(made);
  auto made_session =
      std::make_shared<std::promise<std::shared_ptr<webrtc_viewer::ws_session_t>>>();
  auto got = made_session->get_future();
  auto taken = std::make_shared<std::atomic<bool>>(false);
  // One session; any later upgrade is left in place, which closes it.
  server_->set_upgrade_hook(
      [made_session, taken, keyframes = keyframes_](std::unique_ptr<http_server::upgraded_t>& conn,
                                                    const http_server::request_ptr&) {
        if (!taken->exchange(true)) {
          made_session->set_value(std::make_shared<webrtc_viewer::ws_session_t>(
              std::move(conn), [keyframes] { ++*keyframes; }, nullptr));
        }
      });
  if (const auto failed = server_->bind(); !failed.empty()) {
    ADD_FAILURE() << "no bind: " << failed;
    return;
  }
  server_thread_ = std::thread{[this] { server_->run(); }};

  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "no connection to the loopback server";
    return;
  }
  const auto request = test::ws_upgrade_request();
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ADD_FAILURE() << "the upgrade request did not go";
    return;
  }
  if (got.wait_for(std::chrono::seconds{10}) != std::future_status::ready) {
    ADD_FAILURE() << "no upgrade reached the hook";
    return;
  }
  session_ = got.get();
  reader_ = std::thread{[this] { read_loop(); }};
}

ws_loopback_t::~ws_loopback_t() {
  if (session_) {
    session_->close();
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
  // A connection still open would hold the server's stop for a while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{5};
  while (session_ && !session_->is_closed() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  session_.reset();
  if (server_) {
    server_->stop();
  }
  if (server_thread_.joinable()) {
    server_thread_.join();
  }
}

bool ws_loopback_t::start() {
  if (!session_) {
    return false;
  }
  session_->start(upgrade_reply);
  {
    std::unique_lock ul{mutex_};
    if (!changed_.wait_for(ul, std::chrono::seconds{10}, [&] { return head_seen_ || ended_; }) ||
        !head_seen_) {
      return false;
    }
  }
  // The reply can reach the browser before the write's completion opens the session.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (!session_->is_open() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return session_->is_open();
}

void ws_loopback_t::hang_up() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

void ws_loopback_t::read_loop() {
  char buffer[64 * 1024];
  for (;;) {
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    std::lock_guard lg{mutex_};
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    inbox_.append(buffer, static_cast<std::size_t>(n));
    if (!head_seen_) {
      const auto end = inbox_.find("\r\n\r\n");
      if (end == std::string::npos) {
        continue;
      }
      inbox_.erase(0, end + 4);
      head_seen_ = true;
    }
    while (auto frame = test::ws_take_frame(inbox_)) {
      frames_.push_back(std::move(*frame));
    }
    changed_.notify_all();
  }
}

bool ws_loopback_t::wait_for(const std::function<bool(const std::vector<ws_frame_t>&)>& done,
                             std::chrono::milliseconds wait) {
  std::unique_lock ul{mutex_};
  return changed_.wait_for(ul, wait, [&] { return done(frames_); });
}

std::vector<media_message_t> ws_loopback_t::media(std::size_t count,
                                                  std::chrono::milliseconds wait) {
  const auto binary = [](const std::vector<ws_frame_t>& frames) {
    std::size_t n = 0;
    for (const auto& f : frames) {
      n += f.opcode == 2 ? 1 : 0;
    }
    return n;
  };
  wait_for([&](const auto& frames) { return binary(frames) >= count; }, wait);
  std::vector<media_message_t> out;
  for (const auto& f : frames()) {
    if (f.opcode != 2) {
      continue;
    }
    if (auto message = parse_media(f.payload)) {
      out.push_back(std::move(*message));
    } else {
      ADD_FAILURE() << "a binary frame of " << f.payload.size() << " bytes is no media message";
    }
  }
  return out;
}

std::vector<ws_frame_t> ws_loopback_t::frames() {
  std::lock_guard lg{mutex_};
  return frames_;
}

bool ws_loopback_t::ended() {
  std::lock_guard lg{mutex_};
  return ended_;
}

int ws_loopback_t::keyframe_requests() const {
  return keyframes_->load();
}

} // namespace viewer_test
