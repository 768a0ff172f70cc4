#include "tls_stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include "openssl_error.h"

namespace gs_http::detail {

struct TlsStream::Socket {
  int fd = -1;
  int last_errno = 0;
};

namespace {

// A request may run on a thread that nothing joins (the stream tools' clip threads), which can
// still be ending when the process exits. OpenSSL's clean-up at exit would then free the state
// under it and leave that thread's own error and random state unfreed; its state is left to
// the end of the process instead. This runs before main because only the first
// initialisation decides.
[[maybe_unused]] const bool openssl_state_kept_to_exit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// A socket BIO that writes with MSG_NOSIGNAL (the stock one uses write(), which raises
// SIGPIPE when the host has gone) and keeps the last system error for the messages.
int bio_write(BIO* bio, const char* data, int length) {
  auto* socket = static_cast<TlsStream::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(socket->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno != EINTR) {
      socket->last_errno = errno;
      return -1;
    }
  }
}

int bio_read(BIO* bio, char* out, int length) {
  auto* socket = static_cast<TlsStream::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(socket->fd, out, static_cast<std::size_t>(length), 0);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno != EINTR) {
      socket->last_errno = errno;
      return -1;
    }
  }
}

long bio_ctrl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "gs_http socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

} // namespace

TlsStream::TlsStream(TlsStream&& other) noexcept
    : socket_{std::move(other.socket_)}, ctx_{other.ctx_}, ssl_{other.ssl_} {
  other.ctx_ = nullptr;
  other.ssl_ = nullptr;
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

Result<TlsStream> TlsStream::connect(int fd, std::string_view certificate_pem,
                                     std::string_view private_key_pem,
                                     std::span<const std::uint8_t> pinned_der) {
  ERR_clear_error();
  TlsStream tls;
  tls.socket_ = std::make_unique<Socket>();
  tls.socket_->fd = fd;

  // The client identity: certificate and PKCS#8 private key, both PEM.
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_in{
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())),
      &BIO_free};
  std::unique_ptr<X509, decltype(&X509_free)> certificate{
      cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr) : nullptr,
      &X509_free};
  if (!certificate) {
    return HttpError::message("Client identity: " + openssl_reason("no certificate"));
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> key_in{
      BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())),
      &BIO_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{
      key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr) : nullptr,
      &EVP_PKEY_free};
  if (!key) {
    return HttpError::message("Client identity: " + openssl_reason("no private key"));
  }

  tls.ctx_ = SSL_CTX_new(TLS_client_method());
  if (!tls.ctx_ || SSL_CTX_set_min_proto_version(tls.ctx_, TLS1_2_VERSION) != 1) {
    return HttpError::message("TLS: " + openssl_reason());
  }
  // The pinning check after the handshake replaces chain and host name validation.
  SSL_CTX_set_verify(tls.ctx_, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate(tls.ctx_, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls.ctx_, key.get()) != 1 ||
      SSL_CTX_check_private_key(tls.ctx_) != 1) {
    return HttpError::message("Client identity: " + openssl_reason());
  }
  tls.ssl_ = SSL_new(tls.ctx_);
  BIO* bio = tls.ssl_ ? BIO_new(socket_method()) : nullptr;
  if (!bio) {
    return HttpError::message("TLS: " + openssl_reason());
  }
  BIO_set_data(bio, tls.socket_.get());
  SSL_set_bio(tls.ssl_, bio, bio);
  // No SSL_set_tlsext_host_name: the host is not named.

  if (const int rc = SSL_connect(tls.ssl_); rc != 1) {
    const auto error = tls.failure(SSL_get_error(tls.ssl_, rc));
    return HttpError::network(IoKind::ConnectionAborted, "TLS handshake failed: " + error.message);
  }

  X509* leaf = SSL_get0_peer_certificate(tls.ssl_);
  unsigned char* der = nullptr;
  const int der_length = leaf ? i2d_X509(leaf, &der) : -1;
  const bool same = der_length > 0 && static_cast<std::size_t>(der_length) == pinned_der.size() &&
                    std::equal(pinned_der.begin(), pinned_der.end(), der);
  OPENSSL_free(der);
  if (!same) {
    return HttpError::status(401, "Server certificate mismatch");
  }
  return tls;
}

IoError TlsStream::failure(int ssl_error) {
  const int saved = socket_->last_errno;
  socket_->last_errno = 0;
  if (ssl_error == SSL_ERROR_SYSCALL && saved != 0) {
    ERR_clear_error();
    return IoError::from_errno(saved);
  }
  const unsigned long first = ERR_peek_error();
  if ((ssl_error == SSL_ERROR_SSL &&
       ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
      (ssl_error == SSL_ERROR_SYSCALL && first == 0)) {
    ERR_clear_error();
    return IoError{IoKind::UnexpectedEof, 0, "peer closed the connection without a TLS close"};
  }
  return IoError{IoKind::Other, 0, openssl_reason("error " + std::to_string(ssl_error))};
}

IoError TlsStream::io_failure(int ssl_error) {
  auto error = failure(ssl_error);
  if (error.kind == IoKind::Other) {
    error.message = "TLS: " + error.message;
  }
  return error;
}

ReadOutcome TlsStream::read(std::span<std::uint8_t> into) {
  const int n = SSL_read(ssl_, into.data(), static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)));
  if (n > 0) {
    return ReadOutcome{static_cast<std::size_t>(n), std::nullopt};
  }
  const int error = SSL_get_error(ssl_, n);
  if (error == SSL_ERROR_ZERO_RETURN) {
    return ReadOutcome{0, std::nullopt}; // the host closed the TLS session cleanly
  }
  return ReadOutcome{0, io_failure(error)};
}

std::optional<IoError> TlsStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int n = SSL_write(ssl_, bytes.data(), chunk);
    if (n <= 0) {
      return io_failure(SSL_get_error(ssl_, n));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

} // namespace gs_http::detail
