#pragma once
// Player links: how the engine names a paired player across its services.

#include <string>
#include <string_view>

namespace player_link {

// The player key: 64 lower-case hexadecimal digits of the SHA-256 of the certificate's DER
// form, or "" when the PEM text holds no certificate.
std::string cert_sha256(std::string_view pem);

} // namespace player_link
