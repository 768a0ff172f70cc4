#pragma once
// The RTSP server on which a client sets up a stream (base port + 21). Connections are
// served only while a launch session is pending; each carries one request and one reply,
// as plain RTSP text or inside an AES-GCM envelope when the launch session asks for it.
//
// Boost.Asio stays out of this header; the server's internals are in rtsp_server.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "stream/stream.h"

namespace rtsp_stream {

// Everything a player asked for in /launch or /resume and what the host decided about it.
// Made by the host service, shared by pointer, read by the streaming session.
struct launch_session_t {
  std::uint32_t id = 0;
  crypto::aes_t stream_key;
  crypto::aes_t stream_iv;
  std::string ping_payload;
  std::uint32_t connect_data = 0;
  bool host_audio = false;
  std::string unique_id;
  int width = 0;
  int height = 0;
  int fps = 0;
  int gcmap = 0;
  int appid = 0;
  int surround_info = 0;
  std::string surround_params;
  bool continuous_audio = false;
  bool hdr_mode = false;
  bool sops = false;
  std::string client_name;
  // Present when the client asked for encrypted RTSP: keyed with stream_key.
  std::optional<crypto::cipher::gcm_t> rtsp_cipher;
  std::string url_scheme;
  // Encrypted replies sent so far for this launch session (all its connections).
  std::uint32_t rtsp_iv_counter = 0;
  std::string client_cert;
  std::uint32_t permissions = 0;
  bool app_paused = false;
  std::string view_mode;
  std::uint32_t client_caps = 0;
  std::uint32_t host_caps = 0;
  std::uint32_t agreed_caps = 0;
  std::uint8_t stream_goal = 0;
};

// Body of the RTSP server thread: binds, serves, and returns once the process-wide
// "shutdown" event is raised. Raises "shutdown" itself when it cannot bind.
void start();

// The streaming sessions as the host service sees them.
// Hands a launch session to the next RTSP client; false when it could not be taken (the
// caller must then not answer the launch as a success): another launch session is still
// pending, or the desktop app's lease is missing.
bool launch_session_raise(std::shared_ptr<launch_session_t> launch_session);
// Drops the pending launch session when it has this id.
void launch_session_clear(std::uint32_t launch_session_id);
// Number of live streaming sessions (stopping ones are removed first).
int session_count();
// Ends every streaming session; a pending launch session stays.
void terminate_sessions();
// Drops the pending launch session and ends every streaming session; how many it ended.
int terminate_all_sessions();
// Ends the sessions and pending launch of one client certificate (PEM); how many it ended.
int terminate_sessions_by_cert(const std::string& client_cert);
// Gives the sessions and pending launch of one client certificate new permission bits.
void update_permissions_by_cert(const std::string& client_cert, std::uint32_t permissions);
// The same for the app-paused flag.
void update_app_paused_by_cert(const std::string& client_cert, bool paused);
// The stream facts of the first live session of that client.
std::optional<stream::session::stream_info_t> stream_info_by_cert(const std::string& client_cert);

} // namespace rtsp_stream
