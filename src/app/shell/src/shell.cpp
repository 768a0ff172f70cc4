#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace shell {

std::string Shell::save_prefs(const StoredPrefs& prefs) {
  std::lock_guard save(m_save_mutex);
  {
    std::lock_guard lock(m_mutex);
    m_prefs = prefs;
  }
  return write_prefs(m_prefs_path, prefs);
}

std::string Shell::set_mac_host_enabled(bool enabled) {
  std::lock_guard save(m_save_mutex);
  StoredPrefs copy;
  {
    std::lock_guard lock(m_mutex);
    if (m_prefs.mac_host.enabled == enabled) {
      return {};
    }
    m_prefs.mac_host.enabled = enabled;
    copy = m_prefs;
  }
  return write_prefs(m_prefs_path, copy);
}

std::string Shell::set_picture(const std::string& key, const Picture& picture) {
  std::lock_guard save(m_save_mutex);
  StoredPrefs copy;
  {
    std::lock_guard lock(m_mutex);
    m_prefs.player.pictures[key] = picture;
    copy = m_prefs;
  }
  return write_prefs(m_prefs_path, copy);
}

std::string Shell::set_indicator_place(const Place& place) {
  std::lock_guard save(m_save_mutex);
  StoredPrefs copy;
  {
    std::lock_guard lock(m_mutex);
    const auto& stored = m_prefs.indicator.place;
    if (stored && stored->along == place.along && stored->monitor == place.monitor &&
        stored->edge == place.edge) {
      return {};
    }
    m_prefs.indicator.place = place;
    copy = m_prefs;
  }
  return write_prefs(m_prefs_path, copy);
}

std::string Shell::set_host_prefs(const std::string& view) {
  std::lock_guard save(m_save_mutex);
  StoredPrefs copy;
  {
    std::lock_guard lock(m_mutex);
    if (m_prefs.player.view == view) {
      return {};
    }
    copy = m_prefs;
  }
  copy.player.view = view;
  if (auto complaint = copy.player.check()) {
    return *complaint;
  }
  {
    std::lock_guard lock(m_mutex);
    m_prefs = copy;
  }
  return write_prefs(m_prefs_path, copy);
}

} // namespace shell

