#pragma once
// The one-shot commands that only use the host key: `pubkey` and `attest-device`.

#include "cli.h"

#include <cstdint>
#include <iosfwd>

namespace link_client {

std::uint8_t pubkey_body(const pubkey_t& command, std::ostream& out, std::ostream& err);
std::uint8_t attest_device_body(const attest_device_t& command, std::ostream& out, std::ostream& err);

} // namespace link_client
