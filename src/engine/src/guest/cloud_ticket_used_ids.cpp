// The guard that lets each guest ticket in once, also across restarts.
#include "guest/cloud_ticket.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/file_handler.h"
#include "core/json_depth.h"
#include "core/logging.h"

namespace cloud_ticket {

namespace {

std::int64_t unix_seconds(time_point_t at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

} // namespace

void used_ids_t::keep_in(std::filesystem::path file, std::chrono::system_clock::time_point now) {
  std::lock_guard lock{mutex_};
  file_ = std::move(file);
  std::ifstream in{file_, std::ios::binary};
  if (!in) {
    return;
  }
  const std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  const auto document = util::json_depth_within(text)
                            ? nlohmann::json::parse(text, nullptr, false)
                            : nlohmann::json(nlohmann::json::value_t::discarded);
  const auto spent = document.is_object() ? document.find("spent") : document.end();
  if (document.is_discarded() || !document.is_object() || spent == document.end() ||
      !spent->is_array()) {
    TF_LOG(warning) << "Kestrove Cloud: ignoring unreadable spent ticket file " << file_.string();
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
  if (expiry_.contains(id) || expiry_.size() >= max_entries) {
    return false;
  }
  expiry_.emplace(id, expires_at);
  save_locked();
  return true;
}

used_ids_t& used_ids() {
  static used_ids_t guard;
  return guard;
}

} // namespace cloud_ticket
