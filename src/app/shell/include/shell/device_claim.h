#pragma once
// The cloud's side of claiming this computer for this device: which key still needs a claim,
// the cloud's nonce for it, and posting what the engine attested.

#include "cloud/cloud.h"

#include <optional>
#include <string>

namespace webshell {
class App;
}

namespace shell {

// This device's key as the cached device list holds it (the entry whose "current" is true),
// while the cloud's known features hold "device_computer" and that entry names no
// "computer_id"; none otherwise.
std::optional<std::string> unclaimed_device_key(const cloud::Cloud& cloud);

// The "nonce" text of an authorized POST /session/challenge; none when it fails.
std::optional<std::string> claim_nonce(cloud::Cloud& cloud);

// POST /devices/computer with {"computer", "nonce", "signature"}: a refusal is logged as
// "cloud: device_computer claim refused: <message>". Either way the devices are read again and
// the state is pushed.
void claim_computer(const webshell::App& app, const std::string& computer, const std::string& nonce,
                    const std::string& signature);

} // namespace shell
