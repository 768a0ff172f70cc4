#include "tunnel/welcome_check.h"

#include <variant>

#include <utf8/utf8.h>

#include "tunnel/server_url.h"

namespace link_client::tunnel {
namespace {

// The text without C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F).
std::string without_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      continue;
    }
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool has_control_or_blank(const std::string& text) {
  return without_controls(text) != text || text.find(' ') != std::string::npos;
}

std::string cut(std::string text, std::size_t limit) {
  text.resize(utf8::fit_length(text, limit));
  return text;
}

// "" when the URL may serve as the base of invite links, else why not.
std::string public_url_problem(const std::string& url) {
  if (url.empty()) {
    return {};
  }
  if (has_control_or_blank(url)) {
    return "control characters";
  }
  const auto parsed = read_absolute_url(url);
  const auto* read = std::get_if<parsed_url_t>(&parsed);
  if (!read) {
    return "not a URL";
  }
  if (read->scheme != "https" || !read->host || read->host->empty()) {
    return "not an https: URL";
  }
  return {};
}

void note(std::string& out, const std::string& what) {
  out += out.empty() ? what : "; " + what;
}

void clean_text(std::string& text, std::size_t limit, const char* name, std::string& refused) {
  const auto kept = without_controls(text);
  if (kept.size() != text.size()) {
    note(refused, std::string{name} + ": control characters dropped");
  }
  auto short_enough = cut(kept, limit);
  if (short_enough.size() != kept.size()) {
    note(refused, std::string{name} + ": " + std::to_string(kept.size()) + " bytes cut to " +
                      std::to_string(short_enough.size()));
  }
  text = std::move(short_enough);
}

} // namespace

std::string clean_welcome(link_proto::welcome_t& welcome) {
  std::string refused;
  if (const auto problem = public_url_problem(welcome.public_url); !problem.empty()) {
    note(refused, "public_url refused (" + problem + ")");
    welcome.public_url.clear();
  }
  clean_text(welcome.host, MAX_WELCOME_HOST, "host", refused);
  clean_text(welcome.label, MAX_WELCOME_LABEL, "label", refused);
  return refused;
}

} // namespace link_client::tunnel
