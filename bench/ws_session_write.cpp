// The WebSocket session's write path: 1080p video frames as media messages through the
// session's queue, its strand and TLS to a reader on loopback, against writing the same bytes
// (the same media message in the same WebSocket frame) through one TLS stream directly, to the
// same reader, in the same run. One frame at a time, sent and waited for (latency), and bursts
// of six key frames queued at once (throughput; six stay below the bound on waiting key frames).
// The session must hand every frame to another thread (its steps never run in the caller), so
// the floor is measured too: the same blocking write, made by a thread woken for each frame.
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
#include <deque>
#include <functional>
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
#include "viewer_record/viewer_ws_session.h"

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

// Sessions as the viewer server makes them: the HTTPS server on four I/O threads, the upgrade
// hook making and starting a session for each reader, which has read the 101 reply.
class session_path_t {
public:
  explicit session_path_t(const identity_t& identity, std::size_t count = 1) {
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
    server_->set_upgrade_hook(
        [this](std::unique_ptr<http_server::upgraded_t>& conn, http_server::request_ptr request) {
          const auto key = request->header("Sec-WebSocket-Key");
          auto session = std::make_shared<webrtc_viewer::ws_session_t>(
              std::move(conn), [] {}, nullptr);
          session->start("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                         "Upgrade\r\nSec-WebSocket-Accept: " +
                         wt::websocket_accept_key(key ? *key : "") + "\r\n\r\n");
          std::lock_guard lg{mutex_};
          sessions_.push_back(std::move(session));
          made_.notify_all();
        });
    if (auto bound = server_->bind(); !bound.empty()) {
      error = bound;
      return;
    }
    thread_ = std::thread{[this] { server_->run(); }};
    for (std::size_t i = 0; i < count; ++i) {
      auto client = std::make_unique<test::ws_tls_client_t>(server_->port());
      if (!client->connected()) {
        error = "no TLS connection";
        return;
      }
      if (client->upgrade().empty()) {
        error = "no upgrade reply";
        return;
      }
      {
        // The reply is written by the session, so it is known by now.
        std::unique_lock lk{mutex_};
        made_.wait(lk, [&] { return sessions_.size() > i; });
      }
      readers_.push_back(std::make_unique<reader_t>(*client));
      clients_.push_back(std::move(client));
    }
  }
  ~session_path_t() {
    for (auto& session : sessions_) {
      session->close();
    }
    for (auto& client : clients_) {
      client->hang_up();
    }
    readers_.clear();
    sessions_.clear();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  void send(std::size_t i, std::uint64_t seq, bool key, const std::string& payload) {
    sessions_[i]->send_video(message(seq, key, payload), key);
  }
  bool wait_for(std::size_t i, std::uint64_t count) { return readers_[i]->wait_for(count); }
  void send(std::uint64_t seq, bool key, const std::string& payload) { send(0, seq, key, payload); }
  bool wait_for(std::uint64_t count) { return wait_for(0, count); }

  std::string error;

private:
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable made_;
  std::vector<std::shared_ptr<webrtc_viewer::ws_session_t>> sessions_;
  std::vector<std::unique_ptr<test::ws_tls_client_t>> clients_;
  std::vector<std::unique_ptr<reader_t>> readers_;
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

// The floor of any writer that is not the caller: each frame handed to a writer thread
// (a queue under a lock, a condition variable), which writes it as direct_path_t does.
class handover_path_t {
public:
  explicit handover_path_t(const identity_t& identity) : direct_{identity}, error{direct_.error} {
    if (error.empty()) {
      writer_ = std::thread{[this] { run(); }};
    }
  }
  ~handover_path_t() {
    {
      std::lock_guard lg{mutex_};
      stopping_ = true;
    }
    cv_.notify_one();
    if (writer_.joinable()) {
      writer_.join();
    }
  }

  void send(std::uint64_t seq, bool key, const std::string& payload) {
    {
      std::lock_guard lg{mutex_};
      jobs_.push_back([this, seq, key, &payload] { direct_.send(seq, key, payload); });
    }
    cv_.notify_one();
  }
  bool wait_for(std::uint64_t count) { return direct_.wait_for(count); }

private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lk{mutex_};
        cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  direct_path_t direct_;

public:
  std::string error;

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread writer_;
};

// Many TLS streams, each written by a thread of its own woken for each frame.
class handover_fleet_t {
public:
  handover_fleet_t(const identity_t& identity, std::size_t count) {
    for (std::size_t i = 0; i < count && error.empty(); ++i) {
      paths_.push_back(std::make_unique<handover_path_t>(identity));
      error = paths_.back()->error;
    }
  }
  void send(std::size_t i, std::uint64_t seq, bool key, const std::string& payload) {
    paths_[i]->send(seq, key, payload);
  }
  bool wait_for(std::size_t i, std::uint64_t count) { return paths_[i]->wait_for(count); }

  std::string error;

private:
  std::vector<std::unique_ptr<handover_path_t>> paths_;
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

// Many viewers at once: one frame to each, then waited for at every reader.
constexpr std::size_t viewers = 8;

template <class fleet_t> fleet_t& fleet() {
  static fleet_t f{identity(), viewers};
  return f;
}

template <class fleet_t> void frame_to_each(benchmark::State& state) {
  auto& f = fleet<fleet_t>();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  static std::uint64_t seq = 0;
  const auto& all = frames();
  for (auto _ : state) {
    const auto i = seq % all.payloads.size();
    for (std::size_t v = 0; v < viewers; ++v) {
      f.send(v, seq, all.key[i], all.payloads[i]);
    }
    ++seq;
    for (std::size_t v = 0; v < viewers; ++v) {
      if (!f.wait_for(v, seq)) {
        state.SkipWithError("a stream ended");
        return;
      }
    }
  }
}

void BM_session_frame(benchmark::State& state) {
  one_frame<session_path_t>(state);
}
void BM_direct_frame(benchmark::State& state) {
  one_frame<direct_path_t>(state);
}
void BM_handover_frame(benchmark::State& state) {
  one_frame<handover_path_t>(state);
}
void BM_session_key_burst(benchmark::State& state) {
  key_burst<session_path_t>(state);
}
void BM_direct_key_burst(benchmark::State& state) {
  key_burst<direct_path_t>(state);
}
void BM_sessions_frame_to_each(benchmark::State& state) {
  frame_to_each<session_path_t>(state);
}
void BM_handover_frame_to_each(benchmark::State& state) {
  frame_to_each<handover_fleet_t>(state);
}
BENCHMARK(BM_session_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handover_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_session_key_burst)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct_key_burst)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sessions_frame_to_each)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handover_frame_to_each)->UseRealTime()->Unit(benchmark::kMicrosecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1080p frame, sent and read back: session / one TLS stream",
                "BM_session_frame/", "BM_direct_frame/", "us");
    print_ratio("median per 1080p frame: session / the floor, one TLS stream written by a thread "
                "woken for the frame",
                "BM_session_frame/", "BM_handover_frame/", "us");
    print_ratio("median per burst of six 200 kB key frames: session / one TLS stream",
                "BM_session_key_burst/", "BM_direct_key_burst/", "us");
    print_ratio("median per 1080p frame to each of eight viewers at once: eight sessions on the "
                "four I/O threads / eight TLS streams, each written by a thread of its own",
                "BM_sessions_frame_to_each/", "BM_handover_frame_to_each/", "us");
  }
};

} // namespace

int main(int argc, char** argv) {
  // A reader that goes first must not end the process by a write on its closed socket.
  std::signal(SIGPIPE, SIG_IGN);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
