#include "engine_connection.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <climits>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace link_client::engine {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using clock_t_ = std::chrono::steady_clock;
using deadline_t = std::optional<clock_t_::time_point>;

namespace {

error_code last_system_error()
{
  return {errno, boost::system::system_category()};
}

deadline_t deadline_for(limit_t limit)
{
  return limit ? deadline_t(clock_t_::now() + *limit) : std::nullopt;
}

// The socket under the TLS layer, and what it did last, which tells why a TLS call failed.
struct socket_io_t {
  int fd = -1;
  // The engine ended its side.
  bool ended = false;
  // errno of the last send or receive that failed for another reason than being in the way.
  int error = 0;
};

socket_io_t& socket_of(BIO* bio)
{
  return *static_cast<socket_io_t*>(BIO_get_data(bio));
}

// Sends without SIGPIPE: an engine that went away is an error of the write, not of the program.
int socket_write(BIO* bio, const char* data, std::size_t size, std::size_t* written)
{
  auto& io = socket_of(bio);
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t sent = ::send(io.fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      *written = static_cast<std::size_t>(sent);
      return 1;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    } else {
      io.error = errno;
    }
    return 0;
  }
}

int socket_read(BIO* bio, char* data, std::size_t size, std::size_t* got)
{
  auto& io = socket_of(bio);
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t received = ::recv(io.fd, data, size, 0);
    if (received > 0) {
      *got = static_cast<std::size_t>(received);
      return 1;
    }
    if (received == 0) {
      io.ended = true;
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      io.error = errno;
    }
    return 0;
  }
}

// The end of the socket is never told to the TLS layer as such: it would answer it with an alert
// the engine never got before. A read that finds it fails, and `ended` says why.
long socket_control(BIO*, int command, long, void*)
{
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio)
{
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method()
{
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "engine socket");
    if (made != nullptr) {
      BIO_meth_set_write_ex(made, socket_write);
      BIO_meth_set_read_ex(made, socket_read);
      BIO_meth_set_ctrl(made, socket_control);
      BIO_meth_set_create(made, socket_create);
    }
    return made;
  }();
  return method;
}

} // namespace

namespace detail {

struct engine_state_t {
  explicit engine_state_t(std::shared_ptr<const pinned_tls_t> tls_)
      : tls(std::move(tls_)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
  {
  }
  ~engine_state_t()
  {
    SSL_free(ssl);
    if (io.fd >= 0) {
      ::close(io.fd);
    }
    if (wake >= 0) {
      ::close(wake);
    }
  }
  engine_state_t(const engine_state_t&) = delete;
  engine_state_t& operator=(const engine_state_t&) = delete;

  // Kept for as long as the TLS object made from its context.
  const std::shared_ptr<const pinned_tls_t> tls;
  // Readable once the connection is closed: wakes every wait on the socket.
  const int wake;
  std::mutex mutex;
  // Guarded by the mutex.
  socket_io_t io;
  SSL* ssl = nullptr;
  bool closed = false;
  std::size_t users = 0;
  // The reading thread's own.
  boost::beast::flat_buffer buffer;
  // A failure that came after bytes the read handed on: the next read gives it.
  error_code held;
};

} // namespace detail

namespace {

using detail::engine_state_t;

// The descriptor goes only once no operation uses it any more, so a wait woken by the close
// never runs on a number the system has given out again.
void close_locked(engine_state_t& state)
{
  if (!state.closed) {
    state.closed = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state.wake, &one, sizeof one);
  }
  if (state.users == 0 && state.io.fd >= 0) {
    ::close(state.io.fd);
    state.io.fd = -1;
  }
}

// One operation on an open connection, for as long as it runs.
class operation_t {
public:
  explicit operation_t(engine_state_t& state) : m_state(state)
  {
    std::lock_guard lock(state.mutex);
    m_entered = !state.closed && state.io.fd >= 0;
    if (m_entered) {
      ++state.users;
    }
  }
  ~operation_t()
  {
    if (!m_entered) {
      return;
    }
    std::lock_guard lock(m_state.mutex);
    --m_state.users;
    if (m_state.closed) {
      close_locked(m_state);
    }
  }
  operation_t(const operation_t&) = delete;
  operation_t& operator=(const operation_t&) = delete;
  // False on a connection closed or never opened: the socket's own error then.
  bool entered() const { return m_entered; }

private:
  engine_state_t& m_state;
  bool m_entered = false;
};

// Until the socket is ready for `events`. A close wakes it; the deadline closes the connection,
// which fails the operation and any other one pending: an expired connection is never used again.
error_code wait_ready(engine_state_t& state, short events, const deadline_t& deadline)
{
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock_t_::now()).count();
      if (left <= 0) {
        std::lock_guard lock(state.mutex);
        close_locked(state);
        return asio::error::timed_out;
      }
      timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
    }
    pollfd fds[2] = {{state.io.fd, events, 0}, {state.wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      return last_system_error();
    }
    if (fds[1].revents != 0) {
      return asio::error::operation_aborted;
    }
    if (ready > 0) {
      return {};
    }
  }
}

