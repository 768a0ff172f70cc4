#pragma once
// The administration routes of the local API: apps, paired clients, configuration, covers,
// logs and credentials, pairing, maintenance, permissions, virtual input status and
// folder browsing. Each handler makes its own checks (see confighttp_routes.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "localapi/confighttp_routes.h"

#include "core/file_handler.h"

namespace confighttp {

// Replaces a file whole, keeping the old file's permission bits.
using file_handler::replace_file;
// 500 with the JSON error shape, for work that failed after every check passed.
void server_error(const https_response_t& response, std::string_view message);

// Apps
void getApps(https_response_t response, https_request_t request);
void saveApp(https_response_t response, https_request_t request);
void deleteApp(https_response_t response, https_request_t request);
void closeApp(https_response_t response, https_request_t request);

// Paired clients
void getClients(https_response_t response, https_request_t request);
void updateClient(https_response_t response, https_request_t request);
void unpair(https_response_t response, https_request_t request);
void unpairAll(https_response_t response, https_request_t request);
// Marks the player of the share-link guest that paired with uuid as refused.
void refuse_session_player(const std::string& uuid);

// Configuration
void getConfig(https_response_t response, https_request_t request);
void saveConfig(https_response_t response, https_request_t request);
void getLocale(https_response_t response, https_request_t request);
// The configuration file text for a saved body; the offending name when a member cannot
// be written as one option on one line.
struct config_text_t {
  std::string text;
  std::optional<std::string> refused;
};
config_text_t build_config_text(const nlohmann::json& body);

// Covers
void getCover(https_response_t response, https_request_t request);
void uploadCover(https_response_t response, https_request_t request);
// The one host that cover downloads may come from; a setting so that tests can serve one.
std::string& cover_image_host();

// Logs and web credentials
void getLogs(https_response_t response, https_request_t request);
void savePassword(https_response_t response, https_request_t request);

// Pairing
void getPendingPairings(https_response_t response, https_request_t request);
void savePin(https_response_t response, https_request_t request);
void cancelPairing(https_response_t response, https_request_t request);

// Maintenance
void resetDisplayDevicePersistence(https_response_t response, https_request_t request);
void resetPortalToken(https_response_t response, https_request_t request);
void restart(https_response_t response, https_request_t request);

// Permissions
void getPermissions(https_response_t response, https_request_t request);
void requestPermission(https_response_t response, https_request_t request);

// Virtual input driver status
void getVirtualInputStatus(https_response_t response, https_request_t request);
nlohmann::json get_morrowdeck_driver_status();
nlohmann::json get_vigembus_driver_status();
std::string read_rudidirudidar_broker_version();
// The broker companion app's bundle folder; a setting so that tests can install one.
std::string& broker_app_path();
nlohmann::json build_driver_status(bool installed, const std::string& version,
                                   const std::string& minimum);
std::optional<std::uint32_t> parse_driver_version_part(std::string_view part);
std::optional<std::vector<std::uint32_t>> parse_driver_version(std::string_view version);
bool is_driver_version_development(std::string_view version);
bool is_driver_version_supported(std::string_view installed, std::string_view minimum);

// Folder browsing
void browseDirectory(https_response_t response, https_request_t request);
// Folders first, then files, each by lower-cased name; filter "directory", "executable" or
// anything else for both.
nlohmann::json build_browse_entries(const std::string& folder, const std::string& type);

} // namespace confighttp
