#include "kp_tools/clip_names.h"

#include "Foundation/NSMoviesFolder.h"

#include <cstdio>
#include <string_view>

#include <utf8/utf8.h>

namespace kestrove_player::session_tools {

namespace {

// The host name split into characters, each a well-formed UTF-8 sequence or one stray byte.
template <class F> void for_each_char(std::string_view text, F f) {
  while (!text.empty()) {
    const auto d = utf8::decode(text);
    const std::size_t n = d.valid ? d.length : 1;
    f(text.substr(0, n), d.code_point);
    text.remove_prefix(n);
  }
}

bool forbidden(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string sanitised(const std::string& host) {
  std::string out;
  std::size_t keep_from = std::string::npos, keep_to = 0; // trimmed range in out
  for_each_char(host, [&](std::string_view bytes, char32_t c) {
    const bool bad = forbidden(c);
    const std::size_t at = out.size();
    if (bad) out += '_';
    else out += bytes;
    if (bad || !white_space(c)) {
      if (keep_from == std::string::npos) keep_from = at;
      keep_to = out.size();
    }
  });
  if (keep_from == std::string::npos) return {};
  return out.substr(keep_from, keep_to - keep_from);
}

} // namespace

ClipsDir clips_dir() {
  // The desktop's videos folder, where the desktop app saves its clips too.
  const auto movies = macsim::foundation::movies_directory();
  const std::filesystem::path base = movies ? std::filesystem::path(*movies) : std::filesystem::path("Videos");
  return {base / "Kestrove", "Videos \u203A Kestrove"};
}

std::string file_name(const std::string& host, const std::tm& local) {
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return "Kestrove clip \u2013 " + sanitised(host) + " \u2013 " + when + ".mp4";
}

std::string clip_hex(const std::array<std::uint8_t, 16>& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const std::uint8_t b : id) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

} // namespace kestrove_player::session_tools
