#pragma once
// The pinned host certificate: PEM text from the command line to the DER bytes that the host
// must present.

#include <cstdint>
#include <string_view>
#include <vector>

#include "gs_http/error.h"

namespace gs_http {

// The DER of a PEM "CERTIFICATE" block, which must be canonical DER; the message case
// otherwise ("Unable to parse the certificate: ...", "The certificate is not DER encoded").
Result<std::vector<std::uint8_t>> pem_to_der(std::string_view pem);

} // namespace gs_http
