#include "engine_echo_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace link_client::engine::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

std::string run_capture(const std::string& command)
{
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot run " + command);
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  if (::pclose(pipe) != 0) {
    throw std::runtime_error("failed: " + command);
  }
  return out;
}

std::string lower(std::string text)
{
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return text;
}

} // namespace

certificate_t make_certificate(const std::filesystem::path& dir, const std::string& name)
{
  certificate_t made{dir / (name + ".crt"), dir / (name + ".key")};
  run_capture("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name +
              " -keyout '" + made.key.string() + "' -out '" + made.cert.string() + "' 2>/dev/null");
  return made;
}

std::string openssl_fingerprint(const std::filesystem::path& cert)
{
  const auto out = run_capture("openssl x509 -in '" + cert.string() + "' -outform DER | openssl dgst -sha256 -r");
  return out.substr(0, 64);
}

std::optional<std::string> received_t::field(const std::string& name) const
{
  for (const auto& [key, value] : fields) {
    if (lower(key) == lower(name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t received_t::count(const std::string& name) const
{
  std::size_t found = 0;
  for (const auto& field : fields) {
    found += lower(field.first) == lower(name) ? 1 : 0;
  }
  return found;
}

struct engine_echo_server_t::shared_t {
  mutable std::mutex mutex;
  certificate_t certificate;
  answer_fn_t answer;
  after_upgrade_e after_upgrade = after_upgrade_e::close_at_end;
  std::size_t download = 0;
  std::vector<std::size_t> answer_writes;
  std::vector<received_t> received;
  std::set<int> open_fds;
  std::vector<std::thread> threads;
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  std::condition_variable stopped;
};

engine_echo_server_t::engine_echo_server_t(certificate_t certificate) : m_shared(std::make_shared<shared_t>())
{
  m_shared->certificate = std::move(certificate);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  m_shared->listen_fd = fd;
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

engine_echo_server_t::~engine_echo_server_t()
{
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping.store(true);
  }
  m_shared->stopped.notify_all();
  ::shutdown(m_shared->listen_fd, SHUT_RDWR);
  m_acceptor.join();
  ::close(m_shared->listen_fd);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_shared->mutex);
    for (const int fd : m_shared->open_fds) {
      ::shutdown(fd, SHUT_RDWR);
    }
    threads.swap(m_shared->threads);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void engine_echo_server_t::use_certificate(certificate_t certificate)
{
  std::lock_guard lock(m_shared->mutex);
  m_shared->certificate = std::move(certificate);
}

void engine_echo_server_t::set_answer(answer_fn_t answer)
{
  std::lock_guard lock(m_shared->mutex);
  m_shared->answer = std::move(answer);
}

void engine_echo_server_t::set_download(std::size_t bytes)
{
  std::lock_guard lock(m_shared->mutex);
  m_shared->download = bytes;
}

void engine_echo_server_t::set_answer_writes(std::vector<std::size_t> sizes)
{
  std::lock_guard lock(m_shared->mutex);
  m_shared->answer_writes = std::move(sizes);
}

void engine_echo_server_t::set_after_upgrade(after_upgrade_e mode)
{
  std::lock_guard lock(m_shared->mutex);
  m_shared->after_upgrade = mode;
}

std::vector<received_t> engine_echo_server_t::received() const
{
  std::lock_guard lock(m_shared->mutex);
  return m_shared->received;
}

std::size_t engine_echo_server_t::open_connections() const
{
  std::lock_guard lock(m_shared->mutex);
  return m_shared->open_fds.size();
}

bool engine_echo_server_t::wait_no_open_connections()
{
  std::unique_lock lock(m_shared->mutex);
  return m_shared->stopped.wait_for(lock, std::chrono::seconds(120), [&] { return m_shared->open_fds.empty(); });
}

void engine_echo_server_t::accept_loop()
{
  for (;;) {
    const int fd = ::accept4(m_shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (m_shared->stopping.load()) {
        return;
      }
      continue;
    }
    ++m_connections;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopping.load()) {
      ::close(fd);
      return;
    }
    m_shared->open_fds.insert(fd);
    m_shared->threads.emplace_back([this, fd] { serve(fd); });
  }
}

void engine_echo_server_t::serve(int fd)
{
  certificate_t certificate;
  answer_fn_t answer;
  after_upgrade_e after_upgrade;
  std::size_t download = 0;
  std::vector<std::size_t> answer_writes;
  {
    std::lock_guard lock(m_shared->mutex);
    answer_writes = m_shared->answer_writes;
    certificate = m_shared->certificate;
    answer = m_shared->answer;
    after_upgrade = m_shared->after_upgrade;
    download = m_shared->download;
  }
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(certificate.cert.string());
  tls.use_private_key_file(certificate.key.string(), asio::ssl::context::pem);
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), fd);
  asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
  error_code error;
  const auto finish = [&] {
    std::lock_guard lock(m_shared->mutex);
    m_shared->open_fds.erase(fd);
    m_shared->stopped.notify_all();
    // The socket object closes the descriptor when it goes.
  };
  stream.handshake(asio::ssl::stream_base::server, error);
  if (error) {
    finish();
    return;
  }
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  http::read(stream, buffer, parser, error);
  if (error) {
    finish();
    return;
  }
  const auto& request = parser.get();
  received_t got;
  got.method = std::string(request.method_string());
  got.target = std::string(request.target());
  for (const auto& field : request) {
    got.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  got.body = request.body();
  got.chunked = parser.chunked();
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->received.push_back(got);
  }

  if (websocket::is_upgrade(request) && !answer) {
    websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>&> ws(stream);
    ws.accept(request, error);
    while (!error) {
      boost::beast::flat_buffer message;
      ws.read(message, error);
      if (!error) {
        ws.text(ws.got_text());
        ws.write(message.data(), error);
      }
    }
    finish();
    return;
  }

  if (download != 0 && got.target == "/download") {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(download) + "\r\n\r\n";
    asio::write(stream, asio::buffer(head), error);
    static const std::vector<char> block(1 << 20, 'd');
    for (std::size_t left = download; left != 0 && !error;) {
      const std::size_t size = std::min(left, block.size());
      asio::write(stream, asio::buffer(block.data(), size), error);
      left -= size;
    }
    finish();
    return;
  }
  std::optional<std::string> raw = answer ? answer(got) : std::nullopt;
  if (!raw) {
    http::response<http::string_body> echo{http::status::ok, 11};
    echo.set("x-echo-method", got.method);
    echo.set("x-echo-target", got.target);
    echo.body() = got.body;
    echo.prepare_payload();
    http::write(stream, echo, error);
    finish();
    return;
  }
  if (answer_writes.empty()) {
    asio::write(stream, asio::buffer(*raw), error);
  }
  for (std::size_t offset = 0, turn = 0; !answer_writes.empty() && offset < raw->size() && !error; ++turn) {
    const std::size_t size = std::min(answer_writes[turn % answer_writes.size()], raw->size() - offset);
    asio::write(stream, asio::buffer(raw->data() + offset, size), error);
    offset += size;
  }
  if (!error && raw->rfind("HTTP/1.1 101", 0) == 0) {
    // A raw upgraded connection: echo what comes, first what the head read took in.
    if (buffer.size() != 0) {
      asio::write(stream, buffer.data(), error);
      buffer.consume(buffer.size());
    }
    char chunk[4096];
    while (!error) {
      const auto got_bytes = stream.read_some(asio::buffer(chunk), error);
      if (!error) {
        asio::write(stream, asio::buffer(chunk, got_bytes), error);
      }
    }
    if (after_upgrade == after_upgrade_e::hold_at_end) {
      // Never ends its side: the connection stays open until the server goes.
      std::unique_lock lock(m_shared->mutex);
      m_shared->stopped.wait(lock, [&] { return m_shared->stopping.load(); });
    }
  }
  finish();
}

} // namespace link_client::engine::test
