// The invite list as the invites file's JSON, and back.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/logging.h"
#include "core/utility.h"
#include "guest/invite_store.h"

namespace webrtc_invites {

namespace {

using json = nlohmann::json;

constexpr std::int64_t micros_per_second = 1'000'000;

std::string hex_of(const token_digest_t& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

std::optional<token_digest_t> digest_of_hex(std::string_view text) {
  token_digest_t digest{};
  if (text.size() != digest.size() * 2) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = util::strict_hex_digit(text[2 * i]);
    const int low = util::strict_hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

std::int64_t seconds_of(time_point_t time) {
  return time.time_since_epoch().count() / micros_per_second;
}

// An integer member: throws (the record is malformed) when it is missing or not an integer;
// nothing when it does not fit 64 signed bits.
std::optional<std::int64_t> integer_at(const json& element, const char* key) {
  const auto& value = element.at(key);
  if (!value.is_number_integer()) {
    throw std::invalid_argument{std::string{"\""} + key + "\" is not an integer"};
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// Seconds as a time point; nothing when the microseconds would not fit.
std::optional<time_point_t> time_of_seconds(std::optional<std::int64_t> seconds) {
  std::int64_t micros = 0;
  if (!seconds || __builtin_mul_overflow(*seconds, micros_per_second, &micros)) {
    return std::nullopt;
  }
  return time_point_t{std::chrono::microseconds{micros}};
}

guest_session::permissions_t permissions_of(const json& element) {
  if (element.contains("permissions")) {
    return guest_session::permissions_from_json(element["permissions"], {})
        .value_or(guest_session::permissions_t{});
  }
  const auto role = guest_session::role_from_string(element.value("role", std::string{}));
  return role ? guest_session::preset(*role) : guest_session::permissions_t{};
}

// One element of the file; nothing when it is to be dropped without a word.
std::optional<invite_t> read_invite(const json& element, time_point_t now) {
  const auto digest_text = element.at("token_sha256").get<std::string>();
  const auto viewers = integer_at(element, "max_viewers");
  auto id = element.at("id").get<std::string>();
  const auto expires = time_of_seconds(integer_at(element, "expires"));
  const auto digest = digest_of_hex(digest_text);
  if (!digest || id.empty() || !viewers || *viewers < min_invite_viewers ||
      *viewers > max_invite_viewers || !expires || !(now < *expires)) {
    return std::nullopt;
  }
  invite_t invite;
  invite.id = std::move(id);
  invite.token_sha256 = *digest;
  invite.max_viewers = static_cast<int>(*viewers);
  invite.expires = *expires;
  invite.label = sanitize_label(element.value("label", std::string{}));
  const auto created = time_of_seconds(integer_at(element, "created"));
  if (!created) {
    return std::nullopt;
  }
  invite.created = *created;
  invite.permissions = permissions_of(element);
  invite.require_approval = element.value("require_approval", false);
  invite.downgraded = element.value("downgraded", false);

  // Input rights are given for one run of the engine: after a restart the owner gives them
  // again.
  const auto view_only = guest_session::with_input(invite.permissions, {});
  if (view_only != invite.permissions) {
    invite.permissions = view_only;
    invite.downgraded = true;
    TF_LOG(info) << "WebRTC invites: link " << invite.id << " gave input; it is view only now";
  }

  auto personal_token = element.value("personal_token", std::string{});
  if (!personal_token.empty()) {
    if (!token_matches(invite.token_sha256, personal_token)) {
      return std::nullopt;
    }
    invite.personal = true;
    invite.personal_token = std::move(personal_token);
    invite.require_approval = true;
  }
  return invite;
}

bool is_invites_document(const json& document) {
  if (!document.is_object()) {
    return false;
  }
  const auto version = document.find("version");
  const auto invites = document.find("invites");
  return version != document.end() && version->is_number_integer() && *version == file_version &&
         invites != document.end() && invites->is_array();
}

} // namespace

json invite_store_t::to_json() {
  json invites = json::array();
  std::lock_guard lock{mutex_};
  for (const auto& invite : invites_) {
    if (invite.session_only) {
      continue;
    }
    json permissions = json::object();
    const auto rights = guest_session::permissions_json(invite.permissions);
    for (const auto& [key, value] : rights.items()) {
      permissions[key] = value.get<bool>();
    }
    json record = {
        {"id", invite.id},
        {"label", invite.label},
        {"token_sha256", hex_of(invite.token_sha256)},
        {"created", seconds_of(invite.created)},
        {"expires", seconds_of(invite.expires)},
        {"max_viewers", invite.max_viewers},
        {"permissions", std::move(permissions)},
        {"require_approval", invite.require_approval},
        {"downgraded", invite.downgraded},
    };
    if (invite.personal) {
      record["personal_token"] = invite.personal_token;
    }
    invites.push_back(std::move(record));
  }
  return json{{"version", file_version}, {"invites", std::move(invites)}};
}

void invite_store_t::load_json(const json& document, time_point_t now) {
  std::vector<invite_t> invites;
  if (is_invites_document(document)) {
    for (const auto& element : document["invites"]) {
      try {
        if (auto invite = read_invite(element, now)) {
          invites.push_back(std::move(*invite));
        }
      } catch (const std::exception& e) {
        TF_LOG(warning) << "WebRTC invites: skipping malformed invite record: " << e.what();
      }
    }
  }
  std::lock_guard lock{mutex_};
  invites_ = std::move(invites);
}

} // namespace webrtc_invites
