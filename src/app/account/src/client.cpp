#include "client.h"

#include "shell/guards.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace account::detail {

std::variant<std::shared_ptr<cloud::Cloud>, std::string> client_for(const webshell::App& app,
                                                                    std::string_view label) {
  if (auto refusal = shell::only_main_window(label)) {
    return std::move(*refusal);
  }
  if (auto client = app.state<cloud::Cloud>()) {
    return client;
  }
  return cloud::offline("no cloud client").message;
}

Answer null_or_message(const std::variant<std::string, cloud::CloudError>& reply) {
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  return nlohmann::json(nullptr);
}

} // namespace account::detail
