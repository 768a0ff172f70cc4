#include "commands/join_links.h"

#include "core/helpers.h"
#include "core/known_hosts.h"
#include "logging/logging.h"
#include "session/join.h"
#include "tls/tls.h"

#include <memory>

namespace commands {
namespace {

const logging::Logger logger{"commands"};

const char* too_long = "That link is too long to be a Kestrove invite.";

std::string fingerprint_text(const tls::Fingerprint& pin) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const auto byte : pin) {
    if (!text.empty()) {
      text += ':';
    }
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

const char* state_name(PinState state) {
  switch (state) {
  case PinState::New:
    return "Some(New)";
  case PinState::Known:
    return "Some(Known)";
  case PinState::Changed:
    break;
  }
  return "Some(Changed)";
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The URL of a pasted or handed-over link, read strictly: a "%" that does not begin an escape of
// two hexadecimal digits makes the text no link at all, where a browser would let it pass.
std::optional<web_url::url_t> read_link(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || !is_hex_digit(text[at + 1]) || !is_hex_digit(text[at + 2])) {
      return std::nullopt;
    }
  }
  return web_url::parse_url(text);
}

} // namespace

const char* pin_state_word(PinState state) {
  switch (state) {
  case PinState::New:
    return "new";
  case PinState::Known:
    return "known";
  case PinState::Changed:
    break;
  }
  return "changed";
}

std::variant<InviteLink, std::string> read_join_link(std::string_view text) {
  text = core::trim_white_space(text);
  if (text.empty()) {
    return std::string{"Paste an invite link."};
  }
  if (text.size() > join_link_limit) {
    return std::string{too_long};
  }
  auto url = read_link(text);
  if (!url) {
    return std::string{"That doesn't look like a link."};
  }
  if (url->scheme == "tallowfen") {
    if (url->host != "join") {
      return std::string{"This Kestrove link isn't an invite."};
    }
    std::optional<std::string> inner;
    for (auto& [name, value] : web_url::form_pairs(url->query.value_or(""))) {
      if (name == "u") {
        inner = std::move(value);
        break;
      }
    }
    if (!inner) {
      return std::string{"This Kestrove link has no invite in it."};
    }
    if (inner->size() > join_link_limit) {
      return std::string{too_long};
    }
    url = read_link(*inner);
    if (!url) {
      return std::string{"The invite inside this Kestrove link is broken."};
    }
  }
  return parse_invite_link(*url);
}

std::variant<CertificateCheck, std::string> check_certificate(core::AppState& state,
                                                              const InviteLink& invite) {
  const auto system = tls::config_with_verifier(std::make_shared<tls::SystemVerifier>());
  auto failed = tls::probe_certificate(invite.host, invite.port, system);
  if (!failed) {
    return CertificateCheck{};
  }
  // Only a refused certificate is worth a second look; anything else failed to reach the host.
  if (!failed->certificate_refused) {
    return failed->message;
  }
  const auto capture = std::make_shared<tls::CaptureVerifier>();
  if (auto again = tls::probe_certificate(invite.host, invite.port,
                                          tls::config_with_verifier(capture))) {
    return again->message;
  }
  const auto der = capture->seen();
  if (der.empty()) {
    return std::string{"the host presented no certificate"};
  }
  const auto pin = tls::der_fingerprint(der);
  const auto key = core::host_port(invite.host, invite.port);
  const auto pin_state = state.known_hosts.with([&](const core::KnownHosts& known) {
    const auto it = known.hosts.find(key);
    if (it == known.hosts.end()) {
      return PinState::New;
    }
    return tls::parse_fingerprint(it->second.sha256) == pin ? PinState::Known : PinState::Changed;
  });
  return CertificateCheck{pin, pin_state};
}

std::variant<nlohmann::json, std::string> join_prepare(const webshell::App& app,
                                                       std::string_view link) {
  auto read = read_join_link(link);
  if (auto* error = std::get_if<std::string>(&read)) {
    return std::move(*error);
  }
  auto& invite = std::get<InviteLink>(read);
  const auto state = app.state<core::AppState>();
  if (!state) {
    return std::string{"The app isn't ready yet."};
  }
  const auto display = session::url_host(invite.host, invite.port);
  auto checked = check_certificate(*state, invite);
  if (auto* reason = std::get_if<std::string>(&checked)) {
    return "Couldn't reach " + display + ". Check the link and your connection (" + *reason +
           ").";
  }
  const auto& check = std::get<CertificateCheck>(checked);
  if (check.pin) {
    logger.info("join check " + display + ": self-signed " + tls::to_hex(*check.pin) + " (" +
                state_name(*check.pin_state) + ")");
  } else {
    logger.info("join check " + display + ": public certificate");
  }
  const auto id = std::to_string(state->next_join_number.fetch_add(1));
  auto prepared = std::make_shared<core::PreparedJoin>(
      core::PreparedJoin{JoinPlan{std::move(invite), check.pin, check.pin_state}});
  state->prepared_joins.with([&](auto& plans) { plans[id] = std::move(prepared); });
  nlohmann::json answer = {{"id", id}, {"host", display}};
  answer["mode"] = check.pin ? "pinned" : "public";
  answer["pin_state"] = check.pin_state ? nlohmann::json(pin_state_word(*check.pin_state))
                                        : nlohmann::json(nullptr);
  answer["fingerprint"] =
      check.pin ? nlohmann::json(fingerprint_text(*check.pin)) : nlohmann::json(nullptr);
  return answer;
}

std::optional<std::string> join_confirm(const webshell::App& app, const std::string& id,
                                        bool replace_identity) {
  const auto state = app.state<core::AppState>();
  std::shared_ptr<core::PreparedJoin> prepared;
  if (state) {
    state->prepared_joins.with([&](auto& plans) {
      if (auto it = plans.find(id); it != plans.end()) {
        prepared = std::move(it->second);
        plans.erase(it);
      }
    });
  }
  if (!prepared) {
    return "This link check expired. Paste the link again.";
  }
  if (prepared->plan.pin_state == PinState::Changed && !replace_identity) {
    return "This computer's identity changed. Confirm to trust the new one.";
  }
  const auto& plan = prepared->plan;
  return session::join(app, session::LinkTarget{plan.invite.url, plan.invite.host, plan.invite.port,
                                                plan.pin, replace_identity});
}

shell::JoinTarget join_target(const InviteLink& invite, const std::optional<tls::Fingerprint>& pin,
                              bool replace_identity) {
  shell::JoinTarget target;
  target.viewer_url = invite.url;
  target.host = invite.host;
  target.port = invite.port;
  target.digest = pin;
  target.replace_identity = replace_identity;
  return target;
}

} // namespace commands
