#include "device_link/link_code.h"

#include "account/ids.h"
#include "cloud/cloud.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>
#include <utf8/utf8.h>

#include <limits>

namespace device_link {
namespace {

using nlohmann::json;

// "123456" reads better as "123 456"; a code of another shape is the cloud's and stays whole.
std::string shown_code(const json& reply) {
  const auto it = reply.find("code");
  if (it == reply.end() || !it->is_string()) {
    return {};
  }
  auto code = it->get<std::string>();
  // Split only where a character ends, so a code of multibyte characters stays valid text.
  if (code.size() == 6 && !utf8::is_continuation(static_cast<unsigned char>(code[3]))) {
    code.insert(3, " ");
  }
  return code;
}

std::uint64_t code_life(const json& reply) {
  const auto it = reply.find("expires_in");
  if (it == reply.end() || !it->is_number_integer()) {
    return default_code_life_s;
  }
  if (it->is_number_unsigned()) {
    return it->get<std::uint64_t>();
  }
  const auto signed_life = it->get<std::int64_t>();
  return signed_life < 0 ? default_code_life_s : static_cast<std::uint64_t>(signed_life);
}

} // namespace

json read_link_code(std::string_view reply_json, std::uint64_t now) {
  const auto reply = json::parse(reply_json, nullptr, false);
  if (!reply.is_object()) {
    return json{{"code", ""}, {"expires_at", now + default_code_life_s}};
  }
  const auto life = code_life(reply);
  // A life beyond any clock is held at the largest time rather than wrapping into the past.
  const auto limit = std::numeric_limits<std::uint64_t>::max();
  const auto expires = life > limit - now ? limit : now + life;
  return json{{"code", shown_code(reply)}, {"expires_at", expires}};
}

std::variant<json, std::string> link_device_code(const webshell::App& app) {
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  // Ask for a trusted device's confirmation only when this cloud is known to offer it.
  const json body =
      cloud->confirms_device_links() ? json{{"require_confirm", true}} : json::object();
  const auto reply = cloud->prove("POST", "/devices/link-code", body.dump(), "link-device");
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  return read_link_code(std::get<std::string>(reply), shell::unix_now());
}

std::variant<json, std::string> device_link_answer(const webshell::App& app, const std::string& id,
                                                   bool approve, const std::optional<json>& words) {
  if (auto malformed = account::check_cloud_id(id)) {
    return malformed->message;
  }
  const auto cloud = app.state<cloud::Cloud>();
  if (!cloud) {
    return cloud::offline("no cloud client").message;
  }
  const auto path = "/devices/link-requests/" + cloud::path_segment(id);
  std::variant<std::string, cloud::CloudError> reply;
  if (approve) {
    // The words go as the person picked them: the cloud compares them with its own.
    const json body = words ? json{{"words", *words}} : json::object();
    reply = cloud->prove("POST", path + "/approve", body.dump(), "approve-device:" + id);
  } else {
    reply = cloud->send("POST", path + "/deny", json::object().dump());
  }
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return error->message;
  }
  shell::push_state(app);
  return json::parse(std::get<std::string>(reply), nullptr, false);
}

} // namespace device_link
