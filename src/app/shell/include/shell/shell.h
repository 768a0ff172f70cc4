#pragma once
// The shell state: the app's record of what the page shows that no other part of the app
// keeps: the user's preferences and their file, the engine's last guest list and link, the
// toasts, the dismissed notifications, the connection card and the last state pushed.

#include "shell/prefs.h"
#include "tls/fingerprint.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace webshell {
class App;
}

namespace shell {

// A short info message shown with the next push.
struct Toast {
  std::string id; // "i-<number>"
  std::string text;
  std::string tone;     // "info", "danger", ...
  std::uint64_t at = 0; // Unix seconds
  bool operator==(const Toast&) const = default;
};

// The engine's cloud link as last polled.
struct ShellLinkInfo {
  std::string state;
  std::optional<std::string> engine_cloud_id;
  bool update_required = false;
};

// The last presence report the cloud accepted: whether it said hosting, and when (monotonic).
struct PresenceReport {
  bool hosting = false;
  std::chrono::steady_clock::time_point at{};
};

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t unix_now();

class Shell {
public:
  Shell(StoredPrefs prefs, std::filesystem::path prefs_path)
      : m_prefs(std::move(prefs)), m_prefs_path(std::move(prefs_path)) {}

  StoredPrefs prefs() const {
    std::lock_guard lock(m_mutex);
    return m_prefs;
  }
  PlayerPrefs player_prefs() const {
    std::lock_guard lock(m_mutex);
    return m_prefs.player;
  }
  IndicatorPrefs indicator_prefs() const {
    std::lock_guard lock(m_mutex);
    return m_prefs.indicator;
  }
  const std::filesystem::path& prefs_path() const { return m_prefs_path; }

  // Makes `prefs` the record and writes the file: empty on success, else the error text (the
  // record keeps the new value either way).
  std::string save_prefs(const StoredPrefs& prefs);
  // Remembers the hosting choice of this computer and saves, when it changed.
  std::string set_mac_host_enabled(bool enabled);
  // Remembers a computer's own picture (replacing one under the same key) and saves.
  std::string set_picture(const std::string& key, const Picture& picture);
  // Remembers where the pill settled and saves, unless the same place is already stored.
  std::string set_indicator_place(const Place& place);
  // Remembers the play view and saves; nothing is saved when it is already the stored view, or
  // when the player preferences then fail their check (the complaint is answered).
  std::string set_host_prefs(const std::string& view);

  // The engine's guest list (null when none) with the decision count read before it was asked.
  void set_engine_status(nlohmann::json status, std::uint64_t rev);
  std::shared_ptr<const nlohmann::json> engine_status() const;
  std::uint64_t engine_status_rev() const { return m_engine_status_rev.load(); }
  std::atomic<std::uint64_t> guests_rev{0};

  // The host's answers to one guest (shell/guest_answers.h; defined in guest_answers.cpp).
  // Each blocks on the engine: the guests the one-controller rule moved to view only, or the
  // error. `permissions` are the rights to admit with, else the guest's accept rights.
  std::variant<nlohmann::json, std::string>
  answer_guest(const webshell::App& app, const std::string& guest_id, bool accept,
               const std::optional<nlohmann::json>& permissions);
  std::variant<nlohmann::json, std::string> answer_control(const webshell::App& app,
                                                           const std::string& guest_id,
                                                           bool accept);
  // After `guest_id` got `rights`: with the one-controller rule on and input among them,
  // every other connected guest with input is moved to view only; those moved.
  nlohmann::json take_control(const webshell::App& app, const std::string& guest_id,
                              const nlohmann::json& rights);

  std::optional<std::string> computer_name() const;
  void set_computer_name(std::optional<std::string> name);
  std::optional<std::string> platform() const;
  void set_platform(std::optional<std::string> platform);
  ShellLinkInfo link_info() const;
  void set_link_info(ShellLinkInfo info);
  std::optional<std::uint64_t> enroll_wait_until() const;
  void set_enroll_wait_until(std::optional<std::uint64_t> until);
  // Set while this computer's enrolment runs: a second start meanwhile does nothing.
  std::atomic<bool> enrolling{false};

