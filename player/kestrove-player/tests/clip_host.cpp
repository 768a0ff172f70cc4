#include "clip_host.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "kept_certificate.h"

namespace clip_host {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

std::string der_of(X509* cert) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

std::string der_of_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) throw std::runtime_error("not a certificate");
  std::string der = der_of(cert);
  X509_free(cert);
  return der;
}

} // namespace

std::set<std::string> thread_names() {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.insert(name);
  }
  return names;
}

Identity make_identity(const std::filesystem::path& dir, const std::string& name) {
  const auto cert = dir / (name + ".crt"), key = dir / (name + ".key");
  if (!test::kept_certificate(name, key, cert)) throw std::runtime_error("openssl failed for " + name);
  return {test::read_text(cert), test::read_text(key)};
}

struct Host::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::string client_der;
};

Host::Host(const Identity& host, const Identity& client, Handler handler)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
  auto& tls = impl_->tls;
  tls.use_certificate_chain(asio::buffer(host.cert_pem));
  tls.use_private_key(asio::buffer(host.key_pem), asio::ssl::context::pem);
  impl_->client_der = der_of_pem(client.cert_pem);
  // The client's certificate is self-signed: it is let in when it is the expected one.
  tls.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  tls.set_verify_callback([expected = impl_->client_der](bool, asio::ssl::verify_context& context) {
    X509* cert = X509_STORE_CTX_get_current_cert(context.native_handle());
    return cert != nullptr && der_of(cert) == expected;
  });
  const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(local.protocol());
  impl_->acceptor.bind(local);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

Host::~Host() {
  stop_ = true;
  // Wakes the accept.
  boost::system::error_code ignored;
  tcp::socket wake(impl_->io);
  wake.connect(impl_->acceptor.local_endpoint(), ignored);
  thread_.join();
}

std::vector<Request> Host::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void Host::serve() {
  while (!stop_) {
    tcp::socket socket(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(socket, ec);
    if (ec || stop_) continue;
    // A client that stops talking does not hold the host for ever.
    const timeval limit{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), impl_->tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) {
      ++refused_;
      continue;
    }
    Request request;
    if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
      request.client_verified = der_of(peer) == impl_->client_der;
      X509_free(peer);
    }
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) continue;
    const auto& message = parser.get();
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    request.path = target.substr(0, target.find('?'));
    request.body = message.body();
    request.threads = thread_names();
    const Answer answer = handler_(request);
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.keep_alive(false);
    response.body() = answer.body;
    response.prepare_payload();
    http::write(stream, response, ec);
    // One close_notify, without waiting for the client's.
    SSL_shutdown(stream.native_handle());
  }
}

std::shared_ptr<gs_http::HttpClient> client(const Host& host, const Identity& identity, const Identity& pinned) {
  gs_http::ClientIdentity id{identity.cert_pem, identity.key_pem, "0123456789ABCDEF"};
  gs_http::HostAddress address{"127.0.0.1", 1, host.port()};
  auto made = gs_http::HttpClient::create(id, address, pinned.cert_pem);
  if (!made) return nullptr;
  return std::make_shared<gs_http::HttpClient>(std::move(*made));
}

} // namespace clip_host
