#include "commands/invite_link.h"

namespace commands {
namespace {

bool good_code(const std::string& code) {
  if (code.size() < 16 || code.size() > 256) {
    return false;
  }
  for (const char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

} // namespace

std::variant<InviteLink, std::string> parse_invite_link(const web_url::url_t& url) {
  if (url.scheme != "https") {
    return std::string{"Kestrove invites use https:// links."};
  }
  if (!url.username.empty() || !url.password.empty()) {
    return std::string{"Invite links never contain a user name or password."};
  }
  if (!url.host || url.host->empty()) {
    return std::string{"The invite has no host."};
  }
  if (url.path != "/view" && url.path != "/view/") {
    return std::string{"This isn't a Kestrove invite link (it should end in /view#t=\u2026)."};
  }
  const std::string* code = nullptr;
  std::vector<std::pair<std::string, std::string>> pairs;
  if (url.fragment) {
    pairs = web_url::form_pairs(*url.fragment);
    for (const auto& [name, value] : pairs) {
      if (name == "t") {
        code = &value;
        break;
      }
    }
  }
  if (code == nullptr) {
    return std::string{"The invite link is missing its code (the part after #t=)."};
  }
  if (!good_code(*code)) {
    return std::string{"The invite code in this link is damaged."};
  }
  web_url::url_t view = url;
  view.query.reset();
  view.fragment = "t=" + *code;
  return InviteLink{view.href(), *code, url.host_text(), url.port.value_or(443)};
}

} // namespace commands
