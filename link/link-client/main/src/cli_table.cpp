#include "cli_table.h"

namespace link_client {

const char* const program_description =
    "Tallowfen Link host sidecar: keeps the tunnel to link-server and forwards guest requests to "
    "the local engine";

const std::vector<command_t>& commands() {
  static const std::vector<command_t> table{
      {"run",
       "Keep the tunnel to the link server up and forward guest requests to the engine's viewer "
       "server",
       {
           {"server", "SERVER", "TALLOWFEN_LINK_SERVER", nullptr, true, "Link server base URL"},
           {"key-file", "KEY_FILE", "TALLOWFEN_LINK_KEY_FILE", nullptr, true,
            "Host key file (created by `enroll`)"},
           {"engine-port", "ENGINE_PORT", "TALLOWFEN_LINK_ENGINE_PORT", "47991", false,
            "The engine viewer server's HTTPS port (base port + 2; 47991 by default)"},
           {"engine-cert", "ENGINE_CERT", "TALLOWFEN_LINK_ENGINE_CERT", nullptr, true,
            "PEM certificate the viewer server presents; its SHA-256 is pinned"},
           {"engine-host", "ENGINE_HOST", "TALLOWFEN_LINK_ENGINE_HOST", "127.0.0.1", false,
            "Address of the engine viewer server"},
       }},
      {"enroll",
       "Redeem a one-time enrollment code (from `link-server enroll`) for this computer's key. The "
       "code "
       "is the first line of stdin (e.g. ABCDE-FGHJK; case, dashes and spaces do not matter), "
       "never an "
       "argument: arguments are visible in the process list. Creates the key file if needed. "
       "Prints one "
       "JSON line",
       {
           {"server", "SERVER", "TALLOWFEN_LINK_SERVER", nullptr, true, nullptr},
           {"key-file", "KEY_FILE", "TALLOWFEN_LINK_KEY_FILE", nullptr, true, nullptr},
       }},
      {"pubkey",
       "Print this computer's public key and its short fingerprint (as `link-server hosts` shows "
       "it)",
       {
           {"key-file", "KEY_FILE", "TALLOWFEN_LINK_KEY_FILE", nullptr, true, nullptr},
       }},
      {"attest-device",
       "Vouch that the Kestrove app device with `--device-key` runs on this computer (cloud `POST "
       "/devices/computer`, feature `device_computer`): signs "
       "`link_proto::cloud::device_computer_transcript` with this computer's host key over the "
       "app's "
       "fresh challenge `--nonce`, this computer's `--computer` id and the cloud's `--authority`. "
       "Prints "
       "`{\"signature\"}`. The engine runs it for its own app only (local, app token); never for a "
       "remote "
       "caller",
       {
           {"key-file", "KEY_FILE", "TALLOWFEN_LINK_KEY_FILE", nullptr, true, nullptr},
           {"computer", "COMPUTER", nullptr, nullptr, true, nullptr},
           {"device-key", "DEVICE_KEY", nullptr, nullptr, true,
            "base64url (may start with `-`; `--device-key=<value>` is safest)"},
           {"nonce", "NONCE", nullptr, nullptr, true, "base64url (may start with `-`)"},
           {"authority", "AUTHORITY", nullptr, nullptr, true, nullptr},
       }},
  };
  return table;
}

const char* const watch_stdin_help =
    "Exit when stdin reaches end-of-file (the supervising engine went away). Either way, stdin "
    "lines "
    "are host metadata (`{\"type\":\"presence\",…}`) forwarded to the server";

} // namespace link_client
