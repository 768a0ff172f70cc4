#include "commands/clips.h"

#include "core/helpers.h"
#include "core/files.h"
#include "clips/folders.h"
#include "clips/names.h"
#include "commands/cloud_join.h"
#include "engine/engine.h"
#include "shell/guards.h"
#include "tls/http_client.h"
#include "webshell/runtime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <unistd.h>

#include <utf8/utf8.h>

namespace commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* clip_gone = "That clip is no longer in the list.";
constexpr const char* not_allowed = "Not allowed from this window";

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string save_failed(const std::filesystem::path& folder) {
  return "Couldn't save the clip in " + folder.string() + ".";
}

// The engine's clip list, or the request's failure text.
std::variant<json, std::string> clip_list(const engine::Engine& link) {
  auto answer = link.request("GET", "/api/tallowfen/clips");
  if (auto* error = std::get_if<engine::EngineError>(&answer)) {
    return std::move(error->message);
  }
  return std::get<json>(std::move(answer));
}

// The list's entry of clip `id`, or nullptr.
const json* find_clip(const json& list, std::string_view id) {
  if (!list.is_object() || !list.contains("clips") || !list["clips"].is_array()) {
    return nullptr;
  }
  for (const auto& entry : list["clips"]) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
        entry["id"].get_ref<const std::string&>() == id) {
      return &entry;
    }
  }
  return nullptr;
}

bool in_memory(const json& entry) {
  return entry.contains("in_memory") && entry["in_memory"].is_boolean() &&
         entry["in_memory"].get<bool>();
}

std::string text_member(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                         : std::string{};
}

// The refusal of a download that was answered with `status`.
std::string download_refusal(int status, const std::string& body) {
  switch (status) {
  case 404:
    return clip_gone;
  case 409:
    return "Saving clips to this computer is off.";
  case 410:
    return "That clip was already saved.";
  default:
    break;
  }
  const auto value = json::parse(body, nullptr, false);
  if (value.is_object() && value.contains("error") && value["error"].is_string()) {
    return value["error"].get<std::string>();
  }
  return "The clip didn't download (HTTP " + std::to_string(status) + ").";
}

// The clip's MP4 streamed into a new file of `folder` named after `title`: the file's path,
// or the failure text. Nothing is left behind on failure.
std::variant<std::filesystem::path, std::string>
download_clip(const engine::Engine& link, std::string_view id, const std::filesystem::path& folder,
              const std::string& title) {
  std::optional<clips::UniqueFile> file;
  bool refused_locally = false; // the file could not be made or written
  const auto drop_file = [&] {
    if (file) {
      file->file.close();
      std::error_code ignored;
      std::filesystem::remove(file->path, ignored);
      file.reset();
    }
  };

  tls::HttpRequest request;
  request.method = "GET";
  request.url = link.url("/api/tallowfen/clips/" + std::string{id} + "/mp4");
  request.timeout = 600s;
  request.sink_open = [&] {
    auto made = clips::unique_path(folder, title);
    if (auto* unique = std::get_if<clips::UniqueFile>(&made)) {
      file = std::move(*unique);
      return true;
    }
    refused_locally = true;
    return false;
  };
  request.sink_write = [&](std::string_view chunk) {
    if (!core::write_all(file->file.fd(), chunk)) {
      refused_locally = true;
      return false;
    }
    return true;
  };

  bool retried_token = false;
  for (;;) {
    request.headers = {{engine::token_header, link.token()}};
    const auto result = link.client() ? link.client()->send(request) : tls::HttpResult{};
    if (!result.response) {
      if (file || refused_locally) {
        drop_file();
        return save_failed(folder);
      }
      return result.failure ? result.failure->describe() : std::string{"no HTTP client for the engine"};
    }
    const auto& response = *result.response;
    if (response.status == 401 && !retried_token && link.reload_token()) {
      retried_token = true;
      continue;
    }
    if (response.status != 200) {
      drop_file(); // another 2xx answer's body went to a file
      return download_refusal(response.status, response.body);
    }
    break;
  }
  if (!file) { // every 2xx answer opens the sink; guard anyway
    return save_failed(folder);
  }
  const bool synced = ::fsync(file->file.fd()) == 0;
  const bool closed = file->file.close() == 0;
  if (!synced || !closed) {
    drop_file();
    return save_failed(folder);
  }
  return std::move(file->path);
}

