// The RTSP command table's entries. OPTIONS, DESCRIBE, SETUP, ANNOUNCE and PLAY need the
// stream sessions that are not part of this build yet; until then each one answers as an
// unknown command would, and says so in the debug log.

#include "logging.h"
#include "rtsp_server.h"

namespace rtsp_stream {
namespace {

void not_served(const char* command, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  TF_LOG(debug) << "RTSP: " << command << " is not served yet (no stream sessions)";
  cmd_not_found(sock, session, std::move(req));
}

} // namespace

void cmd_option(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  not_served("OPTIONS", sock, session, std::move(req));
}

void cmd_describe(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  not_served("DESCRIBE", sock, session, std::move(req));
}

void cmd_setup(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  not_served("SETUP", sock, session, std::move(req));
}

void cmd_announce(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  not_served("ANNOUNCE", sock, session, std::move(req));
}

void cmd_play(rtsp_server_t*, tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  not_served("PLAY", sock, session, std::move(req));
}

} // namespace rtsp_stream
