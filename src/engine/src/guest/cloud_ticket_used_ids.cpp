// The guard that lets each guest ticket in once, also across restarts.
#include "guest/cloud_ticket.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "core/file_handler.h"
#include "core/json_depth.h"
#include "core/logging.h"

namespace cloud_ticket {

namespace {

std::int64_t unix_seconds(time_point_t at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The file's text when it is there and no larger than the guard can ever write; why not
// otherwise ("" for a file that is simply not there yet).
std::optional<std::string> read_capped(const std::filesystem::path& file, std::string& why) {
  std::ifstream in{file, std::ios::binary};
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
      return std::nullopt;
    }
    why = "cannot be opened";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > used_ids_t::max_file_bytes) {
      why = "is larger than " + std::to_string(used_ids_t::max_file_bytes) + " bytes";
      return std::nullopt;
    }
  }
  if (in.bad()) {
    why = "cannot be read";
    return std::nullopt;
  }
  return text;
}

} // namespace

void used_ids_t::keep_in(std::filesystem::path file, std::chrono::system_clock::time_point now) {
  std::lock_guard lock{mutex_};
  file_ = std::move(file);
  std::string why;
  const auto text = read_capped(file_, why);
  if (!text && why.empty()) {
    return;
  }
  const auto document = text && util::json_depth_within(*text)
                            ? nlohmann::json::parse(*text, nullptr, false)
                            : nlohmann::json(nlohmann::json::value_t::discarded);
  const auto spent = document.is_object() ? document.find("spent") : document.end();
  if (document.is_discarded() || !document.is_object() || spent == document.end() ||
      !spent->is_array()) {
    set_aside_locked(text ? "is not a spent ticket list" : why, now);
    return;
  }
  for (const auto& entry : *spent) {
    if (expiry_.size() >= max_entries) {
      break;
    }
    const auto id = entry.is_object() ? entry.find("jti") : entry.end();
    const auto exp = entry.is_object() ? entry.find("exp") : entry.end();
    if (id == entry.end() || exp == entry.end() || !id->is_string() || !exp->is_number_integer()) {
      continue;
    }
    const time_point_t expires{std::chrono::seconds{exp->get<std::int64_t>()}};
    if (expires > now) {
      expiry_.emplace(id->get<std::string>(), expires);
    }
  }
}

void used_ids_t::set_aside_locked(const std::string& why,
                                  std::chrono::system_clock::time_point now) {
  // Whatever ids it holds stay for the owner to look at: the next spend must not write over
  // them with only its own.
  const auto aside = file_.string() + ".unreadable-" +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                        now.time_since_epoch())
                                        .count());
  if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
    TF_LOG(warning) << "Kestrove Cloud: the spent ticket file " << file_.string() << " " << why
                    << "; kept it as " << aside << " and started a new one";
    return;
  }
  const int error = errno;
  TF_LOG(warning) << "Kestrove Cloud: the spent ticket file " << file_.string() << " " << why
                  << " and cannot be set aside (" << std::strerror(error)
                  << "); it is left as it is, and tickets spent now are not kept across a restart";
  file_.clear();
}

void used_ids_t::save_locked() {
  if (file_.empty()) {
    return;
  }
  auto spent = nlohmann::json::array();
  for (const auto& [id, expires] : expiry_) {
    spent.push_back({{"jti", id}, {"exp", unix_seconds(expires)}});
  }
  const auto text = nlohmann::json{{"version", 1}, {"spent", std::move(spent)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (const auto failure = file_handler::write_file_atomic(file_.string(), text, 0600);
      !failure.empty()) {
    TF_LOG(error) << "Kestrove Cloud: couldn't keep the spent ticket ids in " << file_.string()
                  << ": " << failure;
  }
}

bool used_ids_t::consume(const std::string& id, time_point_t expires_at,
                         std::chrono::system_clock::time_point now) {
  std::lock_guard lock{mutex_};
  std::erase_if(expiry_, [&](const auto& entry) { return entry.second <= now; });
  if (expiry_.contains(id)) {
    return false;
  }
  if (expiry_.size() >= max_entries) {
    // A good ticket is refused as used: say why once, not once per guest.
    if (!full_logged_) {
      TF_LOG(warning) << "Kestrove Cloud: the spent ticket table is full (" << max_entries
                      << " unexpired ids); guest tickets are refused until some expire";
      full_logged_ = true;
    }
    return false;
  }
  full_logged_ = false;
  expiry_.emplace(id, expires_at);
  save_locked();
  return true;
}

used_ids_t& used_ids() {
  static used_ids_t guard;
  return guard;
}

} // namespace cloud_ticket
