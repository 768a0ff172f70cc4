#include "gs_http/qtext.h"

namespace gs_http::qtext {

namespace {

constexpr char32_t replacement = 0xFFFD;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_scalar(std::uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Calls emit(code point) for every decoded or replaced character.
template <class Emit>
void decode_utf8(std::span<const std::uint8_t> s, bool replace_tail, Emit&& emit) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      emit(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
    } else {
      emit(replacement);
      ++i;
      continue;
    }
    bool broken = false;
    std::size_t k = 1;
    for (; k < length && i + k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        broken = true;
        break;
      }
    }
    if (broken) {
      emit(replacement);
      ++i;
      continue;
    }
    if (i + length > n) {
      // The input ends inside a sequence whose present continuation bytes are valid.
      if (replace_tail) {
        for (; i < n; ++i) {
          emit(replacement);
        }
      }
      return;
    }
    std::uint32_t value = b & (0x7F >> length);
    for (k = 1; k < length; ++k) {
      value = value << 6 | (s[i + k] & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || !is_scalar(value)) {
      // Only the first byte is replaced; each continuation byte then gives its own U+FFFD.
      emit(replacement);
      ++i;
      continue;
    }
    emit(static_cast<char32_t>(value));
    i += length;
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
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | v >> 6);
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | v >> 12);
    out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | v >> 18);
    out += static_cast<char>(0x80 | (v >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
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
