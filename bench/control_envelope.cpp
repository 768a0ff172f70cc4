// The classic player's control messages in their AES-128-GCM envelope, sealed and opened per
// message, against OpenSSL's AES-128-GCM on the same bytes with the same per-message IVs (the
// floor: the envelope adds only its framing). Ends with envelope / OpenSSL per message size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "median_reporter.h"

#include <openssl/evp.h>

#include "control_internal.h"

namespace {

uint8_t key[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

void BM_envelope_seal(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> payload(length, 'p');
  std::vector<uint8_t> out(length + CONTROL_ENVELOPE_OVERHEAD);
  PPLT_CRYPTO_CONTEXT ctx = PltCreateCryptoContext();
  uint32_t sequence = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sealControlEnvelope(ctx, key, true, 'C', sequence++, 0x0206,
                                                 payload.data(), static_cast<uint16_t>(length),
                                                 out.data()));
  }
  PltDestroyCryptoContext(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_envelope_seal)->Arg(8)->Arg(32)->Arg(256)->Arg(1024);

void BM_envelope_open(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> payload(length, 'p');
  std::vector<uint8_t> sealed(length + CONTROL_ENVELOPE_OVERHEAD);
  PPLT_CRYPTO_CONTEXT enc = PltCreateCryptoContext();
  sealControlEnvelope(enc, key, true, 'H', 7, 0x0206, payload.data(), static_cast<uint16_t>(length),
                      sealed.data());
  PltDestroyCryptoContext(enc);
  PPLT_CRYPTO_CONTEXT ctx = PltCreateCryptoContext();
  std::vector<uint8_t> out(length + 4);
  int outLength = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(openControlEnvelope(ctx, key, true, 'H', sealed.data(),
                                                 static_cast<uint32_t>(sealed.size()), out.data(),
                                                 &outLength));
  }
  PltDestroyCryptoContext(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_envelope_open)->Arg(8)->Arg(32)->Arg(256)->Arg(1024);

// OpenSSL alone: the same inner message (type, length, payload), a 12-byte IV per message set
// on a context that keeps its key schedule, and the tag.
void BM_openssl_gcm_seal(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0)) + 4;
  std::vector<uint8_t> plaintext(length, 'p');
  std::vector<uint8_t> out(length);
  uint8_t tag[16];
  uint8_t iv[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv);
  uint32_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(iv, &sequence, sizeof(sequence));
    int n = 0;
    int f = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), static_cast<int>(length));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag[0]);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (length - 4)));
}
BENCHMARK(BM_openssl_gcm_seal)->Arg(8)->Arg(32)->Arg(256)->Arg(1024);

void BM_openssl_gcm_open(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0)) + 4;
  std::vector<uint8_t> plaintext(length, 'p');
  std::vector<uint8_t> ciphertext(length);
  std::vector<uint8_t> out(length);
  uint8_t tag[16];
  uint8_t iv[12] = {7};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int f = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv);
  EVP_EncryptUpdate(ctx, ciphertext.data(), &n, plaintext.data(), static_cast<int>(length));
  EVP_EncryptFinal_ex(ctx, ciphertext.data() + n, &f);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);

  ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv);
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(ctx, out.data(), &n, ciphertext.data(), static_cast<int>(length));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, out.data() + n, &f));
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (length - 4)));
}
BENCHMARK(BM_openssl_gcm_open)->Arg(8)->Arg(32)->Arg(256)->Arg(1024);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const char* const sizes[] = {"8", "32", "256", "1024"};
    for (const char* what : {"seal", "open"}) {
      std::printf("\nmedian per control message: envelope %s / bare OpenSSL AES-128-GCM %s:\n", what, what);
      for (const char* size : sizes) {
        char label[16];
        std::snprintf(label, sizeof label, "%5s B", size);
        print_ratio_row(label, median(std::string("BM_envelope_") + what + "/" + size),
                        median(std::string("BM_openssl_gcm_") + what + "/" + size), "ns");
      }
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
