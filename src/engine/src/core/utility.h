#pragma once
// Small templates shared by the engine's modules: owned buffers, owners of C-library
// handles, scope guards, two-way results, string-keyed hashing, hexadecimal text and
// comparison of text in any case.
//
// The hexadecimal rules are relied on byte for byte by pairing and the credentials file:
// text is written in upper case; readers take either case and skip every other character.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace util {

// A fixed number of value-initialised elements (a new byte buffer is all zeros).
template <class T> class buffer_t {
public:
  buffer_t() = default;
  explicit buffer_t(std::size_t elements) : buf_(elements) {}

  buffer_t(buffer_t&& other) noexcept : buf_{std::exchange(other.buf_, {})} {}
  buffer_t& operator=(buffer_t&& other) noexcept {
    buf_ = std::exchange(other.buf_, {});
    return *this;
  }
  buffer_t(const buffer_t&) = default;
  buffer_t& operator=(const buffer_t&) = default;

  std::size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }

  T* data() { return buf_.data(); }
  const T* data() const { return buf_.data(); }
  T* begin() { return buf_.data(); }
  T* end() { return buf_.data() + buf_.size(); }
  const T* begin() const { return buf_.data(); }
  const T* end() const { return buf_.data() + buf_.size(); }

  T& operator[](std::size_t i) { return buf_[i]; }
  const T& operator[](std::size_t i) const { return buf_[i]; }

private:
  std::vector<T> buf_;
};

// Deleter that calls one C release function, e.g. Destroy<X509_free>. Never called with
// an empty pointer.
template <auto function> struct Destroy {
  template <class T> void operator()(T* p) const { function(p); }
};

// Owner of a C-library object: util::uniq_ptr<X509, util::Destroy<X509_free>>.
template <class T, class D> using uniq_ptr = std::unique_ptr<T, D>;