// The cloud clip id check of `clips_call`: none, or its refusal.
std::optional<std::string> check_cloud_clip(const std::optional<std::string>& id) {
  if (!id) {
    return std::string{"Which clip?"};
  }
  const bool valid = id->size() == 12 && std::all_of(id->begin(), id->end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
                     });
  if (!valid) {
    return std::string{"Invalid clip identifier"};
  }
  return std::nullopt;
}

ClipOutcome reply_of(std::variant<std::string, cloud::CloudError> sent) {
  if (auto* error = std::get_if<cloud::CloudError>(&sent)) {
    return std::move(error->message);
  }
  auto value = json::parse(std::get<std::string>(sent), nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

} // namespace

bool is_clip_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), id_char);
}

ClipOutcome clip_save(const core::AppState* state, std::string_view id,
                      const std::optional<std::string>& name,
                      const std::optional<std::filesystem::path>& default_folder) {
  auto linked = shell::engine_or_error(state);
  if (auto* error = std::get_if<std::string>(&linked)) {
    return std::move(*error);
  }
  const auto link = std::get<std::shared_ptr<engine::Engine>>(std::move(linked));
  if (!is_clip_id(id)) {
    return std::string{clip_gone};
  }
  auto listed = clip_list(*link);
  if (auto* error = std::get_if<std::string>(&listed)) {
    return std::move(*error);
  }
  const auto& list = std::get<json>(listed);
  const json* entry = find_clip(list, id);
  if (entry == nullptr) {
    return std::string{clip_gone};
  }
  if (!in_memory(*entry)) {
    return *entry; // saved before: nothing to write
  }
  auto folder_or_error = clips::clips_folder(text_member(list, "dir"), default_folder);
  if (auto* error = std::get_if<std::string>(&folder_or_error)) {
    return std::move(*error);
  }
  const auto folder = std::get<std::filesystem::path>(std::move(folder_or_error));
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    return save_failed(folder);
  }

  auto title = name ? core::trim_space(*name) : std::string{};
  if (title.empty()) {
    title = text_member(*entry, "name");
  }
  auto downloaded = download_clip(*link, id, folder, clips::safe_file_name(title));
  if (auto* error = std::get_if<std::string>(&downloaded)) {
    return std::move(*error);
  }
  const auto path = std::get<std::filesystem::path>(std::move(downloaded));
  const auto remove_file = [&] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  };
  // The engine keeps the path as text.
  if (!utf8::valid(path.string())) {
    remove_file();
    return save_failed(folder);
  }
  const json body = {{"file", path.string()}};
  auto saved = link->request("POST", "/api/tallowfen/clips/" + std::string{id} + "/save", &body);
  if (auto* error = std::get_if<engine::EngineError>(&saved)) {
    remove_file();
    return std::move(error->message);
  }
  const auto& reply = std::get<json>(saved);
  return reply.is_object() && reply.contains("clip") ? reply["clip"] : json(nullptr);
}

ClipOutcome clip_reveal(const core::AppState* state, std::string_view id,
                        const std::function<std::string(const std::string& path)>& reveal) {
  auto linked = shell::engine_or_error(state);
  if (auto* error = std::get_if<std::string>(&linked)) {
    return std::move(*error);
  }
  auto listed = clip_list(*std::get<std::shared_ptr<engine::Engine>>(linked));
  if (auto* error = std::get_if<std::string>(&listed)) {
    return std::move(*error);
  }
  const auto& list = std::get<json>(listed);
  ClipOutcome outcome;
  // File checks and the file manager block: a blocking worker's job.
  webshell::runtime::spawn_blocking([&] {
    const json* entry = find_clip(list, id);
    if (entry == nullptr) {
      outcome = std::string{clip_gone};
      return;
    }
    if (!entry->contains("file") || !(*entry)["file"].is_string() || in_memory(*entry)) {
      outcome = std::string{"That clip isn't saved yet."};
      return;
    }
    const auto file = (*entry)["file"].get<std::string>();
    std::error_code ignored;
    if (file.empty() || file.front() != '/' || !std::filesystem::is_regular_file(file, ignored)) {
      outcome = std::string{"The saved file was moved or deleted."};
      return;
    }
    auto error = reveal(file);
    outcome = error.empty() ? ClipOutcome{json(nullptr)} : ClipOutcome{std::move(error)};
  }).get();
  return outcome;
}