// A TLS call's failure is told right only with the thread's error queue empty before it.
// Clearing walks the whole queue, which is nearly always empty already: once per record that
// cost a tenth of the reading thread's time.
void clear_errors()
{
  if (ERR_peek_error() != 0) {
    ERR_clear_error();
  }
}

// A failed TLS call in the codes the callers know: a TLS close is the end of the stream, the
// engine's end of the connection without one a truncated stream.
error_code tls_failure(const engine_state_t& state, int code)
{
  if (code == SSL_ERROR_ZERO_RETURN) {
    return asio::error::eof;
  }
  if (state.io.error != 0) {
    return {state.io.error, boost::system::system_category()};
  }
  if (state.io.ended) {
    return asio::ssl::error::stream_truncated;
  }
  if (const unsigned long queued = ERR_get_error(); queued != 0) {
    return {static_cast<int>(queued), asio::error::get_ssl_category()};
  }
  if (code == SSL_ERROR_SYSCALL) {
    return asio::ssl::error::unspecified_system_error;
  }
  return asio::ssl::error::unexpected_result;
}

// Repeats a TLS call, which returns 1 when done, until it no longer waits for the socket.
template <typename Call> error_code drive(engine_state_t& state, const deadline_t& deadline, Call call)
{
  for (;;) {
    short events = POLLIN;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed) {
        return asio::error::operation_aborted;
      }
      state.io.error = 0;
      clear_errors();
      const int result = call(state.ssl);
      if (result == 1) {
        return {};
      }
      const int code = SSL_get_error(state.ssl, result);
      if (code == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (code != SSL_ERROR_WANT_READ) {
        return tls_failure(state, code);
      }
    }
    if (const auto error = wait_ready(state, events, deadline)) {
      return error;
    }
  }
}

// One TLS write: with partial writes on, one record of at most `size` bytes.
io_result_t write_record(engine_state_t& state, const void* data, std::size_t size, const deadline_t& deadline)
{
  std::size_t written = 0;
  const auto error = drive(state, deadline, [&](SSL* ssl) { return SSL_write_ex(ssl, data, size, &written); });
  return {error, error ? 0 : written};
}

io_result_t write_bytes(engine_state_t& state, const void* data, std::size_t size, const deadline_t& deadline)
{
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const auto written = write_record(state, bytes + done, size - done, deadline);
    if (written.error) {
      return {written.error, done};
    }
    done += written.bytes;
  }
  return {{}, done};
}

// What the connection has, up to `size`: waits (when `wait`) only while none of it has come,
// then takes every record already there. A failure behind some bytes is held for the next read,
// so the bytes go on first.
io_result_t read_available(engine_state_t& state, void* into, std::size_t size, bool wait, const deadline_t& deadline)
{
  if (state.held) {
    return {std::exchange(state.held, {}), 0};
  }
  if (size == 0) {
    return {};
  }
  auto* bytes = static_cast<std::uint8_t*>(into);
  for (;;) {
    short events = POLLIN;
    std::size_t total = 0;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed) {
        return {asio::error::operation_aborted, 0};
      }
      while (total < size) {
        state.io.error = 0;
        clear_errors();
        std::size_t got = 0;
        if (SSL_read_ex(state.ssl, bytes + total, size - total, &got) == 1) {
          total += got;
          continue;
        }
        const int code = SSL_get_error(state.ssl, 0);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
          events = code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
          break;
        }
        const auto error = tls_failure(state, code);
        if (total == 0) {
          return {error, 0};
        }
        state.held = error;
        break;
      }
    }
    if (total != 0) {
      return {{}, total};
    }
    if (!wait) {
      return {asio::error::would_block, 0};
    }
    if (const auto error = wait_ready(state, events, deadline)) {
      return {error, 0};
    }
  }
}

