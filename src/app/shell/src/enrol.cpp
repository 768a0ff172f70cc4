#include "shell/enrol.h"

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "host/shell_hooks.h"
#include "logger.h"
#include "logging/logging.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace shell {
namespace {

using nlohmann::json;

std::optional<std::string> signed_in_account(const cloud::Cloud& cloud) {
  auto snapshot = cloud.account_snapshot();
  if (!snapshot.account) {
    return std::nullopt;
  }
  return std::move(snapshot.account->id);
}

// The time a cooling-off refusal names: a non-negative integer "until" in its detail.
std::optional<std::int64_t> cooling_off_until(const cloud::CloudError& error) {
  if (error.code != "device_too_new") {
    return std::nullopt;
  }
  const auto detail = json::parse(error.body_json, nullptr, false);
  if (!detail.is_object()) {
    return std::nullopt;
  }
  const auto until = detail.find("until");
  if (until == detail.end()) {
    return std::nullopt;
  }
  if (until->is_number_unsigned()) {
    const auto value = until->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (until->is_number_integer() && until->get<std::int64_t>() >= 0) {
    return until->get<std::int64_t>();
  }
  return std::nullopt;
}

// The enroll code of the cloud's answer, or the failure that stands for a missing one.
std::variant<std::string, cloud::CloudError>
enroll_code(std::variant<std::string, cloud::CloudError> answer) {
  if (auto* error = std::get_if<cloud::CloudError>(&answer)) {
    return std::move(*error);
  }
  const auto body = json::parse(std::get<std::string>(answer), nullptr, false);
  if (body.is_object() && body.contains("code") && body["code"].is_string()) {
    return body["code"].get<std::string>();
  }
  return cloud::CloudError{"malformed", "The cloud sent no enroll code.", "null"};
}

// Lowers the enrolling flag when the attempt ends, whichever way it ends.
class Enrolling {
public:
  explicit Enrolling(std::atomic<bool>& flag) : m_flag(flag) {}
  ~Enrolling() { done(); }
  Enrolling(const Enrolling&) = delete;
  Enrolling& operator=(const Enrolling&) = delete;
  void done() { m_flag = false; }

private:
  std::atomic<bool>& m_flag;
};

} // namespace

host::EnrollResult enroll_this_pc(const webshell::App& app) {
  const auto shell = app.state<Shell>();
  const auto cloud = app.state<cloud::Cloud>();
  if (!shell || !cloud) {
    return {};
  }
  const auto account = signed_in_account(*cloud);
  if (!account) {
    shell->set_enroll_wait_until(std::nullopt);
    return {};
  }
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  if (!link) {
    return {};
  }
  const auto linked = link->request("GET", "/api/tallowfen/link");
  const auto* reply = std::get_if<json>(&linked);
  if (!reply || !reply->is_object()) {
    return {};
  }
  const auto link_state = reply->find("state");
  if (link_state == reply->end() || !link_state->is_string() ||
      !host::is_link_refusal(link_state->get<std::string>())) {
    return {};
  }
  if (shell->enrolling.exchange(true)) {
    return {};
  }
  Enrolling enrolling{shell->enrolling};

  const auto held = shell->computer_name();
  const std::string name = held && !held->empty() ? *held : "My PC";
  auto outcome = enroll_code(cloud->prove("POST", "/computers/enroll-code",
                                          json{{"name", name}}.dump(), "enroll-computer"));

  // The code belongs to the account that asked for it: another account now, or none, and it
  // is dropped.
  if (signed_in_account(*cloud) != account) {
    enrolling.done();
    shell->set_enroll_wait_until(std::nullopt);
    return {};
  }
  if (const auto* error = std::get_if<cloud::CloudError>(&outcome)) {
    enrolling.done();
    if (const auto until = cooling_off_until(*error)) {
      const auto wait = static_cast<std::uint64_t>(*until);
      const auto before = shell->enroll_wait_until();
      shell->set_enroll_wait_until(wait);
      log.info("cloud: this device is new; this PC joins the account at " + std::to_string(wait));
      push_state(app);
      return {before != wait, *until};
    }
    log.warn("cloud: could not enroll this PC: " + error->message);
    return {};
  }

  const json code{{"code", std::get<std::string>(outcome)}};
  const auto enrolled = link->request("POST", "/api/tallowfen/link/enroll", &code);
  enrolling.done();
  if (const auto* error = std::get_if<engine::EngineError>(&enrolled)) {
    log.warn("cloud: could not enroll this PC: " + error->message);
    return {};
  }
  log.info("cloud: enrolled this PC as " + name);
  const bool had_wait = shell->enroll_wait_until().has_value();
  shell->set_enroll_wait_until(std::nullopt);
  if (had_wait) {
    push_state(app);
  }
  (void)cloud->computers();
  return {};
}

} // namespace shell
