#include "session/join.h"

#include "cloud/cloud.h"
#include "logging/logging.h"
#include "core/known_hosts.h"
#include "session/identity.h"
#include "session/play.h"
#include "session/player_start.h"
#include "shell/account_sections.h"
#include "tls/tls.h"

#include <chrono>

namespace session {

std::string url_host(std::string_view host, std::uint16_t port) {
  std::string text = host.find(':') != std::string_view::npos ? "[" + std::string{host} + "]"
                                                              : std::string{host};
  if (port != 443) {
    text += ":" + std::to_string(port);
  }
  return text;
}

std::optional<std::string> link_code(std::string_view link) {
  // The invite reader keeps the code in the fragment; a query never carries it.
  const auto hash = link.find('#');
  if (hash == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = link.substr(hash + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    if (pair.substr(0, 2) == "t=" && pair.size() > 2) {
      return std::string{pair.substr(2)};
    }
    if (amp == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> join(const webshell::App& app, const LinkTarget& link) {
  // A link to one of the account's own computers is played as its owner, through the cloud.
  if (const auto own = own_computer_of_link(shell::cached_computers(app), link)) {
    if (const auto parts = app.state<BodyParts>(); parts && parts->connect_computer) {
      logging::Logger{"session"}.info("session link: " + link.link + " is one of my computers (" +
                                      *own + "); connecting as its owner");
      return parts->connect_computer(app, *own, EntryKind::own);
    }
  }
  const auto state = app.state<core::AppState>();
  if (link.pin && state) {
    if (const auto own = own_engine_pin(*state); own && *own == *link.pin) {
      return "That's the computer you're on.";
    }
  }
  if (const auto sessions = app.state<Sessions>(); sessions && sessions->is_playing()) {
    return "You're already playing. Disconnect first.";
  }
  auto code = link_code(link.link);
  if (!code) {
    return "The invite link is missing its code.";
  }
  std::shared_ptr<tls::HttpClient> client;
  if (link.pin) {
    if (!state) {
      return "The app isn't ready yet.";
    }
    if (auto error = core::remember_known_host(*state, link.host, link.port, *link.pin,
                                               link.replace_identity)) {
      return error;
    }
    client = tls::pinned_client(*link.pin);
  } else if (const auto cloud = app.state<cloud::Cloud>(); cloud && cloud->http_client()) {
    client = cloud->http_client();
  } else {
    client = tls::system_client(std::chrono::seconds{4}, std::chrono::seconds{30});
  }
  StartRequest request;
  request.computer_id = "link";
  request.name = url_host(link.host, link.port);
  request.entry = EntryKind::link;
  request.link_host = link.host;
  request.viewer_base = "https://" + url_host(link.host, link.port) + "/";
  request.credential = std::move(*code);
  request.client = std::move(client);
  request.pin = link.pin;
  request.host.address = link.host;
  request.host.https_port = link.port;
  if (link.pin) {
    request.host.sha256 = tls::to_hex(*link.pin);
  }
  return start(app, std::move(request), player_identity(app), link);
}

} // namespace session
