#include "device_link/link_wait.h"

#include "cloud/cloud.h"
#include "link_proto/cloud_reading.h"
#include "linked.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <array>
#include <optional>

namespace device_link {
namespace {

using nlohmann::json;
using Answer = std::variant<json, std::string>;

constexpr std::array<std::string_view, 5> link_states{"waiting", "approved", "denied", "expired",
                                                      "cancelled"};

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

std::string request_path(const std::string& id) {
  return "/link-requests/" + cloud::path_segment(id);
}

// The state of a link request status reply ({"state", "expires_at" when the cloud gives
// it}), read with the cloud's common rules; none when it does not read, an unknown state
// included.
std::optional<std::string> read_state(std::string_view body) {
  auto read = link_proto::cloud::decode<std::string>(body, [](const json& reply, std::string_view path) {
    const link_proto::cloud::record_t record(reply, path, {"state", "expires_at"});
    (void)record.optional<std::uint64_t>("expires_at");
    return std::string{link_states[record.one_of("state", link_states)]};
  });
  return read.ok() ? std::optional{std::move(read.get())} : std::nullopt;
}

// The trusted device approved: this device signs in with its key alone, now that the cloud
// knows it as the account's.
std::optional<std::string> sign_in_approved(const webshell::App& app, cloud::Cloud& cloud) {
  cloud.forget_session(false);
  const auto outcome = cloud.sign_in_direct({});
  if (const auto* error = std::get_if<cloud::CloudError>(&outcome)) {
    return error->message;
  }
  cloud.notify_session_change();
  announce_linked(app, true);
  return std::nullopt;
}

} // namespace

bool is_request_id(std::string_view id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Answer identity_link_wait(const webshell::App& app, const std::string& id) {
  if (!is_request_id(id)) {
    return std::string{"That request is gone. Ask for a new code."};
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  const auto reply = cloud->plain("GET", request_path(id));
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  const auto& answer = std::get<cloud::Reply>(reply);
  if (!is_success(answer.status)) {
    return cloud::error_from_reply(answer).message;
  }
  const auto state = read_state(answer.body);
  if (!state) {
    return cloud::offline("the link request's status could not be read").message;
  }
  if (*state == "approved") {
    if (auto failed = sign_in_approved(app, *cloud)) {
      return std::move(*failed);
    }
  }
  return json{{"state", *state}};
}

Answer identity_link_cancel(const webshell::App& app, const std::string& id) {
  // A malformed id names no request this device made: nothing to withdraw.
  if (!is_request_id(id)) {
    return json(nullptr);
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  const auto reply = cloud->plain("DELETE", request_path(id));
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  const auto& answer = std::get<cloud::Reply>(reply);
  // Gone already is as good as withdrawn.
  if (is_success(answer.status) || answer.status == 404) {
    return json(nullptr);
  }
  return cloud::error_from_reply(answer).message;
}

} // namespace device_link
