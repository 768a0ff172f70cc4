// The invites file: where it lives, writing it whole through an owner-only temporary file,
// and reading it back.
#include "guest/invite_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "core/json_depth.h"
#include "core/file_handler.h"
#include "core/logging.h"

namespace webrtc_invites {

namespace {

bool fresh_state() {
  return config::brindlow.flags[config::flag::fresh_state];
}

time_point_t wall_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace

std::filesystem::path invites_file_path() {
  return std::filesystem::path{config::nvhttp.file_state}.parent_path() / invites_file_name;
}

invite_store_t& store() {
  static invite_store_t instance;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    if (!fresh_state()) {
      load_from_file(instance, invites_file_path(), wall_now());
    }
  });
  return instance;
}

bool persist() {
  if (fresh_state()) {
    return true;
  }
  return save_to_file(store(), invites_file_path());
}

bool save_to_file(invite_store_t& store, const std::filesystem::path& path) {
  // Held across the snapshot and the rename, so the last change is the one that stays.
  static std::mutex file_mutex;
  std::lock_guard lock{file_mutex};
  // The file holds the personal link's token: owner-only, never readable meanwhile.
  const auto text = store.to_json().dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
  if (const auto failure = file_handler::write_file_atomic(path.string(), text, 0600);
      !failure.empty()) {
    TF_LOG(error) << "WebRTC invites: couldn't replace " << path.string() << ": " << failure;
    return false;
  }
  return true;
}

void load_from_file(invite_store_t& store, const std::filesystem::path& path, time_point_t now) {
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    store.load_json(nullptr, now);
    return;
  }
  const std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  auto document = util::json_depth_within(text)
                      ? nlohmann::json::parse(text, nullptr, false)
                      : nlohmann::json(nlohmann::json::value_t::discarded);
  if (document.is_discarded()) {
    TF_LOG(warning) << "WebRTC invites: ignoring unreadable invite file " << path.string();
  }
  store.load_json(document, now);
}

} // namespace webrtc_invites
