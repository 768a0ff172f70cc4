#pragma once
// Where the app finds its own engine: the engine's configuration file and the environment
// give the administration port, the certificate file and the app token file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace host {

struct EngineConfig {
  std::filesystem::path cert_file;
  // A `cert` setting that holds the PEM text itself (the engine takes that too); `cert_file`
  // then keeps the default path and is not the certificate.
  std::optional<std::string> cert_pem;
  std::filesystem::path token_file;
  std::optional<std::filesystem::path> config_file; // the file that was read, if any
  std::uint16_t admin_port = 47990;
  // Some trace of an engine exists here: a configuration file, the certificate or the folder.
  bool found = false;
};

// Never fails: missing or broken inputs give the defaults. Reads the engine's file as the engine
// does (its folder under HOME, the first line of a name), then TALLOWFEN_CONFIG_FILE,
// TALLOWFEN_ADMIN_PORT, TALLOWFEN_CERT_FILE and TALLOWFEN_TOKEN_FILE.
EngineConfig read_engine_config();

// The engine's certificate as PEM text: the setting's own text, else the file's; none when
// the file cannot be read.
std::optional<std::string> read_engine_certificate(const EngineConfig& config);

} // namespace host