std::string picker_start(const std::optional<std::string>& current) {
  std::error_code ignored;
  if (current && !current->empty() && current->front() == '/' &&
      std::filesystem::is_directory(*current, ignored)) {
    return *current;
  }
  return {};
}

ClipOutcome chosen_folder(const std::optional<std::string>& chosen) {
  if (!chosen) {
    return json(nullptr);
  }
  if (!utf8::valid(*chosen)) {
    return std::string{"Choose a folder whose name has only ordinary characters."};
  }
  return json(*chosen);
}

std::variant<ClipsRequest, std::string>
clips_request(std::string_view label, std::string_view operation,
              const std::optional<std::string>& id, const std::optional<json>& part,
              const std::optional<std::string>& role, const std::optional<json>& body) {
  const bool main = label == "main";
  if (!main && !(label.starts_with("squad-") && operation == "create")) {
    return std::string{not_allowed};
  }
  const auto clip_path = [&] { return "/clips/" + path_segment(*id); };
  if (operation == "list") {
    const auto which = role.value_or("created");
    if (which != "created" && which != "in") {
      return std::string{"Unknown clip list"};
    }
    return ClipsRequest{"GET", "/clips?role=" + which, std::nullopt};
  }
  if (operation == "get" || operation == "delete") {
    if (auto refusal = check_cloud_clip(id)) {
      return std::move(*refusal);
    }
    return ClipsRequest{operation == "get" ? "GET" : "DELETE", clip_path(), std::nullopt};
  }
  if (operation == "create") {
    if (!body) {
      return std::string{"Nothing to clip"};
    }
    return ClipsRequest{"POST", "/clips", body->dump()};
  }
  if (operation == "patch") {
    if (auto refusal = check_cloud_clip(id)) {
      return std::move(*refusal);
    }
    if (!body) {
      return std::string{"Nothing to change"};
    }
    return ClipsRequest{"PATCH", clip_path(), body->dump()};
  }
  if (operation == "remove_part") {
    const bool whole = part && part->is_number() &&
                       part->get<double>() == std::floor(part->get<double>());
    const double view = whole ? part->get<double>() : -1;
    if (view < 0 || view > 4) {
      return std::string{"Which view?"};
    }
    if (auto refusal = check_cloud_clip(id)) {
      return std::move(*refusal);
    }
    return ClipsRequest{"DELETE", clip_path() + "/parts/" + std::to_string(static_cast<int>(view)),
                        std::nullopt};
  }
  return std::string{"Unknown clips operation"};
}

ClipOutcome clips_call(std::string_view label, std::string_view operation,
                       const std::optional<std::string>& id, const std::optional<json>& part,
                       const std::optional<std::string>& role, const std::optional<json>& body,
                       const ClipsSend& send) {
  auto request = clips_request(label, operation, id, part, role, body);
  if (auto* refusal = std::get_if<std::string>(&request)) {
    return std::move(*refusal);
  }
  return reply_of(send(std::get<ClipsRequest>(request)));
}

ClipOutcome clip_always(std::string_view label, std::string_view friend_id, bool on,
                        const ClipsSend& send, const ClipsProve& prove) {
  if (label != "main") {
    return std::string{not_allowed};
  }
  if (friend_id.empty() || !std::all_of(friend_id.begin(), friend_id.end(), id_char)) {
    return std::string{"Invalid friend identifier"};
  }
  auto listed = reply_of(send(ClipsRequest{"GET", "/friends", std::nullopt}));
  if (auto* error = std::get_if<std::string>(&listed)) {
    return std::move(*error);
  }
  const auto& reply = std::get<json>(listed);
  std::optional<json> permissions;
  if (reply.is_object() && reply.contains("friends") && reply["friends"].is_array()) {
    for (const auto& entry : reply["friends"]) {
      if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
          entry["id"].get_ref<const std::string&>() == friend_id && entry.contains("permissions") &&
          entry["permissions"].is_object()) {
        permissions = entry["permissions"];
        break;
      }
    }
  }
  if (!permissions) {
    return std::string{"This person is not a friend"};
  }
  (*permissions)["clip_without_approval"] = on;
  const ClipsRequest request{"PUT", "/friends/" + path_segment(friend_id) + "/permissions",
                             permissions->dump()};
  auto sent = on ? prove(request, "friend-permissions") : send(request);
  if (auto* error = std::get_if<cloud::CloudError>(&sent)) {
    return std::move(error->message);
  }
  return json(nullptr);
}

} // namespace commands
