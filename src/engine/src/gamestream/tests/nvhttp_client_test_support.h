#pragma once
// The host service running on loopback ports for tests that speak to its HTTPS server as a
// paired client, through the curl program with a client certificate.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <strings.h>
#include <sys/wait.h>

#include "core/globals.h"
#include "gamestream/nvhttp.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "testing/kept_creds.h"

namespace nvtest {

struct client_identity_t {
  std::string name, uuid, cert_pem, cert_file, key_file;
};

struct http_reply_t {
  int code = 0;        // 0: no HTTP reply at all
  int curl_status = 0; // the curl program's exit status
  std::string headers; // the header block of the last reply
  std::string body;
  std::string trace; // curl's standard error (with -v, its connection log)

  // The value of the last reply's header of that name (any letter case), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream in{headers};
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) {
        continue;
      }
      if (strncasecmp(line.data(), name.data(), name.size()) == 0) {
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        found = value;
      }
    }
    return found;
  }
};

class https_service_fixture_t : public config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    auto host = test::kept_creds("Kestrove Gamestream Host");
    write_file(config::nvhttp.cert, host.x509);
    write_file(config::nvhttp.pkey, host.pkey);
    base_ = free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    mail::man = std::make_shared<safe::mail_raw_t>();
    shutdown_ = mail::man->event<bool>(mail::shutdown);
    service_ = std::thread{[] { nvhttp::start(); }};
    for (int i = 0; i < 400; ++i) {
      if (curl(http_url("/serverinfo")).code == 200) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{25});
    }
  }

  void TearDown() override {
    shutdown_->raise(true);
    service_.join();
    nvhttp::erase_all_clients();
    nvhttp::verified_connections_for_tests_clear();
    config_fixture_t::TearDown();
  }

  std::string http_url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(base_) + target;
  }
  std::string https_url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(base_ - 5) + target;
  }

  // A client certificate, paired with every permission unless told otherwise.
  client_identity_t make_client(const std::string& name, bool paired = true) {
    auto creds = test::kept_creds(name);
    client_identity_t id{name, {}, creds.x509, path(name + ".pem"), path(name + ".key")};
    write_file(id.cert_file, id.cert_pem);
    write_file(id.key_file, creds.pkey);
    if (paired) {
      id.uuid = nvhttp::add_authorized_client(name, creds.x509, nvhttp::client_perm::all);
    }
    return id;
  }

  // One curl run; args are appended as they are (quote them for the shell).
  http_reply_t curl(const std::string& url, const std::string& args = {},
                    const client_identity_t* client = nullptr) {
    const auto header_file = path("reply-headers.txt");
    const auto body_file = path("reply-body.bin");
    const auto trace_file = path("reply-trace.txt");
    std::remove(header_file.c_str());
    std::remove(body_file.c_str());
    std::string command = "( curl -s -k --max-time 60 -D '" + header_file + "' -o '" + body_file +
                          "' -w '%{http_code}' ";
    if (client) {
      command += "--cert '" + client->cert_file + "' --key '" + client->key_file + "' ";
    }
    command += args + " '" + url + "' 2>'" + trace_file + "' )";
    auto result = run(command);
    http_reply_t reply;
    reply.curl_status = WEXITSTATUS(result.status);
    reply.code = std::atoi(result.output.c_str());
    reply.body = read_file(body_file);
    reply.trace = read_file(trace_file);
    // With redirects or several URLs the file holds every header block: keep the last.
    auto all = read_file(header_file);
    auto last = all.rfind("HTTP/");
    reply.headers = last == std::string::npos ? all : all.substr(last);
    return reply;
  }

  std::uint16_t base_ = 0;
  std::shared_ptr<safe::event_t<bool>> shutdown_;
  std::thread service_;
};

} // namespace nvtest
