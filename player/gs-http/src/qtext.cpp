#include "gs_http/qtext.h"

#include <algorithm>

#include <utf8/utf8.h>

namespace gs_http::qtext {

namespace {

using utf8::replacement;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_scalar(std::uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Calls emit(code point) for every decoded or replaced character: as Qt reads UTF-8, each
// byte of what is not UTF-8 gives its own U+FFFD, except a sequence the input cuts short whose
// bytes so far are its lead and continuation bytes.
template <class Emit>
void decode_utf8(std::span<const std::uint8_t> s, bool replace_tail, Emit&& emit) {
  const std::string_view text{reinterpret_cast<const char*>(s.data()), s.size()};
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto d = utf8::decode(text.substr(i));
    if (d.valid) {
      emit(d.code_point);
      i += d.length;
      continue;
    }
    const std::size_t length = utf8::sequence_length(s[i]);
    if (length > 0 && i + length > n &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.end(), utf8::is_continuation)) {
      if (replace_tail) {
        for (; i < n; ++i) {
          emit(replacement);
        }
      }
      return;
    }
    emit(replacement);
    ++i;
  }
}

std::uint32_t unit(std::span<const std::uint8_t> s, std::size_t at, std::size_t width,
                   ByteOrder order) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const std::size_t index = order == ByteOrder::Big ? at + k : at + width - 1 - k;
    v = v << 8 | s[index];
  }
  return v;
}

} // namespace

void append_utf8(std::string& out, char32_t c) {
  utf8::append(out, c);
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    append_utf8(out, c);
  }
  return out;
}

std::string utf8(std::span<const std::uint8_t> bytes, bool replace_tail) {
  std::string out;
  out.reserve(bytes.size());
  decode_utf8(bytes, replace_tail, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string utf8(std::string_view bytes, bool replace_tail) {
  return utf8(as_bytes(bytes), replace_tail);
}

std::u32string code_points(std::string_view bytes, bool replace_tail) {
  std::u32string out;
  out.reserve(bytes.size());
  decode_utf8(as_bytes(bytes), replace_tail, [&](char32_t c) { out += c; });
  return out;
}

std::string utf16(std::span<const std::uint8_t> bytes, ByteOrder order) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(bytes, 2 * i, 2, order);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        const std::uint32_t low = unit(bytes, 2 * (i + 1), 2, order);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
          ++i;
          continue;
        }
      }
      // A high surrogate without its low half; the next unit is decoded by itself.
      append_utf8(out, replacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, static_cast<char32_t>(u));
    }
  }
  return out;
}

std::string utf32(std::span<const std::uint8_t> bytes, ByteOrder order) {
  std::string out;
  const std::size_t units = bytes.size() / 4;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(bytes, 4 * i, 4, order);
    append_utf8(out, is_scalar(u) ? static_cast<char32_t>(u) : replacement);
  }
  return out;
}

std::string body_text(std::span<const std::uint8_t> b) {
  const auto starts = [&](std::initializer_list<std::uint8_t> mark) {
    if (b.size() < mark.size()) {
      return false;
    }
    std::size_t i = 0;
    for (auto m : mark) {
      if (b[i++] != m) {
        return false;
      }
    }
    return true;
  };
  if (b.size() >= 4 && starts({0x00, 0x00, 0xFE, 0xFF})) {
    return utf32(b.subspan(4), ByteOrder::Big);
  }
  if (b.size() >= 4 && starts({0xFF, 0xFE, 0x00, 0x00})) {
    return utf32(b.subspan(4), ByteOrder::Little);
  }
  if (starts({0xEF, 0xBB, 0xBF})) {
    return utf8(b.subspan(3), false);
  }
  if (starts({0xFE, 0xFF})) {
    return utf16(b.subspan(2), ByteOrder::Big);
  }
  if (starts({0xFF, 0xFE})) {
    return utf16(b.subspan(2), ByteOrder::Little);
  }
  return utf8(b, false);
}

std::string body_text(std::string_view bytes) {
  return body_text(as_bytes(bytes));
}

std::string from_utf8(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);
  }
  return utf8(bytes, true);
}

std::string from_utf8(std::string_view bytes) {
  return from_utf8(as_bytes(bytes));
}

} // namespace gs_http::qtext
