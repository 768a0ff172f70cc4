#include "commands/account_name.h"

#include "cloud/cloud.h"
#include "link_proto/cloud.h"
#include "shell/push.h"
#include "webshell/app.h"

namespace commands {

using nlohmann::json;

std::variant<json, std::string> identity_set_name(const webshell::App& app, const std::string& name) {
  const auto cleaned = link_proto::cloud::clean_name(name);
  if (!cleaned) {
    return std::string{"Use 1\u201332 characters."};
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  json answer;
  if (cloud->signed_in()) {
    const auto renamed = cloud->set_name(*cleaned);
    if (const auto* error = std::get_if<cloud::CloudError>(&renamed)) {
      return error->message;
    }
  } else {
    // A device the cloud knows signs in to its account; one it does not know creates one.
    auto signed_in = cloud->sign_in_direct({});
    if (const auto* error = std::get_if<cloud::CloudError>(&signed_in);
        error && error->code == "unknown_device") {
      cloud::Cloud::SignInMode create;
      create.kind = cloud::Cloud::SignInMode::Kind::create;
      create.name = *cleaned;
      signed_in = cloud->sign_in_direct(create);
      if (const auto* created = std::get_if<cloud::SessionResponse>(&signed_in)) {
        answer = json{{"recovery_codes", created->recovery_codes.value_or(std::vector<std::string>{})}};
      }
    }
    if (const auto* error = std::get_if<cloud::CloudError>(&signed_in)) {
      return error->message;
    }
  }
  cloud->notify_session_change();
  shell::push_state(app);
  return answer;
}

} // namespace commands
