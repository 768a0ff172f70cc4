// Placeholder until the streaming-session registry lands: there are no live sessions, so
// nothing is ended or changed; the latest launch session is only held.
#include <mutex>

#include "logging.h"
#include "rtsp.h"

namespace rtsp_stream {
namespace {
std::mutex pending_mutex;
std::shared_ptr<launch_session_t> pending;
} // namespace

bool launch_session_raise(std::shared_ptr<launch_session_t> launch_session) {
  if (!launch_session) {
    return false;
  }
  TF_LOG(debug) << "rtsp_stream: placeholder, launch session " << launch_session->id << " held";
  std::lock_guard lock{pending_mutex};
  pending = std::move(launch_session);
  return true;
}

int session_count() {
  TF_LOG(debug) << "rtsp_stream: placeholder, no sessions";
  return 0;
}

void terminate_sessions() {
  TF_LOG(debug) << "rtsp_stream: placeholder, terminate_sessions";
}

int terminate_sessions_by_cert(const std::string& client_cert) {
  TF_LOG(debug) << "rtsp_stream: placeholder, terminate_sessions_by_cert " << client_cert.size()
                << " bytes";
  return 0;
}

void update_permissions_by_cert(const std::string& client_cert, std::uint32_t permissions) {
  TF_LOG(debug) << "rtsp_stream: placeholder, update_permissions_by_cert " << permissions << " "
                << client_cert.size() << " bytes";
}

} // namespace rtsp_stream
