#pragma once
// The value of a blocking session call or its I/O error: the operating system's error number
// (-1 when there is none) and a whole-sentence message.

#include <string>
#include <utility>
#include <variant>

namespace gs_session {

struct IoError {
  int code = -1;
  std::string message;

  // The system's text for errno value e, with the number: "Connection refused (os error 111)".
  static IoError from_errno(int e);
};

template <class T> class [[nodiscard]] IoResult {
public:
  IoResult(T value) : v_{std::in_place_index<0>, std::move(value)} {}
  IoResult(IoError error) : v_{std::in_place_index<1>, std::move(error)} {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const IoError& error() const { return std::get<1>(v_); }

private:
  std::variant<T, IoError> v_;
};

} // namespace gs_session
