#include "shell/friend_call.h"

#include "cloud/cloud.h"
#include "shell/push.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace shell {

std::optional<std::string> friend_call(const webshell::App& app, std::string_view method,
                                       std::string_view path,
                                       const std::optional<nlohmann::json>& body) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  const auto sent =
      cloud->send(method, path, body ? std::optional<std::string>{body->dump()} : std::nullopt);
  if (const auto* error = std::get_if<cloud::CloudError>(&sent)) {
    return error->message;
  }
  // The change itself succeeded; a failed re-read only leaves the list as it was.
  (void)cloud->friends();
  push_state(app);
  return std::nullopt;
}

} // namespace shell
