// The engine's local API server hosted in the test process on free loopback ports with a
// private home: guests are in, the desktop app's lease is held over the real WebSocket by a
// separate process, and that process is killed. Every guest must then be recorded as ended
// because the host stopped hosting.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "config/config.h"
#include "core/crypto.h"
#include "core/globals.h"
#include "eventually.h"
#include "guest/guest_session.h"
#include "localapi/confighttp.h"
#include "app_lease/app_lease.h"
#include "app_lease/app_token.h"
#include "testing/kept_creds.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

using guest_session::end_reason_e;

// The local API as the engine runs it, on its own thread until the test asks it to shut down.
struct local_api_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::jthread thread;

  local_api_t() {
    ::setenv("HOME", home.path().c_str(), 1);
    mail::man = std::make_shared<safe::mail_raw_t>();
    const auto creds = test::kept_creds("Tallowfen test host");
    config::nvhttp.cert = (home.path() / "cert.pem").string();
    config::nvhttp.pkey = (home.path() / "pkey.pem").string();
    test::write_text(config::nvhttp.cert, creds.x509);
    test::write_text(config::nvhttp.pkey, creds.pkey);
    config::brindlow.port = base;
    config::brindlow.bind_address = "127.0.0.1";
    thread = std::jthread{[] { confighttp::start(); }};
  }
  ~local_api_t() {
    mail::man->event<bool>(mail::shutdown)->raise(true);
    thread = {};
  }
  int port() const { return base + 1; }
};

TEST(guest_lease_e2e, a_killed_lease_holder_ends_every_guest_as_not_hosting) {
  local_api_t api;
  const auto token_file = app_auth::token_path();
  ASSERT_TRUE(tf::testsupport::eventually([&] { return fs::exists(token_file); }, 60s))
      << "the local API did not make its app token";

  auto& guests = guest_session::registry();
  guests.clear(end_reason_e::ended);
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::vector<std::string> ids;
  for (const bool approval : {false, true, false}) {
    auto added =
        guests.add("Guest " + std::to_string(ids.size()), "inv-1", "Friday", "192.0.2.7",
                   guest_session::preset(guest_session::role_e::controller), approval, 8, 32, now);
    ASSERT_TRUE(std::holds_alternative<guest_session::guest_t>(added));
    ids.push_back(std::get<guest_session::guest_t>(added).id);
  }

  test::child_process_t holder{
      "/usr/bin/python3",
      {std::string{TF_SOURCE_DIR} + "/src/testsupport/engine_host/lease_holder.py",
       std::to_string(api.port()), token_file.string()},
      {},
      api.home.path() / "lease_holder.out"};
  ASSERT_TRUE(holder.wait_for_output("lease HTTP/1.1 101", 60s)) << holder.output();
  ASSERT_TRUE(tf::testsupport::eventually([] { return app_lease::present(); }, 20s));
  EXPECT_EQ(guests.list().size(), 3u) << "holding the lease ends nobody";

  holder.signal(SIGKILL);
  holder.wait(20s);
  ASSERT_TRUE(tf::testsupport::eventually([&] { return guests.list().empty(); }, 30s))
      << guests.list().size() << " guests left after the app went away";
  for (const auto& id : ids) {
    EXPECT_EQ(guests.end_reason(id), end_reason_e::not_hosting) << id;
  }
  EXPECT_FALSE(app_lease::present());
}

// The engine's own shutdown leaves guests to the viewer server, which ends them as it stops.
TEST(guest_lease_e2e, only_a_lease_end_other_than_shutdown_ends_guests) {
  auto& guests = guest_session::registry();
  guests.clear(end_reason_e::ended);
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto added = guests.add("Ann", "inv-1", "", "192.0.2.7", {}, false, 8, 32, now);
  ASSERT_TRUE(std::holds_alternative<guest_session::guest_t>(added));
  const auto id = std::get<guest_session::guest_t>(added).id;
  app_lease::end_streaming(app_lease::end_reason_e::shutdown);
  EXPECT_EQ(guests.list().size(), 1u);
  app_lease::end_streaming(app_lease::end_reason_e::timed_out);
  EXPECT_TRUE(guests.list().empty());
  EXPECT_EQ(guests.end_reason(id), end_reason_e::not_hosting);
}

} // namespace
