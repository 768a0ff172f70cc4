// Per-packet encryption on the media and control paths, ours against bare OpenSSL EVP in the
// same run: AES-128-GCM over a 1040-byte video shard (and a short control message and a
// full datagram) with one keyed context, a new 12-byte IV per packet, the tag written in
// front; GCM decryption with the tag checked; AES-128-CBC of an audio packet. The bare
// baseline makes exactly the calls a packet needs of a context that already holds its key:
// set the IV, update, final, read the tag. Ends with the time ratios ours / EVP (median over
// repetitions when --benchmark_repetitions is given); BM_gcm_encrypt_side_by_side alternates
// the two within one benchmark, the figure to trust on a busy machine.

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/crypto.h"

namespace {

const crypto::aes_t key(16, 0x42);

struct evp_ctx_t {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~evp_ctx_t() { EVP_CIPHER_CTX_free(ctx); }
};

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_gcm_encrypt_ours(benchmark::State& state) {
  crypto::cipher::gcm_t cipher(key, false);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'v');
  std::vector<std::uint8_t> out(16 + plaintext.size());
  crypto::aes_t iv(12, 0);
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(iv.data(), &sequence, sizeof(sequence));
    benchmark::DoNotOptimize(cipher.encrypt(plaintext, out.data(), iv));
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_gcm_encrypt_evp(benchmark::State& state) {
  evp_ctx_t c;
  unsigned char iv[12] = {};
  EVP_EncryptInit_ex(c.ctx, EVP_aes_128_gcm(), nullptr, key.data(), iv);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'v');
  std::vector<std::uint8_t> out(16 + plaintext.size());
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(iv, &sequence, sizeof(sequence));
    int len = 0;
    int final_len = 0;
    EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(c.ctx, out.data() + 16, &len,
                      reinterpret_cast<const unsigned char*>(plaintext.data()),
                      static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(c.ctx, out.data() + 16 + len, &final_len);
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

// Both in one benchmark, alternating in runs of 64 packets, so that a change of clock or load
// hits both alike: the counters give each one's time per packet and their ratio.
void BM_gcm_encrypt_side_by_side(benchmark::State& state) {
  crypto::cipher::gcm_t cipher(key, false);
  evp_ctx_t c;
  unsigned char evp_iv[12] = {};
  EVP_EncryptInit_ex(c.ctx, EVP_aes_128_gcm(), nullptr, key.data(), evp_iv);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'v');
  std::vector<std::uint8_t> out(16 + plaintext.size());
  crypto::aes_t iv(12, 0);
  std::uint32_t sequence = 0;
  constexpr int run = 64;
  double ours_ns = 0;
  double evp_ns = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = clock::now();
    for (int i = 0; i < run; ++i) {
      ++sequence;
      std::memcpy(iv.data(), &sequence, sizeof(sequence));
      benchmark::DoNotOptimize(cipher.encrypt(plaintext, out.data(), iv));
    }
    const auto t1 = clock::now();
    for (int i = 0; i < run; ++i) {
      ++sequence;
      std::memcpy(evp_iv, &sequence, sizeof(sequence));
      int len = 0;
      int final_len = 0;
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, evp_iv);
      EVP_EncryptUpdate(c.ctx, out.data() + 16, &len,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size()));
      EVP_EncryptFinal_ex(c.ctx, out.data() + 16 + len, &final_len);
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data());
      benchmark::ClobberMemory();
    }
    const auto t2 = clock::now();
    ours_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    evp_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double packets = static_cast<double>(state.iterations()) * run;
  state.counters["ours_ns"] = ours_ns / packets;
  state.counters["evp_ns"] = evp_ns / packets;
  state.counters["ratio"] = evp_ns > 0 ? ours_ns / evp_ns : 0;
}

