#pragma once
// Shared by the host service's own source files only: module state, the common XML reply
// form and the request log. Boost.PropertyTree is confined to these files.

#include <map>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "http_server.h"
#include "nvhttp.h"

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

// The common reply: the tree as XML, HTTP 200, only Content-Length, then close.
void respond(const http_server::response_ptr& response, const pt::ptree& tree);
std::string xml_text(const pt::ptree& tree);

void print_req(const http_server::request_t& request);
void not_found(http_server::response_ptr response, http_server::request_ptr request);

// Route handlers.
void serverinfo(http_server::response_ptr response, http_server::request_ptr request);
void pair(http_server::response_ptr response, http_server::request_ptr request);

// The XML of /serverinfo for the given caller.
pt::ptree serverinfo_tree(bool is_https, bool session_client, int pair_status,
                          const std::string& local_address, const std::string& remote_address);

// The certificate check installed on the HTTPS server and its refusal reply.
int verify_hook(ssl_st* ssl, const http_server::endpoint_t& peer);
void unverified(http_server::response_ptr response, http_server::request_ptr request);

} // namespace nvhttp