inline constexpr std::size_t GATHER_LIMIT = 8192;

// What one write of a sequence sends, as the I/O library's TLS stream chose it, so the head goes
// out in the same records as ever: the first buffer alone when it is the last or fills the
// storage, else the buffers copied together into it until it is full.
template <typename Buffers> asio::const_buffer gather(const Buffers& buffers, asio::mutable_buffer storage)
{
  asio::mutable_buffer unused = storage;
  for (auto it = asio::buffer_sequence_begin(buffers), end = asio::buffer_sequence_end(buffers);
       it != end && unused.size() != 0;) {
    const asio::const_buffer buffer(*it);
    ++it;
    if (buffer.size() == 0) {
      continue;
    }
    if (unused.size() == storage.size() && (it == end || buffer.size() >= unused.size())) {
      return buffer;
    }
    unused += asio::buffer_copy(unused, buffer);
  }
  return {storage.data(), storage.size() - unused.size()};
}

// A read takes the first buffer of a sequence.
asio::mutable_buffer first_buffer(const auto& buffers)
{
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    const asio::mutable_buffer buffer(*it);
    if (buffer.size() != 0) {
      return buffer;
    }
  }
  return {};
}

// The connection as the HTTP parser's and serializer's stream.
struct http_stream_t {
  engine_state_t& state;
  deadline_t deadline;
  // Off once a body piece has some bytes: the rest of the piece is only what is already there.
  bool wait = true;

  template <typename Buffers> std::size_t read_some(const Buffers& buffers, error_code& error)
  {
    const auto into = first_buffer(buffers);
    const auto read = read_available(state, into.data(), into.size(), wait, deadline);
    error = read.error;
    return read.bytes;
  }
  template <typename Buffers> std::size_t read_some(const Buffers& buffers)
  {
    error_code error;
    const auto bytes = read_some(buffers, error);
    if (error) {
      throw boost::system::system_error(error);
    }
    return bytes;
  }
  template <typename Buffers> std::size_t write_some(const Buffers& buffers, error_code& error)
  {
    std::uint8_t storage[GATHER_LIMIT];
    const auto from = gather(buffers, asio::buffer(storage));
    if (from.size() == 0) {
      error = {};
      return 0;
    }
    const auto written = write_record(state, from.data(), from.size(), deadline);
    error = written.error;
    return written.bytes;
  }
  template <typename Buffers> std::size_t write_some(const Buffers& buffers)
  {
    error_code error;
    const auto bytes = write_some(buffers, error);
    if (error) {
      throw boost::system::system_error(error);
    }
    return bytes;
  }
};

} // namespace

engine_connection_t::engine_connection_t(std::shared_ptr<const pinned_tls_t> tls)
    : m_state(std::make_shared<engine_state_t>(std::move(tls)))
{
}

engine_connection_t::~engine_connection_t()
{
  close();
}

