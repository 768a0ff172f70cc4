#pragma once
// The stream tools' clip calls over the host's HTTPS JSON API, with the run's identity and the
// pinned host certificate.

#include <memory>
#include <string>

#include "gs_http/client.h"
#include "kp_tools/session_tools.h"

namespace kestrove_player::live {

class ClipHttps final : public session_tools::ClipHttp {
public:
  explicit ClipHttps(std::shared_ptr<gs_http::HttpClient> http) : http_(std::move(http)) {}
  // Any status is a reply; an empty body sends none. A failure is its text, with the HTTP
  // status in parentheses when it carries one.
  session_tools::ClipReply call(const std::string& method, const std::string& path, const std::string& body) override;
  // The clip's body goes to the sink as it arrives; only the reply's header is ever held.
  session_tools::ClipReply fetch(const std::string& path, const session_tools::ClipSink& sink) override;

private:
  std::shared_ptr<gs_http::HttpClient> http_;
};

} // namespace kestrove_player::live
