#pragma once
// Little- and big-endian loads and stores of 16, 32 and 64-bit integers at a byte pointer, for
// every wire format the engine and the players read or write. One byte at a time, so any
// alignment is fine and nothing is read through a cast pointer; compilers turn each into a
// single (swapped) move. The caller has checked that the bytes are there.
//
// The named forms (load_le32, store_be16, ...) take and give unsigned values; the templates
// behind them also take signed types (load_le<std::int16_t>(p)), converting modulo 2^N.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace byte_order {

// The byte types a wire buffer comes in: std::uint8_t, char (text and string_view payloads)
// and std::byte.
template <class B>
concept byte_type = std::same_as < std::remove_const_t<B>,
unsigned char > || std::same_as<std::remove_const_t<B>, char> ||
    std::same_as<std::remove_const_t<B>, std::byte>;

namespace detail {

template <byte_type B> constexpr std::uint8_t get(const B* p, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(p[i]);
}

template <byte_type B> constexpr void set(B* p, std::size_t i, std::uint64_t v) noexcept {
  p[i] = static_cast<B>(static_cast<std::uint8_t>(v));
}

} // namespace detail

template <std::integral T, byte_type B> constexpr T load_le(const B* p) noexcept {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v = static_cast<U>(v | static_cast<U>(U{detail::get(p, i)} << (8 * i)));
  }
  return static_cast<T>(v);
}

template <std::integral T, byte_type B> constexpr T load_be(const B* p) noexcept {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v = static_cast<U>(v | static_cast<U>(U{detail::get(p, i)} << (8 * (sizeof(T) - 1 - i))));
  }
  return static_cast<T>(v);
}

// The value's type is named, never deduced, so a store always writes the width it says.
template <std::integral T, byte_type B>
constexpr void store_le(B* p, std::type_identity_t<T> value) noexcept {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    detail::set(p, i, static_cast<std::uint64_t>(v) >> (8 * i));
  }
}

template <std::integral T, byte_type B>
constexpr void store_be(B* p, std::type_identity_t<T> value) noexcept {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    detail::set(p, i, static_cast<std::uint64_t>(v) >> (8 * (sizeof(T) - 1 - i)));
  }
}

template <byte_type B> constexpr std::uint16_t load_le16(const B* p) noexcept {
  return load_le<std::uint16_t>(p);
}
template <byte_type B> constexpr std::uint32_t load_le32(const B* p) noexcept {
  return load_le<std::uint32_t>(p);
}
template <byte_type B> constexpr std::uint64_t load_le64(const B* p) noexcept {
  return load_le<std::uint64_t>(p);
}
template <byte_type B> constexpr std::uint16_t load_be16(const B* p) noexcept {
  return load_be<std::uint16_t>(p);
}
template <byte_type B> constexpr std::uint32_t load_be32(const B* p) noexcept {
  return load_be<std::uint32_t>(p);
}
template <byte_type B> constexpr std::uint64_t load_be64(const B* p) noexcept {
  return load_be<std::uint64_t>(p);
}

template <byte_type B> constexpr void store_le16(B* p, std::uint16_t v) noexcept {
  store_le<std::uint16_t>(p, v);
}
template <byte_type B> constexpr void store_le32(B* p, std::uint32_t v) noexcept {
  store_le<std::uint32_t>(p, v);
}
template <byte_type B> constexpr void store_le64(B* p, std::uint64_t v) noexcept {
  store_le<std::uint64_t>(p, v);
}
template <byte_type B> constexpr void store_be16(B* p, std::uint16_t v) noexcept {
  store_be<std::uint16_t>(p, v);
}
template <byte_type B> constexpr void store_be32(B* p, std::uint32_t v) noexcept {
  store_be<std::uint32_t>(p, v);
}
template <byte_type B> constexpr void store_be64(B* p, std::uint64_t v) noexcept {
  store_be<std::uint64_t>(p, v);
}

} // namespace byte_order
