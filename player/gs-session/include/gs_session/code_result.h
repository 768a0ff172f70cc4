#pragma once
// A value or the signed 32-bit code of the session's lower layers (an RTSP status, an
// operating-system error number, -1 when there is none, or a code of the step that failed).

#include <cstdint>
#include <utility>
#include <variant>

namespace gs_session {

template <class T> class [[nodiscard]] CodeResult {
public:
  CodeResult(T value) : v_{std::in_place_index<0>, std::move(value)} {}
  static CodeResult failure(std::int32_t code) { return CodeResult{code, 0}; }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  std::int32_t code() const { return std::get<1>(v_); }

private:
  CodeResult(std::int32_t code, int) : v_{std::in_place_index<1>, code} {}
  std::variant<T, std::int32_t> v_;
};

} // namespace gs_session
