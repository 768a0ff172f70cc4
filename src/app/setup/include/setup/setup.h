#pragma once
// The set-up step: run once on the main thread when the event loop is ready, before any
// window exists. It loads what the app keeps in its data folder, registers the shared states,
// installs the menu, hands on the opening link, builds the tray and starts the tasks.

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "players/players.h"
#include "shell/prefs.h"
#include "webshell/app.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace setup {

struct SetupOptions {
  std::optional<std::string> initial_link; // from the command line
  bool background = false;                 // started at login: no window unless a link asks
};

// What set-up loads from the data folder, in its order: the known hosts, the preferences
// (migrated, and saved when a file was there to migrate), the players record and the device
// key's seed (made when missing). A readable but unusable "prefs.json" is kept as
// "prefs.json.bad" before the defaults replace it. The error when the device key cannot be
// read or saved.
struct StoredFiles {
  core::KnownHosts known_hosts;
  shell::StoredPrefs prefs;
  players::PlayersRecord players;
  cloud::DeviceKey::Seed device_seed{};
};
std::variant<StoredFiles, std::string> load_stored_files(const std::filesystem::path& folder);

// Empty on success, else the error that ends the start.
std::string setup_app(const webshell::App& app, const SetupOptions& options);

// The per-user data folder followed by the application identifier: $XDG_DATA_HOME when it
// is an absolute path, else "$HOME/.local/share"; the error when neither is there.
std::variant<std::filesystem::path, std::string> data_folder(const std::string& identifier);

// The device key's seed from "device_key" of the data folder. A missing file, or one of any
// length but 32 bytes (with a warning naming it), gets a new random key, written owner-only
// through "device_key.tmp" and a rename. A file that exists but cannot be read fails: the
// device's identity is never replaced silently. The seed, or the error.
std::variant<cloud::DeviceKey::Seed, std::string>
load_device_key(const std::filesystem::path& file);

} // namespace setup
