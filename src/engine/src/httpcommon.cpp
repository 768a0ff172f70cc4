// Placeholder until the host identity lands: no certificate, no credentials.
#include "httpcommon.h"

#include "logging.h"

namespace http {
int init() {
  TF_LOG(debug) << "http: placeholder init (no host certificate or credentials yet)";
  return 0;
}

int save_user_creds(const std::string& file, const std::string&, const std::string&, bool) {
  TF_LOG(debug) << "http: placeholder, credentials not saved to " << logging::bracket(file);
  return -1;
}
} // namespace http