namespace shell {

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void Shell::set_engine_status(nlohmann::json status, std::uint64_t rev) {
  auto shared = std::make_shared<const nlohmann::json>(std::move(status));
  std::unique_lock lock(m_status_mutex);
  m_engine_status = std::move(shared);
  m_engine_status_rev.store(rev);
}

std::uint64_t Shell::hosting_rev() const {
  std::lock_guard lock(m_hosting_mutex);
  return m_hosting_rev;
}

void Shell::switched_hosting(bool enabled) {
  std::lock_guard lock(m_hosting_mutex);
  ++m_hosting_rev;
  hosting_enabled = enabled;
}

std::optional<bool> Shell::store_polled_hosting(bool enabled, std::uint64_t rev) {
  std::lock_guard lock(m_hosting_mutex);
  if (rev != m_hosting_rev) {
    return std::nullopt;
  }
  return hosting_enabled.exchange(enabled);
}

std::shared_ptr<const nlohmann::json> Shell::engine_status() const {
  std::shared_lock lock(m_status_mutex);
  return m_engine_status;
}

std::optional<std::string> Shell::computer_name() const {
  std::shared_lock lock(m_link_mutex);
  return m_computer_name;
}
void Shell::set_computer_name(std::optional<std::string> name) {
  std::unique_lock lock(m_link_mutex);
  m_computer_name = std::move(name);
}
std::optional<std::string> Shell::platform() const {
  std::shared_lock lock(m_link_mutex);
  return m_platform;
}
void Shell::set_platform(std::optional<std::string> platform) {
  std::unique_lock lock(m_link_mutex);
  m_platform = std::move(platform);
}
ShellLinkInfo Shell::link_info() const {
  std::shared_lock lock(m_link_mutex);
  return m_link_info;
}
void Shell::set_link_info(ShellLinkInfo info) {
  std::unique_lock lock(m_link_mutex);
  m_link_info = std::move(info);
}

std::optional<std::uint64_t> Shell::enroll_wait_until() const {
  std::lock_guard lock(m_misc_mutex);
  return m_enroll_wait_until;
}
void Shell::set_enroll_wait_until(std::optional<std::uint64_t> until) {
  std::lock_guard lock(m_misc_mutex);
  m_enroll_wait_until = until;
}

std::shared_ptr<const nlohmann::json> Shell::presence_body() const {
  std::lock_guard lock(m_presence_body_mutex);
  return m_presence_body;
}
void Shell::set_presence_body(nlohmann::json body) {
  auto stored = std::make_shared<const nlohmann::json>(std::move(body));
  std::lock_guard lock(m_presence_body_mutex);
  m_presence_body = std::move(stored);
}
std::optional<PresenceReport> Shell::presence_report() const {
  std::lock_guard lock(m_presence_report_mutex);
  return m_presence_report;
}
void Shell::set_presence_report(PresenceReport report) {
  std::lock_guard lock(m_presence_report_mutex);
  m_presence_report = report;
}

void Shell::add_toast(std::string text, std::string tone, std::uint64_t now) {
  const auto number = m_toast_counter.fetch_add(1);
  std::lock_guard lock(m_toast_mutex);
  if (m_toasts.size() >= 8) {
    m_toasts.erase(m_toasts.begin(), m_toasts.end() - 7);
  }
  m_toasts.push_back({"i-" + std::to_string(number), std::move(text), std::move(tone), now});
}

std::vector<Toast> Shell::live_toasts(std::uint64_t now) {
  std::lock_guard lock(m_toast_mutex);
  std::erase_if(m_toasts, [now](const Toast& t) { return now > t.at && now - t.at > 7; });
  return m_toasts;
}

void Shell::dismiss(std::string id) {
  {
    // A dismissed info toast goes for good; the others stay hidden by their id.
    std::lock_guard lock(m_toast_mutex);
    std::erase_if(m_toasts, [&](const Toast& t) { return t.id == id; });
  }
  std::lock_guard lock(m_misc_mutex);
  m_dismissed.insert(std::move(id));
}
std::set<std::string> Shell::dismissed() const {
  std::lock_guard lock(m_misc_mutex);
  return m_dismissed;
}

void Shell::set_connect_card(nlohmann::json card) {
  auto shared = card.is_null() ? nullptr : std::make_shared<const nlohmann::json>(std::move(card));
  std::lock_guard lock(m_misc_mutex);
  m_connect = std::move(shared);
}
std::shared_ptr<const nlohmann::json> Shell::connect_card() const {
  std::lock_guard lock(m_misc_mutex);
  return m_connect;
}

bool Shell::deliver_if_changed(const nlohmann::json& state,
                               const std::function<void(const std::string&)>& deliver) {
  // Objects keep their keys sorted, so equal states give equal texts.
  auto text = state.dump();
  std::lock_guard lock(m_push_mutex);
  if (text == m_last_pushed) {
    return false;
  }
  m_last_pushed = std::move(text);
  deliver(m_last_pushed);
  return true;
}

std::optional<tls::Fingerprint> Shell::cert_sha256() const {
  std::shared_lock lock(m_link_mutex);
  return m_cert_sha256;
}

void Shell::set_cert_sha256(std::optional<tls::Fingerprint> fingerprint) {
  std::unique_lock lock(m_link_mutex);
  m_cert_sha256 = fingerprint;
}

void Shell::remember_state(const nlohmann::json& state) {
  auto text = state.dump();
  std::lock_guard lock(m_push_mutex);
  m_last_pushed = std::move(text);
}

} // namespace shell
