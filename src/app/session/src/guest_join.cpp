#include "session/guest_join.h"

#include "session/host_reply.h"
#include "tls/http_client.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace session {
namespace {

using json = nlohmann::json;

std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::string host_name_of(const json& answer) {
  auto host = text_member(answer, "host");
  return host && !host->empty() ? *host : "The host";
}

// The join's error text for a status outside 2xx.
std::string refusal_text(int status, const json& answer) {
  if (answer.contains("error")) {
    if (auto error = text_member(answer, "error")) {
      return *error;
    }
  } else if (auto message = text_member(answer, "message")) {
    return *message;
  }
  return "The host refused the connection (HTTP " + std::to_string(status) + ").";
}

std::string guest_url(const GuestSlot& slot) {
  return slot.viewer_base + "guest/" + slot.guest_id;
}

JoinResult ended(JoinEnd end, std::string message, std::string host_name, json answer = {}) {
  return JoinResult{end, std::move(message), std::move(host_name), std::move(answer)};
}

// Sends the leave request and waits for it, then ends the join with `end`.
JoinResult leave_then(const std::shared_ptr<tls::HttpClient>& client, const GuestSlot& slot,
                      JoinResult result) {
  leave_request(*client, slot);
  return result;
}

std::optional<std::array<bool, 3>> codec_flags_from_list(const json& list) {
  if (!list.is_array()) {
    return std::nullopt;
  }
  std::array<bool, 3> flags{};
  for (std::size_t i = 0; i < player::codec_words.size(); ++i) {
    for (const auto& item : list) {
      if (!item.is_string()) {
        continue;
      }
      const auto& name = item.get_ref<const std::string&>();
      const auto& word = player::codec_words[i];
      if (name.size() == word.size() &&
          std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
          })) {
        flags[i] = true;
      }
    }
  }
  return flags;
}

std::optional<std::array<bool, 3>> codec_flags_from_object(const json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  std::array<bool, 3> flags{};
  for (std::size_t i = 0; i < player::codec_words.size(); ++i) {
    const auto found = object.find(std::string(player::codec_words[i]));
    flags[i] = found != object.end() && found->is_boolean() && found->get<bool>();
  }
  return flags;
}

const json& member(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) {
    return none;
  }
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

ConnectStatus failed_card(Session& session, const std::string& message) {
  return session.status.with([&](ConnectStatus& card) {
    card.phase = "failed";
    card.message = message;
    return card;
  });
}

} // namespace

JoinClock JoinClock::real() {
  return JoinClock{[] { return std::chrono::steady_clock::now(); },
                   [](const Session& session, std::chrono::steady_clock::duration duration) {
                     return session.wait_ended_until(std::chrono::steady_clock::now() + duration);
                   }};
}

std::variant<json, std::string> guest_status(const tls::HttpClient& client, const GuestSlot& slot) {
  tls::HttpRequest request;
  request.url = guest_url(slot);
  auto reply = send_to_host(client, bearer(std::move(request), slot.session_token));
  if (!reply) {
    return std::string{"The host's computer stopped answering."};
  }
  return reply->json().value_or(json{});
}

void leave_request(const tls::HttpClient& client, const GuestSlot& slot) {
  tls::HttpRequest request;
  request.method = "DELETE";
  request.url = guest_url(slot);
  send_to_host(client, bearer(std::move(request), slot.session_token));
}

JoinResult join_host(Session& session, std::string_view shown_name, const JoinClock& clock,
                     const std::function<void(const std::string&)>& on_asking) {
  const auto client = session.request.client;
  if (!client) {
    return ended(JoinEnd::failed, "The host's computer didn't answer.", "The host");
  }
  tls::HttpRequest request;
  request.method = "POST";
  request.url = session.request.viewer_base + "guest/join";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json{{"name", std::string(shown_name)}}.dump();
  request = bearer(std::move(request), session.request.credential);
  auto sent = race_ended(session, [client, request] { return send_to_host(*client, request); });
  if (!sent) {
    return ended(JoinEnd::cancelled, {}, "The host");
  }
  if (!*sent) {
    return ended(JoinEnd::failed, "The host's computer didn't answer.", "The host");
  }
  const HostReply& reply = **sent;
  json answer = reply.object().value_or(json::object());
  if (!reply.success()) {
    return ended(JoinEnd::failed, refusal_text(reply.status, answer), "The host");
  }
  const auto deadline = clock.now() + approval_limit;
  auto guest_id = text_member(answer, "id");
  if (!guest_id) {
    return ended(JoinEnd::failed, "The host sent no guest id.", "The host");
  }
  auto token = text_member(answer, "session_token");
  if (!token) {
    // A link's own code goes on serving as the guest's credential.
    if (session.request.entry != EntryKind::link) {
      return ended(JoinEnd::failed, "The host sent no session.", "The host");
    }
    token = session.request.credential;
  }
  const auto slot = std::make_shared<const GuestSlot>(
      GuestSlot{session.request.viewer_base, std::move(*guest_id), std::move(*token)});
  session.guest.set(slot);
  const std::string host = host_name_of(answer);
  if (session.is_cancelled()) {
    return leave_then(client, *slot, ended(JoinEnd::cancelled, {}, host));
  }
  if (text_member(answer, "state") == "pending" && on_asking) {
    on_asking(host);
  }
  for (;;) {
    const auto state = text_member(answer, "state");
    if (state == "admitted") {
      return ended(JoinEnd::admitted, {}, host, std::move(answer));
    }
    if (state != "pending") {
      return leave_then(client, *slot,
                        ended(JoinEnd::refused, host + " didn't let you in.", host));
    }
    if (clock.now() >= deadline) {
      return leave_then(client, *slot, ended(JoinEnd::timed_out, host + " didn't answer.", host));
    }
    if (clock.pause(session, approval_poll)) {
      return leave_then(client, *slot, ended(JoinEnd::cancelled, {}, host));
    }
    auto status = race_ended(session, [client, slot] { return guest_status(*client, *slot); });
    if (!status) {
      return leave_then(client, *slot, ended(JoinEnd::cancelled, {}, host));
    }
    if (auto* error = std::get_if<std::string>(&*status)) {
      // The host no longer answers: a leave request would not reach it either.
      return ended(JoinEnd::failed, *error, host);
    }
    answer = std::move(std::get<json>(*status));
  }
}