  // The body of the last presence report the cloud accepted (null before the first).
  std::shared_ptr<const nlohmann::json> presence_body() const;
  void set_presence_body(nlohmann::json body);
  std::optional<PresenceReport> presence_report() const;
  void set_presence_report(PresenceReport report);

  // The engine certificate's SHA-256 as last found; the file is read at most once a run.
  std::optional<tls::Fingerprint> cert_sha256() const;
  void set_cert_sha256(std::optional<tls::Fingerprint> fingerprint);
  std::atomic<bool> cert_probe_done{false};

  // What the engine last said of hosting: off until an engine said it is on.
  std::atomic<bool> hosting_enabled{false};
  // The app's own hosting switches, counted: a poll of the engine's hosting taken before one
  // finished must not undo what it stored.
  std::uint64_t hosting_rev() const;
  // Stores what a switch of the app's own confirmed, and counts it.
  void switched_hosting(bool enabled);
  // Stores what a poll said of hosting, unless a switch was counted since `rev` was read
  // before it: the value it replaced, or none when the poll was stale.
  std::optional<bool> store_polled_hosting(bool enabled, std::uint64_t rev);
  std::atomic<bool> hosting_busy{false};
  std::atomic<bool> show_playing{true};

  // Adds a toast "i-<n>" (numbers from 1 each run); the oldest goes when 8 are held.
  void add_toast(std::string text, std::string tone, std::uint64_t now = unix_now());
  // The same for a borrowed text.
  void add_toast_text(std::string_view text, std::string_view tone) {
    add_toast(std::string{text}, std::string{tone});
  }
  // The toasts at most 7 seconds old at `now`, the older ones dropped.
  std::vector<Toast> live_toasts(std::uint64_t now = unix_now());

  void dismiss(std::string id);
  std::set<std::string> dismissed() const;

  // The play session's connection card (null for none).
  void set_connect_card(nlohmann::json card);
  std::shared_ptr<const nlohmann::json> connect_card() const;

  // Hands `state` to `deliver` (as compact JSON text) only when it differs from the last one
  // handed over; the two never interleave. True when it was delivered.
  bool deliver_if_changed(const nlohmann::json& state,
                          const std::function<void(const std::string&)>& deliver);
  // Records `state` as what the page has, so that only a different one is pushed next.
  void remember_state(const nlohmann::json& state);

private:
  mutable std::shared_mutex m_status_mutex;
  std::shared_ptr<const nlohmann::json> m_engine_status;
  std::atomic<std::uint64_t> m_engine_status_rev{0};
  mutable std::shared_mutex m_link_mutex;
  std::optional<std::string> m_computer_name;
  std::optional<std::string> m_platform;
  ShellLinkInfo m_link_info;
  std::optional<tls::Fingerprint> m_cert_sha256;
  mutable std::mutex m_misc_mutex;
  std::optional<std::uint64_t> m_enroll_wait_until;
  mutable std::mutex m_hosting_mutex;
  std::uint64_t m_hosting_rev = 0;
  mutable std::mutex m_presence_body_mutex;
  std::shared_ptr<const nlohmann::json> m_presence_body;
  mutable std::mutex m_presence_report_mutex;
  std::optional<PresenceReport> m_presence_report;
  std::set<std::string> m_dismissed;
  std::shared_ptr<const nlohmann::json> m_connect;
  std::mutex m_toast_mutex;
  std::vector<Toast> m_toasts;
  std::atomic<std::uint64_t> m_toast_counter{1};
  std::mutex m_push_mutex;
  std::string m_last_pushed = "null";

  // Saves one at a time, each holding it from the record's change to the file's rename, so
  // the file always ends with the newest record and a read-change-save loses no update.
  std::mutex m_save_mutex;
  mutable std::mutex m_mutex;
  StoredPrefs m_prefs;
  std::filesystem::path m_prefs_path;
};

} // namespace shell
