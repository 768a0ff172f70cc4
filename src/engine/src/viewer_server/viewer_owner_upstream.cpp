#include "viewer_server/viewer_owner_upstream.h"

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/file_handler.h"
#include "core/logging.h"
#include "core/thread_name.h"

namespace webrtc_viewer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct x509_free_t {
  void operator()(X509* cert) const { X509_free(cert); }
};
using x509_ptr = std::unique_ptr<X509, x509_free_t>;

// The first certificate of a PEM file; nothing when there is none.
x509_ptr load_certificate(const std::string& path) {
  const auto pem = file_handler::read_file(path);
  if (pem.empty()) {
    return {};
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio{
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free};
  if (!bio) {
    return {};
  }
  return x509_ptr{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
}

// One thread for every exchange: they are asynchronous, so a slow peer delays only its own.
class exchange_thread_t {
public:
  exchange_thread_t() : guard_{asio::make_work_guard(io_)}, thread_{[this] { run(); }} {}
  ~exchange_thread_t() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  exchange_thread_t(const exchange_thread_t&) = delete;
  exchange_thread_t& operator=(const exchange_thread_t&) = delete;

  asio::io_context& io() { return io_; }

private:
  void run() {
    platf::set_thread_name("webrtc_viewer::owner");
    while (true) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        TF_LOG(error) << "Owner API: exchange thread: " << e.what();
      }
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_; // last: started once the rest exists
};

exchange_thread_t& exchange_thread() {
  static exchange_thread_t instance;
  return instance;
}

class exchange_t : public std::enable_shared_from_this<exchange_t> {
public:
  exchange_t(asio::io_context& io, x509_ptr pinned, std::function<void(upstream_result_t)> done)
      : pinned_{std::move(pinned)}, tls_{asio::ssl::context::tls_client}, done_{std::move(done)} {
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    // The engine's certificate is self-signed: no authority vouches for it, so the leaf itself
    // must be the one in the engine's file.
    tls_.set_verify_mode(asio::ssl::verify_peer);
    tls_.set_verify_callback([pin = pinned_.get()](bool, asio::ssl::verify_context& ctx) {
      auto* store = ctx.native_handle();
      if (X509_STORE_CTX_get_error_depth(store) != 0) {
        return true; // the leaf decides
      }
      auto* cert = X509_STORE_CTX_get_current_cert(store);
      return cert != nullptr && X509_cmp(cert, pin) == 0;
    });
    stream_.emplace(io, tls_);
    parser_.body_limit(boost::none);
  }

  void start(const upstream_target_t& target, upstream_request_t request) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(target.address, ec);
    if (ec) {
      finish("bad address " + target.address);
      return;
    }
    try {
      request_.method_string(request.method);
      request_.target(request.target);
      request_.version(11);
      request_.set(http::field::host, target.address + ":" + std::to_string(target.port));
      for (auto& [name, value] : request.headers) {
        request_.set(name, value);
      }
      request_.body() = std::move(request.body);
      request_.prepare_payload();
    } catch (const std::exception& e) {
      // A field Beast will not carry.
      finish(std::string{"request: "} + e.what());
      return;
    }

    auto& tcp_stream = beast::get_lowest_layer(*stream_);
    // One deadline for the whole exchange.
    tcp_stream.expires_after(target.timeout);
    tcp_stream.async_connect(
        tcp::endpoint{address, target.port},
        [self = shared_from_this()](beast::error_code error) { self->on_connect(error); });
  }

private:
  void on_connect(beast::error_code ec) {
    if (ec) {
      fail("connect", ec);
      return;
    }
    stream_->async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](beast::error_code error) { self->on_handshake(error); });
  }

  void on_handshake(beast::error_code ec) {
    if (ec) {
      fail("TLS handshake", ec);
      return;
    }
    // Verification ran in the handshake; this holds when a peer sent no certificate at all.
    const auto* peer = SSL_get0_peer_certificate(stream_->native_handle());
    if (peer == nullptr || X509_cmp(peer, pinned_.get()) != 0) {
      finish("TLS handshake: not the engine's certificate");
      return;
    }
    http::async_write(*stream_, request_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->on_write(error);
                      });
  }

  void on_write(beast::error_code ec) {
    if (ec) {
      fail("write", ec);
      return;
    }
    http::async_read(*stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->on_read(error);
                     });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      fail("read", ec);
      return;
    }
    auto& message = parser_.get();
    upstream_reply_t reply;
    reply.status = message.result_int();
    reply.status_line = std::to_string(reply.status) + " " + std::string{message.reason()};
    if (const auto type = message.find(http::field::content_type); type != message.end()) {
      reply.content_type = std::string{type->value()};
    }
    reply.body = std::move(message.body());
    finish(std::move(reply));
  }

  void fail(const char* step, beast::error_code ec) {
    finish(std::string{step} + ": " + ec.message());
  }

  void finish(upstream_result_t result) {
    if (!done_) {
      return;
    }
    beast::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().close(ignored);
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(result));
  }

  // The pin outlives the context whose verification reads it.
  x509_ptr pinned_;
  asio::ssl::context tls_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> stream_;
  http::request<http::string_body> request_;
  http::response_parser<http::string_body> parser_;
  beast::flat_buffer buffer_;
  std::function<void(upstream_result_t)> done_;
};

} // namespace

void exchange_upstream(const upstream_target_t& target, upstream_request_t request,
                       std::function<void(upstream_result_t)> done) {
  auto& io = exchange_thread().io();
  asio::post(io, [&io, target, request = std::move(request), done = std::move(done)]() mutable {
    auto pinned = load_certificate(target.cert_file);
    if (!pinned) {
      done("couldn't read the engine's certificate [" + target.cert_file + "]");
      return;
    }
    std::make_shared<exchange_t>(io, std::move(pinned), std::move(done))
        ->start(target, std::move(request));
  });
}

} // namespace webrtc_viewer
