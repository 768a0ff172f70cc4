#pragma once
// The page's clip commands: saving a clip the engine holds into the clips folder, showing a
// saved one in the file manager, the folder picker's start, and the account's shared clips
// and a friend's standing right to clip, in the cloud. Each answers JSON or the person's text.

#include "cloud/cloud.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace core {
class AppState;
}

namespace commands {

using ClipOutcome = std::variant<nlohmann::json, std::string>;

// 1 to 128 ASCII letters, digits, "-" and "_".
bool is_clip_id(std::string_view id);

// `clip_save`: streams the engine's MP4 of clip `id` into the clips folder under the first
// free name and tells the engine the file's path; the engine's clip record, or the text.
// `default_folder` stands for the engine's empty clips-folder setting.
ClipOutcome clip_save(const core::AppState* state, std::string_view id,
                      const std::optional<std::string>& name,
                      const std::optional<std::filesystem::path>& default_folder);

// `clip_reveal`: asks `reveal` (empty on success, else the reason) to show the saved file of
// clip `id`; null, or the text.
ClipOutcome clip_reveal(const core::AppState* state, std::string_view id,
                        const std::function<std::string(const std::string& path)>& reveal);

// Where the folder picker opens: `current` when it is a full path naming a folder, else "".
std::string picker_start(const std::optional<std::string>& current);

// The picker's chosen folder as the answer: its path, or the text when it is not UTF-8.
ClipOutcome chosen_folder(const std::optional<std::string>& chosen);

// One request to the cloud: method, path under the API base, and the body's JSON text.
struct ClipsRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  bool operator==(const ClipsRequest&) const = default;
};

// The cloud request of a `clips_call`, or its refusal text (the window's label first).
std::variant<ClipsRequest, std::string>
clips_request(std::string_view label, std::string_view operation,
              const std::optional<std::string>& id, const std::optional<nlohmann::json>& part,
              const std::optional<std::string>& role, const std::optional<nlohmann::json>& body);

// The cloud client's send (a test hands a scripted one).
using ClipsSend = std::function<std::variant<std::string, cloud::CloudError>(const ClipsRequest&)>;
// The cloud client's send with a step-up proof for the action.
using ClipsProve = std::function<std::variant<std::string, cloud::CloudError>(
    const ClipsRequest&, std::string_view action)>;

// `clips_call`: the cloud's reply unchanged, or the text.
ClipOutcome clips_call(std::string_view label, std::string_view operation,
                       const std::optional<std::string>& id, const std::optional<nlohmann::json>& part,
                       const std::optional<std::string>& role,
                       const std::optional<nlohmann::json>& body, const ClipsSend& send);

// `clip_always`: sets the friend's "clip_without_approval" to `on`, keeping their other
// rights as the cloud lists them; turning it on is proven. Null, or the text.
ClipOutcome clip_always(std::string_view label, std::string_view friend_id, bool on,
                        const ClipsSend& send, const ClipsProve& prove);

} // namespace commands