PictureLimits picture_limits(const json& answer) {
  const json& picture = member(answer, "picture");
  const auto number = [&](const char* key) -> std::uint32_t {
    const json& value = member(picture, key);
    if (!value.is_number_unsigned()) {
      return 0;
    }
    const auto wide = value.get<std::uint64_t>();
    return wide <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(wide) : 0;
  };
  return PictureLimits{number("max_height"), number("max_fps"), number("native_width"),
                       number("native_height"), number("native_fps")};
}

player::HostEncoderCaps encoder_caps(const json& answer) {
  const json& encoder = member(answer, "encoder");
  player::HostEncoderCaps caps;
  const json& codecs = member(encoder, "codecs");
  if (codecs.is_array()) {
    caps.codecs = codec_flags_from_list(codecs);
    caps.yuv444 = codec_flags_from_object(member(encoder, "yuv444"));
    caps.bit10 = codec_flags_from_object(member(encoder, "bit10"));
    const json& hdr = member(encoder, "hdr");
    if (hdr.is_boolean()) {
      caps.hdr = hdr.get<bool>();
    }
  } else {
    caps.codecs = codec_flags_from_list(member(member(answer, "picture"), "codecs"));
  }
  return caps;
}

bool view_only(const json& answer) {
  const json& permissions = member(answer, "permissions");
  if (!permissions.is_object()) {
    return false;
  }
  for (const char* key : {"gamepad", "keyboard", "mouse", "keyboard_as_controller"}) {
    const json& value = member(permissions, key);
    if (value.is_boolean() && value.get<bool>()) {
      return false;
    }
  }
  return true;
}

bool offers_mic(const json& answer) {
  return !member(answer, "mic").is_null();
}

void apply_asking(ConnectStatus& card, const std::string& host_name) {
  if (card.entry == EntryKind::link && host_name != "The host") {
    card.name = host_name;
  }
  card.phase = "asking";
  card.message = "Waiting for " + host_name + " to accept…";
}

void apply_admitted(ConnectStatus& card, const std::string& host_name, const json& answer) {
  card.view_only = view_only(answer);
  if (card.entry == EntryKind::link && host_name != "The host") {
    card.name = host_name;
  }
}

void asking_status(const webshell::App& app, Session& session, const std::string& host_name) {
  update_card(app, session, [&](ConnectStatus& card) { apply_asking(card, host_name); });
}

void admitted_status(const webshell::App& app, Session& session, const std::string& host_name,
                     const json& answer) {
  session.host_offers_mic = offers_mic(answer);
  session.picture_limits.set(picture_limits(answer));
  session.encoder_caps.set(encoder_caps(answer));
  update_card(app, session, [&](ConnectStatus& card) { apply_admitted(card, host_name, answer); });
}

bool join(const webshell::App& app, Session& session, std::string_view shown_name,
          const JoinClock& clock) {
  auto result = join_host(session, shown_name, clock,
                          [&](const std::string& host) { asking_status(app, session, host); });
  switch (result.end) {
  case JoinEnd::admitted:
    admitted_status(app, session, result.host_name, result.answer);
    return true;
  case JoinEnd::refused:
  case JoinEnd::timed_out: {
    auto card = session.status.with([&](ConnectStatus& status) {
      status.phase = result.end == JoinEnd::refused ? "denied" : "timeout";
      status.message = result.message;
      return status;
    });
    finish(app, session, std::move(card));
    return false;
  }
  case JoinEnd::failed:
    finish(app, session, failed_card(session, result.message));
    return false;
  case JoinEnd::cancelled:
    return false;
  }
  return false;
}

} // namespace session
