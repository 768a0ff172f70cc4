#include "account/delete.h"

#include "client.h"
#include "shell/account_ids.h"
#include "shell/push.h"

#include <nlohmann/json.hpp>

namespace account {

Answer account_delete(const webshell::App& app, std::string_view label, std::string_view confirm) {
  auto client = detail::client_for(app, label);
  if (auto* refusal = std::get_if<std::string>(&client)) {
    return std::move(*refusal);
  }
  auto& cloud = *std::get<0>(client);
  const auto id = shell::require_signed_in(&cloud);
  if (!id) {
    return std::string{shell::not_signed_in_text};
  }
  // Nothing is sent for an ID that is not this account's: deleting is for good.
  if (shell::typed_account_id(confirm) != id) {
    return std::string{not_your_id_text};
  }
  const auto reply =
      cloud.prove("POST", "/me/delete", nlohmann::json{{"confirm", *id}}.dump(), "delete-account");
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  cloud.forget_session(true);
  cloud.notify_session_change();
  shell::push_state(app);
  return nlohmann::json(nullptr);
}

} // namespace account
