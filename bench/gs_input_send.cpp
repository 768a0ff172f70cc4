// The second player's input path on loopback: one key press and one relative mouse move from
// InputStream::send, through the sender thread and the control stream's encrypted envelope,
// to the datagram arriving at a host (Debian's libenet), against a bare OpenSSL AES-GCM seal
// of the same envelope bytes in the same run; and the clock probes' uncertainty on loopback
// (reported as a counter, in microseconds). Relative mouse moves are paced to one packet per
// clock millisecond, so a millisecond is their floor, and the probes' uncertainty is held
// against a millisecond too. Ends with the three ratios from medians.

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "connection_fakes.h"
#include "control_host.h"
#include "gs_session/control.h"
#include "gs_session/input.h"
#include "median_reporter.h"

using namespace gs_session;
using namespace std::chrono_literals;

namespace {

const crypto::Key key{7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

struct session_t {
  test::control_host_t host{key};
  std::shared_ptr<test::stage_listener_t> listener = std::make_shared<test::stage_listener_t>();
  std::shared_ptr<listener::Callbacks> callbacks = std::make_shared<listener::Callbacks>(
      listener, std::make_shared<std::atomic<bool>>(false));
  std::shared_ptr<tallowfen::TallowfenSession> tf;
  std::optional<control::ControlStream> stream;
  std::shared_ptr<gs_input::stream::InputStream> input;
  std::optional<input::InputStreamRunner> runner;
  bool ok = false;

  session_t() {
    host.answer_clock_probes();
    tallowfen::TallowfenConfig config;
    config.mode = 2;
    config.host_capabilities = 0x651;
    config.client_capabilities = 0x7D9;
    tf = std::make_shared<tallowfen::TallowfenSession>(config);
    control::ControlSettings s;
    s.version = config::extract_version_quad_from_string("7.1.431.-1");
    s.remote = platform::SocketAddr{*platform::IpAddr::parse("127.0.0.1"), host.port()};
    s.control_port = host.port();
    s.key = key;
    s.encryption_features = 1;
    stream.emplace(control::ControlStream::initialize(s, callbacks, tf));
    if (host.port() == 0 || stream->start() != 0) {
      return;
    }
    input::InputSettings is;
    is.remote = s.remote.ip;
    is.version = s.version;
    input = input::initialize_input_stream(is);
    auto started = input::start_input_stream(is, input, stream->shared(), callbacks);
    if (!started) {
      return;
    }
    runner.emplace(std::move(started).value());
    ok = true;
  }
  ~session_t() {
    if (runner) {
      runner->stop();
    }
    if (stream) {
      stream->stop();
    }
  }
  std::size_t received() const { return host.packet_count(); }
};

// Until the host has seen one more input message than before.
void wait_for(const session_t& s, std::size_t count) {
  while (s.received() < count) {
    std::this_thread::yield();
  }
}

void BM_key_from_send_to_host(benchmark::State& state) {
  session_t s;
  if (!s.ok) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state) {
    const auto before = s.received();
    s.input->send(gs_input::stream::KeyEvent{0x41, static_cast<std::uint8_t>(before & 1), 0, 0});
    wait_for(s, before + 1);
  }
  if (s.listener->log().find("took over 10 ms") != std::string::npos) {
    state.SetLabel("sends waited 10 ms");
  }
}
BENCHMARK(BM_key_from_send_to_host)->UseRealTime();

void BM_mouse_from_send_to_host(benchmark::State& state) {
  session_t s;
  if (!s.ok) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state) {
    const auto before = s.received();
    s.input->send(gs_input::stream::MouseMoveEvent{3, -2});
    wait_for(s, before + 1);
  }
}
BENCHMARK(BM_mouse_from_send_to_host)->UseRealTime();

// The floor of the encryption alone: the key packet's envelope (inner header and payload)
// sealed with a keyed OpenSSL context and a fresh 12-byte nonce.
void BM_bare_gcm_seal_of_the_envelope(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
  std::array<std::uint8_t, 4 + 14> plain{0x06, 0x02, 14, 0, 0, 0, 0, 10, 3};
  std::array<std::uint8_t, 28 + 14> out{};
  std::array<std::uint8_t, 12> nonce{};
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(nonce.data(), &sequence, 4);
    int n = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(ctx, out.data() + 24, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + 24 + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 8);
    benchmark::DoNotOptimize(out);
  }
  EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_bare_gcm_seal_of_the_envelope);

// The probe thread's offset estimate after its first ten probes (a second): the uncertainty
// is half the best round trip seen.
void BM_clock_probe_uncertainty(benchmark::State& state) {
  for (auto _ : state) {
    session_t s;
    if (!s.ok) {
      state.SkipWithError("no session");
      return;
    }
    std::this_thread::sleep_for(1100ms);
    const auto offset = s.tf->clock_offset();
    if (!offset) {
      state.SkipWithError("no clock answer");
      return;
    }
    state.counters["uncertainty_us"] = offset->uncertainty_us;
  }
}
BENCHMARK(BM_clock_probe_uncertainty)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void collect(const Run& run) override {
    median_reporter_t::collect(run);
    if (const auto found = run.counters.find("uncertainty_us"); found != run.counters.end()) {
      keep(run, "uncertainty_us", found->second.value);
    }
  }
  void print_ratios() override {
    print_ratio("median per key press: InputStream::send to the datagram at the host / bare AES-GCM "
                "seal of its envelope",
                "BM_key_from_send_to_host/", "BM_bare_gcm_seal_of_the_envelope/", "ns");
    print_ratio("median per relative mouse move sent back to back: send to the host / the pacing floor "
                "of one mouse packet per millisecond",
                median("BM_mouse_from_send_to_host/"), 1e6, "ns");
    print_ratio("median clock-probe uncertainty after ten probes / a millisecond", median("uncertainty_us"),
                1000, "us");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
