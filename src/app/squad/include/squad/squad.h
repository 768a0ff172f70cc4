#pragma once
// Squads: the one command through which the Squad view and the launcher reach the cloud's
// squads, the window of one squad, and the response hook that lets only that window's page
// frame the cloud's web app.

#include "cloud/cloud.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace squad {

inline constexpr const char* label_prefix = "squad-";

// A non-empty text of ASCII letters, digits, "-" and "_".
bool check_id(std::string_view id);

// One request to the cloud: method, path under the API base, and the body's JSON text.
struct CloudRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  bool operator==(const CloudRequest&) const = default;
};

// The cloud request of `operation` ("list" … "ticket"), or the refusal text.
std::variant<CloudRequest, std::string> cloud_request(std::string_view operation,
                                                      std::string_view id,
                                                      const std::optional<nlohmann::json>& body);

// The authorised send of the cloud client (a test hands a scripted one).
using Send = std::function<std::variant<std::string, cloud::CloudError>(const CloudRequest&)>;

// `squad_call` from the window `label`: the answer, or the text meant for the person.
std::variant<nlohmann::json, std::string> call(const webshell::App& app, const std::string& label,
                                               std::string_view operation,
                                               const std::optional<std::string>& id,
                                               const std::optional<nlohmann::json>& body,
                                               const Send& send);

// The scheme, host and port of `url` as a URL origin ("https://host" without the scheme's
// own port); none when it is not an absolute URL with a host.
std::optional<std::string> origin_of(std::string_view url);

// The options of the squad `id`'s window whose page may frame `origin`.
webshell::WindowOptions window_options(const std::string& id, const std::string& origin);

// Opens or focuses the squad `id`'s window for the window `label`: none, or the failure text.
std::optional<std::string> open_window(const webshell::App& app, const std::string& label,
                                       const std::string& id);

} // namespace squad