void BM_gcm_decrypt_ours(benchmark::State& state) {
  crypto::cipher::gcm_t enc(key, false);
  crypto::cipher::gcm_t dec(key, false);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'c');
  const crypto::aes_t iv(12, 7);
  std::vector<std::uint8_t> tagged(16 + plaintext.size());
  enc.encrypt(plaintext, tagged.data(), iv);
  const std::string_view input{reinterpret_cast<const char*>(tagged.data()), tagged.size()};
  std::vector<std::uint8_t> out;
  out.reserve(plaintext.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dec.decrypt(input, out, iv));
  }
  set_bytes(state);
}

void BM_gcm_decrypt_evp(benchmark::State& state) {
  crypto::cipher::gcm_t enc(key, false);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'c');
  unsigned char iv[12];
  std::memset(iv, 7, sizeof iv);
  std::vector<std::uint8_t> tagged(16 + plaintext.size());
  enc.encrypt(plaintext, tagged.data(), crypto::aes_t(iv, iv + 12));
  evp_ctx_t c;
  EVP_DecryptInit_ex(c.ctx, EVP_aes_128_gcm(), nullptr, key.data(), iv);
  std::vector<std::uint8_t> out(plaintext.size() + 16);
  for (auto _ : state) {
    int len = 0;
    int final_len = 0;
    EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(c.ctx, out.data(), &len, tagged.data() + 16,
                      static_cast<int>(plaintext.size()));
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, tagged.data());
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(c.ctx, out.data() + len, &final_len));
  }
  set_bytes(state);
}

void BM_cbc_encrypt_ours(benchmark::State& state) {
  crypto::cipher::cbc_t cipher(key, true);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'a');
  std::vector<std::uint8_t> out(plaintext.size() + 32);
  crypto::aes_t iv(16, 0);
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(iv.data() + 12, &sequence, sizeof(sequence));
    benchmark::DoNotOptimize(cipher.encrypt(plaintext, out.data(), iv));
  }
  set_bytes(state);
}

void BM_cbc_encrypt_evp(benchmark::State& state) {
  evp_ctx_t c;
  unsigned char iv[16] = {};
  EVP_EncryptInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'a');
  std::vector<std::uint8_t> out(plaintext.size() + 32);
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(iv + 12, &sequence, sizeof(sequence));
    int len = 0;
    int final_len = 0;
    EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(c.ctx, out.data(), &len,
                      reinterpret_cast<const unsigned char*>(plaintext.data()),
                      static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(c.ctx, out.data() + len, &final_len);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

BENCHMARK(BM_gcm_encrypt_ours)->Arg(64)->Arg(1040)->Arg(1400);
BENCHMARK(BM_gcm_encrypt_evp)->Arg(64)->Arg(1040)->Arg(1400);
BENCHMARK(BM_gcm_encrypt_side_by_side)->Arg(64)->Arg(1040);
BENCHMARK(BM_gcm_decrypt_ours)->Arg(64)->Arg(1040);
BENCHMARK(BM_gcm_decrypt_evp)->Arg(64)->Arg(1040);
BENCHMARK(BM_cbc_encrypt_ours)->Arg(240)->Arg(1040);
BENCHMARK(BM_cbc_encrypt_evp)->Arg(240)->Arg(1040);

// Prints the usual table, then ours / EVP for every benchmark that has a bare twin.
class ratio_reporter_t : public bench::median_reporter_t {
public:
  ratio_reporter_t() : median_reporter_t(measure_t::cpu_time) {}

private:
  void print_ratios() override {
    std::printf("\nours / bare EVP, median CPU ns per packet (1.00 = no overhead):\n");
    for (const auto& name : names()) {
      const auto at = name.find("_ours/");
      if (at == std::string::npos) {
        continue;
      }
      std::string twin = name;
      twin.replace(at, 6, "_evp/");
      if (has(twin)) {
        std::printf("  %-28s %8.1f / %8.1f = %.3f\n", name.c_str(), median(name), median(twin),
                    median(name) / median(twin));
      }
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
