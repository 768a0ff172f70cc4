// The WebSocket session's write path: 1080p video frames as media messages through the
// session's queue, its strand and TLS to a reader on loopback, against writing the same bytes
// (the same media message in the same WebSocket frame) through one TLS stream directly, to the
// same reader, in the same run. One frame at a time, sent and waited for (latency), and bursts
// of six key frames queued at once (throughput; six stay below the bound on waiting key frames).
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "net/http_server.h"
#include "net/webrtc_transport.h"
#include "net/webrtc_transport_media.h"
#include "testing/tls_identity.h"
#include "testing/ws_tls_client.h"
#include "viewer/server/viewer_ws_session.h"

namespace {

namespace wt = webrtc_transport;

constexpr int burst = 6;
constexpr int frames_per_key = 60;

// Encoded 1080p frames as a 20 Mbit/s stream has them: 60–120 kB, and a key frame of 200 kB
// once a second at 60 frames per second. Random bytes, so that nothing on the way compresses.
struct frames_t {
  std::vector<std::string> payloads;
  std::vector<bool> key;
};

const frames_t& frames() {
  static const frames_t out = [] {
    frames_t f;
    std::mt19937 random{1080};
    std::uniform_int_distribution<std::size_t> size{60'000, 120'000};
    for (int i = 0; i < frames_per_key; ++i) {
      const bool key = i == 0;
      std::string bytes(key ? 200'000 : size(random), '\0');
      for (auto& b : bytes) {
        b = static_cast<char>(random());
      }
      f.payloads.push_back(std::move(bytes));
      f.key.push_back(key);
    }
    return f;
  }();
  return out;
}

std::string message(std::uint64_t seq, bool key, const std::string& payload) {
  return wt::media_message(wt::message_e::video_frame, seq, key, payload);
}

// The browser's end: reads server frames on its own thread and keeps how many have arrived,
// from the sequence number each message carries in its time field.
class reader_t {
public:
  explicit reader_t(test::ws_tls_client_t& client) : client_{client} {
    thread_ = std::thread{[this] { run(); }};
  }
  ~reader_t() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // Waits until frames up to seq (exclusive) have arrived; false when the stream ended first.
  bool wait_for(std::uint64_t count) {
    std::unique_lock lk{mutex_};
    cv_.wait(lk, [&] { return received_ >= count || ended_; });
    return received_ >= count;
  }

private:
  void run() {
    while (true) {
      const auto frame = client_.next(std::chrono::seconds{1});
      if (!frame) {
        if (client_.ended()) {
          break;
        }
        continue;
      }
      // The message: type, flags, then the 8-byte time field that holds the sequence number.
      const auto& message = frame->payload;
      std::uint64_t seq = 0;
      for (std::size_t i = 0; i < 8 && 2 + i < message.size(); ++i) {
        seq = (seq << 8) | static_cast<std::uint8_t>(message[2 + i]);
      }
      std::lock_guard lg{mutex_};
      received_ = seq + 1;
      cv_.notify_all();
    }
    std::lock_guard lg{mutex_};
    ended_ = true;
    cv_.notify_all();
  }

  test::ws_tls_client_t& client_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t received_ = 0;
  bool ended_ = false;
  std::thread thread_;
};

using identity_t = test::tls_identity_t;

// The session as the viewer server makes it: the HTTPS server on four I/O threads, the upgrade
// hook making and starting the session, a reader that has read the 101 reply.
class session_path_t {
public:
  explicit session_path_t(const identity_t& identity) {
    http_server::options_t o;
    o.address = "127.0.0.1";
    o.cert_file = identity.cert;
    o.key_file = identity.key;
    o.io_threads = 4;
    auto [made, why] = http_server::server_t::create(std::move(o));
    if (!made) {
      error = why;
      return;
    }
    server_ = std::move(made);
    std::promise<std::shared_ptr<webrtc_viewer::ws_session_t>> made_session;
    auto session_future = made_session.get_future();
    server_->set_upgrade_hook([&made_session](std::unique_ptr<http_server::upgraded_t>& conn,
                                              http_server::request_ptr request) {
      const auto key = request->header("Sec-WebSocket-Key");
      auto session = std::make_shared<webrtc_viewer::ws_session_t>(
          std::move(conn), [] {}, nullptr);
      session->start("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                     "Upgrade\r\nSec-WebSocket-Accept: " +
                     wt::websocket_accept_key(key ? *key : "") + "\r\n\r\n");
      made_session.set_value(session);
    });
    if (auto bound = server_->bind(); !bound.empty()) {
      error = bound;
      return;
    }
    thread_ = std::thread{[this] { server_->run(); }};
    client_ = std::make_unique<test::ws_tls_client_t>(server_->port());
    if (!client_->connected()) {
      error = "no TLS connection";
      return;
    }
    if (client_->upgrade().empty()) {
      error = "no upgrade reply";
      return;
    }
    session = session_future.get();
    reader_ = std::make_unique<reader_t>(*client_);
  }
  ~session_path_t() {
    if (session) {
      session->close();
    }
    if (client_) {
      client_->hang_up();
    }
    reader_.reset();
    session.reset();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  void send(std::uint64_t seq, bool key, const std::string& payload) {
    session->send_video(message(seq, key, payload), key);
  }
  bool wait_for(std::uint64_t count) { return reader_->wait_for(count); }

  std::string error;
  std::shared_ptr<webrtc_viewer::ws_session_t> session;

private:
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
  std::unique_ptr<test::ws_tls_client_t> client_;
  std::unique_ptr<reader_t> reader_;
};

// The reference: one TLS stream, server end written with blocking SSL_write on the caller's
// thread, the same reader at the other end.
class direct_path_t {
public:
  explicit direct_path_t(const identity_t& identity) {
    server_ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(server_ctx_, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(server_ctx_, identity.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(server_ctx_, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      error = "no identity";
      return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      error = "no listener";
      return;
    }
    auto accepted = std::async(std::launch::async, [this] {
      server_fd_ = ::accept(listener_, nullptr, nullptr);
      // As the HTTPS server sets its connections: no waiting for a frame's last record.
      const int on = 1;
      ::setsockopt(server_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      server_ssl_ = SSL_new(server_ctx_);
      SSL_set_fd(server_ssl_, server_fd_);
      return SSL_accept(server_ssl_) == 1;
    });
    client_ = std::make_unique<test::ws_tls_client_t>(ntohs(addr.sin_port));
    if (!accepted.get() || !client_->connected()) {
      error = "no TLS connection";
      return;
    }
    reader_ = std::make_unique<reader_t>(*client_);
  }
  ~direct_path_t() {
    if (server_fd_ >= 0) {
      ::shutdown(server_fd_, SHUT_RDWR);
    }
    if (client_) {
      client_->hang_up();
    }
    reader_.reset();
    if (server_ssl_) {
      SSL_free(server_ssl_);
    }
    if (server_fd_ >= 0) {
      ::close(server_fd_);
    }
    if (listener_ >= 0) {
      ::close(listener_);
    }
    SSL_CTX_free(server_ctx_);
  }

  void send(std::uint64_t seq, bool key, const std::string& payload) {
    const auto frame = wt::encode_frame(wt::opcode_e::binary, message(seq, key, payload));
    SSL_write(server_ssl_, frame.data(), static_cast<int>(frame.size()));
  }
  bool wait_for(std::uint64_t count) { return reader_->wait_for(count); }

  std::string error;

private:
  SSL_CTX* server_ctx_ = nullptr;
  SSL* server_ssl_ = nullptr;
  int listener_ = -1;
  int server_fd_ = -1;
  std::unique_ptr<test::ws_tls_client_t> client_;
  std::unique_ptr<reader_t> reader_;
};

const identity_t& identity() {
  static const identity_t id{"ws-session-bench"};
  return id;
}

template <class path_t> path_t& path() {
  static path_t p{identity()};
  return p;
}

// One frame after another, each waited for at the reader: a key frame once a second.
template <class path_t> void one_frame(benchmark::State& state) {
  auto& p = path<path_t>();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  static std::uint64_t seq = 0;
  const auto& f = frames();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto i = seq % f.payloads.size();
    p.send(seq, f.key[i], f.payloads[i]);
    if (!p.wait_for(++seq)) {
      state.SkipWithError("the stream ended");
      break;
    }
    bytes += static_cast<std::int64_t>(f.payloads[i].size());
  }
  state.SetBytesProcessed(bytes);
}

// Six key frames queued at once, then waited for together.
template <class path_t> void key_burst(benchmark::State& state) {
  auto& p = path<path_t>();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  // Its own numbers, after those of the single frames.
  static std::uint64_t seq = std::uint64_t{1} << 40;
  const auto& key_frame = frames().payloads.front();
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) {
      p.send(seq++, true, key_frame);
    }
    if (!p.wait_for(seq)) {
      state.SkipWithError("the stream ended");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * burst *
                          static_cast<std::int64_t>(key_frame.size()));
}

void BM_session_frame(benchmark::State& state) {
  one_frame<session_path_t>(state);
}
void BM_direct_frame(benchmark::State& state) {
  one_frame<direct_path_t>(state);
}
void BM_session_key_burst(benchmark::State& state) {
  key_burst<session_path_t>(state);
}
void BM_direct_key_burst(benchmark::State& state) {
  key_burst<direct_path_t>(state);
}
BENCHMARK(BM_session_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_session_key_burst)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct_key_burst)->UseRealTime()->Unit(benchmark::kMicrosecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1080p frame, sent and read back: session / one TLS stream",
                "BM_session_frame/", "BM_direct_frame/", "us");
    print_ratio("median per burst of six 200 kB key frames: session / one TLS stream",
                "BM_session_key_burst/", "BM_direct_key_burst/", "us");
  }
};

} // namespace

int main(int argc, char** argv) {
  // A reader that goes first must not end the process by a write on its closed socket.
  std::signal(SIGPIPE, SIG_IGN);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
