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
  const auto tmp = path.string() + ".tmp";
  // The file holds the personal link's token: created owner-only, never readable meanwhile.
  // A leftover temporary file may carry wider rights, so it goes first.
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    TF_LOG(error) << "WebRTC invites: couldn't open " << tmp << " for writing";
    return false;
  }
  const auto text = store.to_json().dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
  const bool written = ::fchmod(fd, 0600) == 0 && file_handler::write_all(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    TF_LOG(error) << "WebRTC invites: couldn't write " << tmp;
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    TF_LOG(error) << "WebRTC invites: couldn't replace " << path.string() << ": "
                  << std::strerror(err);
    ::unlink(tmp.c_str());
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
