#pragma once
// TLS over a connected socket with the player's client certificate and the host's pinned
// certificate in place of chain and name validation.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "gs_http/error.h"
#include "gs_http/response.h"

struct ssl_st;
struct ssl_ctx_st;

namespace gs_http::detail {

class TlsStream {
public:
  // TLS 1.2 or newer, no server name; after the handshake the host's leaf certificate must be
  // the pinned one byte for byte, before any request byte is written.
  static Result<TlsStream> connect(int fd, std::string_view certificate_pem,
                                   std::string_view private_key_pem,
                                   std::span<const std::uint8_t> pinned_der);

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) = delete;
  ~TlsStream();

  ReadOutcome read(std::span<std::uint8_t> into);
  std::optional<IoError> write_all(std::span<const std::uint8_t> bytes);

  struct Socket; // the descriptor under the BIO and the last system error seen on it

private:
  TlsStream() = default;
  // The I/O error behind a failed TLS call: the socket's, an unexpected end, or OpenSSL's
  // reason; io_failure names the latter as TLS's.
  IoError failure(int ssl_error);
  IoError io_failure(int ssl_error);

  std::unique_ptr<Socket> socket_;
  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
};

} // namespace gs_http::detail
