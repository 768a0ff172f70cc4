#pragma once
// Shared by the host service's own source files only: module state, the common XML reply
// form and the request log. Boost.PropertyTree is confined to these files.

#include <map>
#include <string>
#include <thread>

#include <boost/property_tree/ptree.hpp>

#include "net/http_server.h"
#include "gamestream/nvhttp.h"

namespace nvhttp {

namespace pt = boost::property_tree;

// The host's own certificate and private key texts (set by setup()).
struct conf_intern_t {
  std::string servercert;
  std::string pkey;
};
extern conf_intern_t conf_intern;

// Verified peers by endpoint; under client_auth_mutex().
extern std::map<http_server::endpoint_t, verified_connection_t> verified_connections;

// The common reply: the tree as XML (each text and attribute value with the characters XML
// 1.0 forbids replaced, see xml_chars), HTTP 200, only Content-Length, then close.
void respond(const http_server::response_ptr& response, const pt::ptree& tree);
std::string xml_text(const pt::ptree& tree);

void print_req(const http_server::request_t& request);
void not_found(http_server::response_ptr response, http_server::request_ptr request);

// Route handlers.
void serverinfo(http_server::response_ptr response, http_server::request_ptr request);
void pair(http_server::response_ptr response, http_server::request_ptr request);
// /launch and /resume share the host-audio flag, which lives as long as start() runs.
void launch(bool& host_audio, http_server::response_ptr response, http_server::request_ptr request);
void resume(bool& host_audio, http_server::response_ptr response, http_server::request_ptr request);
void cancel(http_server::response_ptr response, http_server::request_ptr request);

// The XML of /serverinfo for the given caller.
pt::ptree serverinfo_tree(bool is_https, bool session_client, int pair_status,
                          const std::string& local_address, const std::string& remote_address);

// The refusal of /launch, /resume or /cancel under key ("root.gamesession", "root.resume",
// "root.cancel"): put into a tree, or written as the whole reply.
struct stream_authorization_t;
void put_stream_denial(pt::ptree& tree, const stream_authorization_t& auth, const std::string& key);
void write_stream_denial(const http_server::response_ptr& response,
                         const stream_authorization_t& auth, const std::string& key);

// The app list and covers (HTTPS only). The list: every configured app, or only those named
// exactly "Desktop". A session client may fetch only the Desktop app's cover, by its id text.
void applist(http_server::response_ptr response, http_server::request_ptr request);
void appasset(http_server::response_ptr response, http_server::request_ptr request);
pt::ptree applist_tree(bool desktop_only);
bool app_asset_allowed(const std::string& app_id, bool session_client);

// The player clip routes (HTTPS only). The requester is "player:" + the certificate digest of
// the enabled paired client on that connection, else "". Clip replies keep the connection.
std::string clip_requester(const http_server::endpoint_t& peer);
void write_clip_json(const http_server::response_ptr& response, unsigned status,
                     const nlohmann::json& value);
void write_clip_error(const http_server::response_ptr& response, int kind,
                      const std::string& message);
void player_clip_mp4(http_server::response_ptr response, http_server::request_ptr request);
void player_clip_trim(http_server::response_ptr response, http_server::request_ptr request);
void player_clip_delete(http_server::response_ptr response, http_server::request_ptr request);

// Pairing: the first step of uniqueid under pairing_id, still waiting for its PIN, whose
// requester went away; and the PIN typed on the console for it. Both do nothing once the
// session has moved on.
void drop_abandoned_pairing(const std::string& uniqueid, const std::string& pairing_id);
void answer_console_pin(const std::string& uniqueid, const std::string& pairing_id,
                        const std::string& pin);
// The console PIN (flag -0): requests wait in turn for a line on standard input, read by
// the reader thread while the service runs.
void queue_console_pin(const std::string& uniqueid, const std::string& pairing_id);
std::jthread start_console_pin_reader();

// The certificate check installed on the HTTPS server and its refusal reply.
int verify_hook(ssl_st* ssl, const http_server::endpoint_t& peer);
void unverified(http_server::response_ptr response, http_server::request_ptr request);

} // namespace nvhttp
