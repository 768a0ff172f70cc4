// AES-128 in CBC and GCM modes through OpenSSL's EVP interface, and random bytes.

#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform.h"

struct _PLT_CRYPTO_CONTEXT {
  EVP_CIPHER_CTX* ctx;
  bool initialized;
};

namespace {

constexpr int block_size = 16;

// Extends the plaintext in place to the next multiple of the block size, each added byte
// holding the count added; a length already on a block boundary stays as it is.
int pad_to_block_size(unsigned char* data, int length) {
  int padding = (block_size - length % block_size) % block_size;
  for (int i = 0; i < padding; ++i) {
    data[length + i] = static_cast<unsigned char>(padding);
  }
  return length + padding;
}

bool gcm(PPLT_CRYPTO_CONTEXT c, bool encrypt, int flags, unsigned char* key, unsigned char* iv,
         int ivLength, unsigned char* tag, int tagLength, unsigned char* input, int inputLength,
         unsigned char* output, int* outputLength) {
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (!c->initialized || (flags & CIPHER_FLAG_RESET_IV)) {
    if (init(c->ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c->ctx, EVP_CTRL_GCM_SET_IVLEN, ivLength, nullptr) != 1 ||
        init(c->ctx, nullptr, nullptr, key, iv) != 1) {
      return false;
    }
    c->initialized = true;
  } else if (init(c->ctx, nullptr, nullptr, nullptr, iv) != 1) {
    // The key schedule stays from the first message; only the IV changes.
    return false;
  }

  int length = 0;
  if (encrypt) {
    if (EVP_EncryptUpdate(c->ctx, output, &length, input, inputLength) != 1) {
      return false;
    }
  } else if (EVP_DecryptUpdate(c->ctx, output, &length, input, inputLength) != 1) {
    return false;
  }
  *outputLength = length;

  int finalLength = 0;
  if (encrypt) {
    return EVP_EncryptFinal_ex(c->ctx, output + length, &finalLength) == 1 &&
           EVP_CIPHER_CTX_ctrl(c->ctx, EVP_CTRL_GCM_GET_TAG, tagLength, tag) == 1;
  }
  // A tag mismatch makes the final step fail.
  return EVP_CIPHER_CTX_ctrl(c->ctx, EVP_CTRL_GCM_SET_TAG, tagLength, tag) == 1 &&
         EVP_DecryptFinal_ex(c->ctx, output + length, &finalLength) == 1;
}

bool cbc(PPLT_CRYPTO_CONTEXT c, bool encrypt, int flags, unsigned char* key, unsigned char* iv,
         unsigned char* input, int inputLength, unsigned char* output, int* outputLength) {
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (!c->initialized) {
    if (init(c->ctx, EVP_aes_128_cbc(), nullptr, key, iv) != 1) {
      return false;
    }
    // Padding is the caller's choice (CIPHER_FLAG_PAD_TO_BLOCK_SIZE), never OpenSSL's.
    EVP_CIPHER_CTX_set_padding(c->ctx, 0);
    c->initialized = true;
  } else if ((flags & CIPHER_FLAG_RESET_IV) && init(c->ctx, nullptr, nullptr, nullptr, iv) != 1) {
    return false;
  }

  if (encrypt && (flags & CIPHER_FLAG_PAD_TO_BLOCK_SIZE)) {
    inputLength = pad_to_block_size(input, inputLength);
  }
  int length = 0;
  bool ok = encrypt ? EVP_EncryptUpdate(c->ctx, output, &length, input, inputLength) == 1
                    : EVP_DecryptUpdate(c->ctx, output, &length, input, inputLength) == 1;
  if (!ok) {
    return false;
  }
  *outputLength = length;
  if (flags & CIPHER_FLAG_FINISH) {
    int finalLength = 0;
    ok = encrypt ? EVP_EncryptFinal_ex(c->ctx, output + length, &finalLength) == 1
                 : EVP_DecryptFinal_ex(c->ctx, output + length, &finalLength) == 1;
    if (!ok) {
      return false;
    }
    *outputLength += finalLength;
  }
  return true;
}

bool run(PPLT_CRYPTO_CONTEXT ctx, bool encrypt, int algorithm, int flags, unsigned char* key,
         int keyLength, unsigned char* iv, int ivLength, unsigned char* tag, int tagLength,
         unsigned char* input, int inputLength, unsigned char* output, int* outputLength) {
  if (ctx == nullptr || keyLength != 16) {
    return false;
  }
  switch (algorithm) {
  case ALGORITHM_AES_GCM:
    return gcm(ctx, encrypt, flags, key, iv, ivLength, tag, tagLength, input, inputLength, output,
               outputLength);
  case ALGORITHM_AES_CBC:
    return cbc(ctx, encrypt, flags, key, iv, input, inputLength, output, outputLength);
  default:
    return false;
  }
}

} // namespace

extern "C" {

PPLT_CRYPTO_CONTEXT PltCreateCryptoContext(void) {
  auto* ctx = static_cast<PPLT_CRYPTO_CONTEXT>(std::malloc(sizeof(PLT_CRYPTO_CONTEXT)));
  if (ctx == nullptr) {
    return nullptr;
  }
  ctx->initialized = false;
  ctx->ctx = EVP_CIPHER_CTX_new();
  if (ctx->ctx == nullptr) {
    std::free(ctx);
    return nullptr;
  }
  return ctx;
}

void PltDestroyCryptoContext(PPLT_CRYPTO_CONTEXT ctx) {
  if (ctx != nullptr) {
    EVP_CIPHER_CTX_free(ctx->ctx);
    std::free(ctx);
  }
}

void PltGenerateRandomData(unsigned char* data, int length) {
  RAND_bytes(data, length);
}

bool PltEncryptMessage(PPLT_CRYPTO_CONTEXT ctx, int algorithm, int flags, unsigned char* key,
                       int keyLength, unsigned char* iv, int ivLength, unsigned char* tag,
                       int tagLength, unsigned char* inputData, int inputDataLength,
                       unsigned char* outputData, int* outputDataLength) {
  return run(ctx, true, algorithm, flags, key, keyLength, iv, ivLength, tag, tagLength, inputData,
             inputDataLength, outputData, outputDataLength);
}

bool PltDecryptMessage(PPLT_CRYPTO_CONTEXT ctx, int algorithm, int flags, unsigned char* key,
                       int keyLength, unsigned char* iv, int ivLength, unsigned char* tag,
                       int tagLength, unsigned char* inputData, int inputDataLength,
                       unsigned char* outputData, int* outputDataLength) {
  return run(ctx, false, algorithm, flags, key, keyLength, iv, ivLength, tag, tagLength,
             inputData, inputDataLength, outputData, outputDataLength);
}

} // extern "C"
