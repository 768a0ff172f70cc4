// Per-packet encryption on the media and control paths: AES-128-GCM and AES-128-CBC with a
// new IV per packet on a cipher whose key schedule is kept.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/crypto.h"

namespace {

const crypto::aes_t key(16, 0x42);

void BM_gcm_encrypt(benchmark::State& state) {
  crypto::cipher::gcm_t cipher(key, false);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'v');
  std::vector<std::uint8_t> out(16 + plaintext.size());
  crypto::aes_t iv(12, 0);
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(iv.data(), &sequence, sizeof(sequence));
    benchmark::DoNotOptimize(cipher.encrypt(plaintext, out.data(), iv));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_gcm_encrypt)->Arg(64)->Arg(1024)->Arg(1400);

void BM_gcm_decrypt(benchmark::State& state) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_gcm_decrypt)->Arg(64)->Arg(1024);

void BM_cbc_encrypt(benchmark::State& state) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_cbc_encrypt)->Arg(240)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