error_code engine_connection_t::connect(const asio::ip::tcp::endpoint& endpoint)
{
  auto state = m_state;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed || state->io.fd >= 0) {
      return asio::error::bad_descriptor;
    }
    if (state->wake < 0) {
      return asio::error::no_descriptors;
    }
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      return last_system_error();
    }
    state->io.fd = fd;
  }
  operation_t operation(*state);
  if (!operation.entered()) {
    return asio::error::operation_aborted;
  }
  const int fd = state->io.fd;
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      return last_system_error();
    }
    if (const auto error = wait_ready(*state, POLLOUT, clock_t_::now() + ENGINE_CONNECT_TIMEOUT)) {
      return error;
    }
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
      return last_system_error();
    }
    if (failure != 0) {
      return {failure, boost::system::system_category()};
    }
  }
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return last_system_error();
  }
  {
    std::lock_guard lock(state->mutex);
    SSL* ssl = SSL_new(const_cast<asio::ssl::context&>(state->tls->context).native_handle());
    BIO* bio = ssl != nullptr && socket_method() != nullptr ? BIO_new(socket_method()) : nullptr;
    if (bio == nullptr) {
      SSL_free(ssl);
      return {static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()};
    }
    BIO_set_data(bio, &state->io);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Records are taken off the socket many at a time.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_default_read_buffer_len(ssl, ENGINE_READ_AHEAD);
    SSL_set_connect_state(ssl);
    state->ssl = ssl;
  }
  return drive(*state, clock_t_::now() + ENGINE_TLS_TIMEOUT, [](SSL* ssl) { return SSL_do_handshake(ssl); });
}

io_result_t engine_connection_t::write_all(std::span<const std::uint8_t> bytes, limit_t limit)
{
  auto state = m_state;
  operation_t operation(*state);
  if (!operation.entered()) {
    return {asio::error::bad_descriptor, 0};
  }
  return write_bytes(*state, bytes.data(), bytes.size(), deadline_for(limit));
}

io_result_t engine_connection_t::write_head(request_serializer_t& serializer, limit_t limit)
{
  auto state = m_state;
  operation_t operation(*state);
  if (!operation.entered()) {
    return {asio::error::bad_descriptor, 0};
  }
  http_stream_t stream{*state, deadline_for(limit)};
  error_code error;
  const auto bytes = http::write_header(stream, serializer, error);
  return {error, bytes};
}

io_result_t engine_connection_t::read_header(answer_parser_t& parser, limit_t limit)
{
  auto state = m_state;
  operation_t operation(*state);
  if (!operation.entered()) {
    return {asio::error::bad_descriptor, 0};
  }
  http_stream_t stream{*state, deadline_for(limit)};
  error_code error;
  const auto bytes = http::read_header(stream, state->buffer, parser, error);
  return {error, bytes};
}

io_result_t engine_connection_t::read_body_piece(answer_parser_t& parser)
{
  auto state = m_state;
  operation_t operation(*state);
  if (!operation.entered()) {
    return {asio::error::bad_descriptor, 0};
  }
  http_stream_t stream{*state, std::nullopt};
  const auto& body = parser.get().body();
  std::size_t total = 0;
  for (;;) {
    const std::size_t room = body.size;
    error_code error;
    total += http::read_some(stream, state->buffer, parser, error);
    if (error == http::error::need_buffer || (error == asio::error::would_block && !stream.wait)) {
      return {{}, total};
    }
    if (error || parser.is_done() || body.size == 0) {
      return {error, total};
    }
    if (body.size != room) {
      stream.wait = false;
    }
  }
}

io_result_t engine_connection_t::read_some(std::span<std::uint8_t> into)
{
  auto state = m_state;
  operation_t operation(*state);
  if (!operation.entered()) {
    return {asio::error::bad_descriptor, 0};
  }
  return read_available(*state, into.data(), into.size(), true, std::nullopt);
}

std::vector<std::uint8_t> engine_connection_t::take_buffered()
{
  // Read only between operations of the one thread that read the head.
  auto& buffer = m_state->buffer;
  const auto data = buffer.data();
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                  static_cast<const std::uint8_t*>(data.data()) + data.size());
  buffer.consume(buffer.size());
  return bytes;
}

error_code engine_connection_t::shutdown_send()
{
  // No TLS close_notify: the TLS layer's shutdown would also wait for the peer's and swallow
  // the data still coming the other way. The engine sees the end of the TCP stream.
  auto state = m_state;
  operation_t operation(*state);
  if (!operation.entered()) {
    return asio::error::bad_descriptor;
  }
  std::lock_guard lock(state->mutex);
  if (state->closed) {
    return asio::error::operation_aborted;
  }
  if (::shutdown(state->io.fd, SHUT_WR) != 0) {
    return last_system_error();
  }
  return {};
}

void engine_connection_t::close()
{
  std::lock_guard lock(m_state->mutex);
  close_locked(*m_state);
}

} // namespace link_client::engine
