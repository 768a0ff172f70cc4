#include "session/join.h"

namespace session {

std::string url_host(std::string_view host, std::uint16_t port) {
  std::string text = host.find(':') != std::string_view::npos ? "[" + std::string{host} + "]"
                                                              : std::string{host};
  if (port != 443) {
    text += ":" + std::to_string(port);
  }
  return text;
}

// The play session that carries a link out is not here yet.
std::optional<std::string> join(const webshell::App&, const commands::JoinPlan&, bool) {
  return "Playing links comes with the play session.";
}

} // namespace session
