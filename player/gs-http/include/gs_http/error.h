#pragma once
// The host client's error value and the result of its calls.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

namespace gs_http {

// The category of an I/O failure.
enum class IoKind : std::uint8_t {
  Other,
  NotFound,
  InvalidData,
  ConnectionAborted,
  UnexpectedEof,
  WriteZero,
  Os, // an operating-system error: os_error holds its number
};

struct IoError {
  IoKind kind = IoKind::Other;
  int os_error = 0;
  std::string message;
  // A reply's HTTP status other than 200 when that is the failure: the host was reached and
  // answered. 0 for every other failure.
  std::uint16_t http_status = 0;

  // The system's text for errno value e, with the number: "Connection refused (os error 111)".
  static IoError from_errno(int e);
};

class HttpError {
public:
  using Network = IoError;
  struct Status {
    std::int32_t code = 0;
    std::string message;
  };
  struct Message {
    std::string message;
  };

  HttpError(Network network) : v_{std::move(network)} {}
  HttpError(Status status) : v_{std::move(status)} {}
  HttpError(Message message) : v_{std::move(message)} {}

  static HttpError network(IoKind kind, std::string message) {
    return Network{kind, 0, std::move(message)};
  }
  static HttpError status(std::int32_t code, std::string message) {
    return Status{code, std::move(message)};
  }
  static HttpError message(std::string message) { return Message{std::move(message)}; }

  const Network* as_network() const { return std::get_if<Network>(&v_); }
  const Status* as_status() const { return std::get_if<Status>(&v_); }
  const Message* as_message() const { return std::get_if<Message>(&v_); }
  // The status case with this code (401: the host refused this client over HTTPS).
  bool is_status(std::int32_t code) const {
    const auto* s = as_status();
    return s && s->code == code;
  }
  // Whether the host answered and refused: a failure status in its reply, an HTTP status other
  // than 200, or a certificate other than the pinned one. Any other failure may be the way to
  // the host.
  bool host_answered() const {
    const auto* n = as_network();
    return as_status() || (n && n->http_status != 0);
  }

  // Network and message cases: the message; status case: "message (code)".
  std::string text() const;

private:
  std::variant<Network, Status, Message> v_;
};

std::ostream& operator<<(std::ostream& out, const HttpError& error);

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : v_{std::in_place_index<0>, std::move(value)} {}
  Result(HttpError error) : v_{std::in_place_index<1>, std::move(error)} {}
  Result(HttpError::Network error) : Result{HttpError{std::move(error)}} {}
  Result(HttpError::Status error) : Result{HttpError{std::move(error)}} {}
  Result(HttpError::Message error) : Result{HttpError{std::move(error)}} {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const HttpError& error() const { return std::get<1>(v_); }

private:
  std::variant<T, HttpError> v_;
};

template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(HttpError error) : error_{std::move(error)} {}
  Result(HttpError::Network error) : error_{HttpError{std::move(error)}} {}
  Result(HttpError::Status error) : error_{HttpError{std::move(error)}} {}
  Result(HttpError::Message error) : error_{HttpError{std::move(error)}} {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const HttpError& error() const { return *error_; }

private:
  std::optional<HttpError> error_;
};

} // namespace gs_http
