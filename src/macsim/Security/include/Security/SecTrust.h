#pragma once
// Security stand-in: the system's trust evaluation of a TLS server's certificate chain.
//
// On Linux the anchors are OpenSSL's default trust store (its default certificate file and
// folder, which SSL_CERT_FILE and SSL_CERT_DIR override), and the policy is the TLS server
// policy: the chain leads to an anchor, every certificate is valid now, the leaf may
// authenticate a TLS server and names the host.

#include <string>
#include <vector>

// `der_chain`: the server's certificate first, then those it sent along, DER-encoded.
// `host`: the DNS name or IP address the client asked for. True when trusted; otherwise
// false, with the reason in `error` when it is given.
bool SecTrustEvaluateWithError(const std::vector<std::string>& der_chain, const std::string& host,
                               std::string* error);
