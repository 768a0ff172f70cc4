#include "commands/account_reload.h"

#include "cloud/cloud.h"
#include "shell/guards.h"
#include "shell/push.h"
#include "webshell/app.h"

namespace commands {

std::optional<std::string> computers_reload(const webshell::App& app, std::string_view label) {
  if (auto refusal = shell::only_main_window(label)) {
    return refusal;
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  if (auto error = cloud->computers()) {
    return std::move(error->message);
  }
  if (auto error = cloud->devices()) {
    return std::move(error->message);
  }
  shell::push_state(app);
  return std::nullopt;
}

} // namespace commands