// Runs its callable when it leaves scope, unless disable() was called first: code that
// reaches its successful end disables it, every early way out runs it.
template <class F> class FailGuard {
public:
  explicit FailGuard(F&& f) noexcept(std::is_nothrow_move_constructible_v<F>)
      : func_{std::move(f)} {}
  explicit FailGuard(const F& f) : func_{f} {}

  FailGuard(FailGuard&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : enabled_{std::exchange(other.enabled_, false)}, func_{std::move(other.func_)} {}
  FailGuard(const FailGuard&) = delete;
  FailGuard& operator=(const FailGuard&) = delete;
  FailGuard& operator=(FailGuard&&) = delete;

  ~FailGuard() {
    if (enabled_) {
      func_();
    }
  }

  void disable() { enabled_ = false; }
  bool enabled() const { return enabled_; }

private:
  bool enabled_{true};
  F func_;
};

template <class F> [[nodiscard]] FailGuard<std::decay_t<F>> fail_guard(F&& f) {
  return FailGuard<std::decay_t<F>>(std::forward<F>(f));
}

// Exactly one of two values: a resource (left) or, say, an error code (right).
template <class X, class Y> class Either : public std::variant<X, Y> {
public:
  using std::variant<X, Y>::variant;

  bool has_left() const { return this->index() == 0; }
  bool has_right() const { return this->index() == 1; }

  X& left() { return std::get<0>(*this); }
  const X& left() const { return std::get<0>(*this); }
  Y& right() { return std::get<1>(*this); }
  const Y& right() const { return std::get<1>(*this); }
};

// Hash for string-keyed unordered maps that also looks up string views and C strings
// without building a string. Pair it with std::equal_to<>.
struct transparent_string_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
  std::size_t operator()(const std::string& text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
  std::size_t operator()(const char* text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Upper-case hexadecimal text of the bytes of one value, two digits per byte, high half
// first. Without rev the bytes go from the last in memory to the first, so a
// little-endian number reads as its value; with rev they go in memory order.
template <class T> class Hex {
public:
  static_assert(std::is_trivially_copyable_v<T>, "Hex reads the bytes of the value");

  Hex(const T& value, bool rev) {
    std::array<std::uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    if (!rev) {
      std::reverse(bytes.begin(), bytes.end());
    }
    char* out = text_;
    for (auto byte : bytes) {
      *out++ = digits_[byte >> 4];
      *out++ = digits_[byte & 0x0F];
    }
  }

  std::string to_string() const { return std::string{to_string_view()}; }
  std::string_view to_string_view() const { return std::string_view{text_, sizeof(T) * 2}; }
  operator std::string_view() const { return to_string_view(); }

  const char* begin() const { return text_; }
  const char* end() const { return text_ + sizeof(T) * 2; }

private:
  const char digits_[16]{'0', '1', '2', '3', '4', '5', '6', '7',
                         '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  char text_[sizeof(T) * 2];
};

template <class T> Hex<T> hex(const T& value, bool rev = false) {
  return Hex<T>(value, rev);
}

// The same text but for the case of its letters (in the C library's locale).
inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Upper-case hexadecimal text of a run of bytes, two digits per byte, from the last byte to
// the first.
inline std::string hex_reversed(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    const auto b = static_cast<std::uint8_t>(*it);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The value of one hexadecimal digit in either case, or -1 for any other character.
constexpr int strict_hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

namespace detail {

// A digit is an ASCII decimal digit or letter; letters count 10 upwards without regard
// to case, so "g" to "z" give 16 to 35. Returns -1 for anything else.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  return -1;
}

// (high * 16) mod 256, OR the low digit: the usual byte for hexadecimal digits.
constexpr std::uint8_t hex_byte(int high, int low) {
  return static_cast<std::uint8_t>(((high * 16) & 0xFF) | low);
}

// Walks the digits of a text from its end towards its start.
class hex_reader_t {
public:
  explicit hex_reader_t(std::string_view text) : text_{text}, pos_{text.size()} {}

  // Next digit going backwards, or -1 when none is left.
  int next() {
    while (pos_ > 0) {
      if (int v = hex_digit(text_[--pos_]); v >= 0) {
        return v;
      }
    }
    return -1;
  }

  static std::size_t count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return hex_digit(c) >= 0; }));
  }

private:
  std::string_view text_;
  std::size_t pos_;
};

} // namespace detail

// Reads a value from hexadecimal text, filling its bytes from the first in memory with
// digit pairs taken from the end of the text; missing bytes are 0 and surplus leading
// digits are ignored. With rev the bytes are reversed afterwards. Never fails.
template <class T> T from_hex(std::string_view text, bool rev = false) {
  static_assert(std::is_trivially_copyable_v<T>, "from_hex fills the bytes of the value");
  std::array<std::uint8_t, sizeof(T)> bytes{};
  const auto fill = std::min(sizeof(T), (detail::hex_reader_t::count(text) + 1) / 2);
  detail::hex_reader_t reader{text};
  for (std::size_t i = 0; i < fill; ++i) {
    const int low = reader.next();
    const int high = reader.next();
    bytes[i] = detail::hex_byte(high < 0 ? 0 : high, low);
  }
  if (rev) {
    std::reverse(bytes.begin(), bytes.end());
  }
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Bytes from hexadecimal text: one byte per digit pair, pairs taken from the end of the
// text; with an odd digit count the first digit is unused. With rev the result is in
// text order ("0A1B" gives 0A 1B), without it in reverse order (1B 0A).
inline std::string from_hex_vec(std::string_view text, bool rev = false) {
  std::string out(detail::hex_reader_t::count(text) / 2, '\0');
  detail::hex_reader_t reader{text};
  for (auto& byte : out) {
    const int low = reader.next();
    const int high = reader.next();
    byte = static_cast<char>(detail::hex_byte(high, low));
  }
  if (rev) {
    std::reverse(out.begin(), out.end());
  }
  return out;
}

} // namespace util
