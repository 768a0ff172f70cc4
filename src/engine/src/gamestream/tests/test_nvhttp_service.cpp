// The host service over real sockets: curl and openssl s_client against both servers, and a
// GameStream pairing client (pairing_client_support.h) that runs the five /pair steps.
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "core/globals.h"
#include "gamestream/nvhttp.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "gamestream/tests/pairing_client_support.h"
#include "testing/kept_creds.h"

namespace {

using namespace std::chrono_literals;

using pairing_test::aes_ecb;
using pairing_test::cert_signature;
using pairing_test::get;
using pairing_test::hex;
using pairing_test::message_of;
using pairing_test::random_bytes;
using pairing_test::reply_t;
using pairing_test::rsa_sign;
using pairing_test::sha256;
using pairing_test::status_of;
using pairing_test::unhex;
using pairing_test::xml;

struct client_identity_t {
  std::string cert_pem, key_pem, cert_file, key_file;
};

class nvhttp_service : public nvtest::config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    auto host = test::kept_creds("Kestrove Gamestream Host");
    nvtest::write_file(config::nvhttp.cert, host.x509);
    nvtest::write_file(config::nvhttp.pkey, host.pkey);
    host_cert_ = host.x509;
    base_ = nvtest::free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    mail::man = std::make_shared<safe::mail_raw_t>();
    shutdown_ = mail::man->event<bool>(mail::shutdown);
    service_ = std::thread{[] { nvhttp::start(); }};
    // Wait until both servers answer.
    for (int i = 0; i < 200; ++i) {
      if (get(http("/serverinfo")).result == CURLE_OK &&
          get(https("/serverinfo")).result != CURLE_COULDNT_CONNECT) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    shutdown_->raise(true);
    if (service_.joinable()) {
      service_.join();
    }
    // Paired clients live in the process, so that tests run in one program stay apart.
    nvhttp::erase_all_clients();
    config_fixture_t::TearDown();
  }

  std::string http(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(base_) + target;
  }
  std::string https(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(base_ - 5) + target;
  }

  client_identity_t make_client(const std::string& name) {
    auto creds = test::kept_creds(name);
    client_identity_t id{creds.x509, creds.pkey, path(name + ".pem"), path(name + ".key")};
    nvtest::write_file(id.cert_file, id.cert_pem);
    nvtest::write_file(id.key_file, id.key_pem);
    return id;
  }

  std::string wait_for_pending(const std::string& device) {
    for (int i = 0; i < 400; ++i) {
      for (const auto& p : nvhttp::get_pending_pairings()) {
        if (p.name == device) {
          return p.id;
        }
      }
      std::this_thread::sleep_for(25ms);
    }
    return {};
  }

  std::future<reply_t> step1(const std::string& uniqueid, const client_identity_t& id,
                             const std::string& salt_hex, const std::string& device,
                             const std::string& from = {}) {
    return pairing_test::step1(http(""), uniqueid, id.cert_pem, salt_hex, device, from);
  }

  // Stops the service and starts it again with the configuration as it is now.
  void restart_service() {
    shutdown_->raise(true);
    if (service_.joinable()) {
      service_.join();
    }
    mail::man = std::make_shared<safe::mail_raw_t>();
    shutdown_ = mail::man->event<bool>(mail::shutdown);
    service_ = std::thread{[] { nvhttp::start(); }};
    for (int i = 0; i < 200 && get(http("/serverinfo")).result != CURLE_OK; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }

  std::size_t pending_from(const std::string& address) {
    std::size_t n = 0;
    for (const auto& p : nvhttp::get_pending_pairings()) {
      n += p.address == address ? 1 : 0;
    }
    return n;
  }

  // The client's side of a pairing after its step 1 was answered; the paired flag of step 4.
  bool run_steps_2_to_4(const std::string& uniqueid, const client_identity_t& id,
                        const std::string& aes_key, const std::string& server_cert) {
    return pairing_test::steps_2_to_4(http(""), uniqueid, id.cert_pem, id.key_pem, aes_key,
                                      server_cert);
  }

  // Steps 1 to 4 of a pairing, the operator entering `pin` (naming the client `name`) while
  // step 1 waits for it.
  void pair_with_pin(const std::string& uniqueid, const client_identity_t& player,
                     const std::string& device, const std::string& pin, const std::string& name) {
    const auto salt = random_bytes(16);
    auto held = step1(uniqueid, player, hex(salt), device);
    const auto id = wait_for_pending(device);
    ASSERT_EQ(id.size(), 32u);
    auto operator_call =
        std::async(std::launch::async, [&] { return nvhttp::pin(id, pin, name, 0x3DF); });
    auto r1 = held.get();
    ASSERT_EQ(status_of(r1), 200) << r1.body;
    const auto server_cert = unhex(xml(r1).get<std::string>("root.plaincert"));
    EXPECT_TRUE(run_steps_2_to_4(uniqueid, player, sha256(salt + pin).substr(0, 16), server_cert));
    EXPECT_TRUE(operator_call.get());
  }

  std::uint16_t base_ = 0;
  std::string host_cert_;
  std::shared_ptr<safe::event_t<bool>> shutdown_;
  std::thread service_;
};

TEST_F(nvhttp_service, serverinfo_over_http_has_every_element_and_only_content_length) {
  auto reply = get(http("/serverinfo?uniqueid=1"));
  ASSERT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.code, 200);
  auto tree = xml(reply);
  EXPECT_EQ(tree.get<int>("root.<xmlattr>.status_code"), 200);
  EXPECT_EQ(tree.get<std::string>("root.hostname"), "test-host");
  EXPECT_EQ(tree.get<std::string>("root.appversion"), "7.1.431.-1");
  EXPECT_EQ(tree.get<std::string>("root.GfeVersion"), "3.23.0.74");
  EXPECT_EQ(tree.get<std::string>("root.uniqueid").size(), 36u);
  EXPECT_EQ(tree.get<int>("root.HttpsPort"), base_ - 5);
  EXPECT_FALSE(tree.get<std::string>("root.TallowfenCaps").empty());
  EXPECT_EQ(tree.get<int>("root.ExternalPort"), base_);
  EXPECT_EQ(tree.get<std::string>("root.MaxLumaPixelsHEVC"), "0");
  EXPECT_EQ(tree.get<std::string>("root.mac"), "00:00:00:00:00:00");
  EXPECT_EQ(tree.get<std::string>("root.LocalIP"), "127.0.0.1");
  EXPECT_EQ(tree.get<int>("root.ServerCodecModeSupport"), 1);
  EXPECT_EQ(tree.get<int>("root.PairStatus"), 0);
  EXPECT_EQ(tree.get<int>("root.currentgame"), 0);
  EXPECT_EQ(tree.get<std::string>("root.state"), "BRINDLOW_SERVER_FREE");
  EXPECT_FALSE(tree.get_child_optional("root.TallowfenBudgetPath"));
  EXPECT_FALSE(tree.get_child_optional("root.ExternalIP"));
  // Status line, Content-Length and the blank line: nothing else.
  EXPECT_NE(reply.headers.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(reply.headers.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(std::count(reply.headers.begin(), reply.headers.end(), '\n'), 3) << reply.headers;
}

TEST_F(nvhttp_service, unknown_paths_get_404_xml_and_other_methods_no_reply) {
  for (const char* target : {"/nothing", "/serverinfo/", "/applist", "/launch"}) {
    auto reply = get(http(target));
    EXPECT_EQ(reply.code, 200) << target;
    EXPECT_EQ(status_of(reply), 404) << target;
  }
  auto post =
      nvtest::run("curl -s -X POST http://127.0.0.1:" + std::to_string(base_) + "/serverinfo");
  EXPECT_EQ(WEXITSTATUS(post.status), 52) << post.output; // empty reply from server
  auto del = nvtest::run("curl -s -X DELETE http://127.0.0.1:" + std::to_string(base_) + "/x");
  EXPECT_EQ(WEXITSTATUS(del.status), 52) << del.output;
}

TEST_F(nvhttp_service, https_refuses_old_tls_and_clients_without_certificate) {
  const auto client = make_client("old-tls");
  const auto target = "127.0.0.1:" + std::to_string(base_ - 5);
  auto old = nvtest::run("echo | openssl s_client -connect " + target +
                         " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' -cert " + client.cert_file +
                         " -key " + client.key_file);
  EXPECT_EQ(old.output.find("Server certificate"), std::string::npos) << old.output;
  // TLS 1.2 with static RSA key exchange (no forward secrecy) is refused as well.
  for (const char* suite : {"AES128-SHA", "AES256-SHA", "AES128-GCM-SHA256"}) {
    auto rsa = nvtest::run("echo | openssl s_client -connect " + target + " -tls1_2 -cipher " +
                           suite + " -cert " + client.cert_file + " -key " + client.key_file);
    EXPECT_EQ(rsa.output.find("Server certificate"), std::string::npos) << suite << rsa.output;
  }

  auto no_cert = get(https("/serverinfo"));
  EXPECT_NE(no_cert.result, CURLE_OK);
  EXPECT_EQ(no_cert.body.find("<root"), std::string::npos);

  // TLS 1.2 with a certificate completes; the unpaired client is refused in HTTP.
  auto tls12 =
      nvtest::run("printf 'GET /serverinfo HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n' | "
                  "openssl s_client -quiet -connect " +
                  target + " -tls1_2 -cert " + client.cert_file + " -key " + client.key_file);
  EXPECT_NE(tls12.output.find("status_code=\"401\""), std::string::npos) << tls12.output;
}

TEST_F(nvhttp_service, unpaired_certificate_gets_401_reply) {
  const auto client = make_client("stranger");
  auto reply = get(https("/serverinfo?uniqueid=abc"), client.cert_file, client.key_file);
  ASSERT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.code, 200);
  auto tree = xml(reply);
  EXPECT_EQ(tree.get<int>("root.<xmlattr>.status_code"), 401);
  EXPECT_EQ(tree.get<std::string>("root.<xmlattr>.query"), "");
  EXPECT_EQ(tree.get<std::string>("root.<xmlattr>.status_message"),
            "The client is not authorized. Certificate verification failed.");
}

TEST_F(nvhttp_service, pin_pairing_runs_five_steps_end_to_end) {
  const auto client = make_client("player");
  const auto salt = random_bytes(16);
  const std::string pin = "4821";
  auto held = step1("c0ffee", client, hex(salt), "Living-Room");

  const auto id = wait_for_pending("Living-Room");
  ASSERT_EQ(id.size(), 32u);
  auto pending = nvhttp::get_pending_pairings();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].address, "127.0.0.1");

  auto operator_call =
      std::async(std::launch::async, [&] { return nvhttp::pin(id, pin, "Sofa Player", 0x0DF); });
  auto r1 = held.get();
  ASSERT_EQ(status_of(r1), 200) << r1.body;
  const auto server_cert = unhex(xml(r1).get<std::string>("root.plaincert"));
  EXPECT_EQ(server_cert, host_cert_);

  const auto aes_key = sha256(salt + pin).substr(0, 16);
  EXPECT_TRUE(run_steps_2_to_4("c0ffee", client, aes_key, server_cert));
  EXPECT_TRUE(operator_call.get());

  auto step5 = get(https("/pair?uniqueid=c0ffee&devicename=t&updateState=1&phrase=pairchallenge"),
                   client.cert_file, client.key_file);
  EXPECT_EQ(status_of(step5), 200) << step5.body;
  EXPECT_EQ(xml(step5).get<int>("root.paired"), 1);

  auto clients = nvhttp::get_all_clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["name"], "Sofa Player");
  EXPECT_EQ(clients[0]["permissions"], 0x0DF);

  const auto file = nvtest::read_file(config::nvhttp.file_state);
  EXPECT_NE(file.find("\"Sofa Player\""), std::string::npos);
  EXPECT_NE(file.find("\"permissions\": \"223\""), std::string::npos) << file;
  EXPECT_EQ(std::filesystem::status(config::nvhttp.file_state).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Paired: HTTPS server information with the budget fields and PairStatus.
  auto info = get(https("/serverinfo?uniqueid=c0ffee"), client.cert_file, client.key_file);
  auto tree = xml(info);
  EXPECT_EQ(tree.get<int>("root.PairStatus"), 1);
  EXPECT_EQ(tree.get<std::string>("root.TallowfenBudgetPath"), "lan");
  EXPECT_TRUE(tree.get_child_optional("root.TallowfenBudgetBalanced"));
  // A LAN player is not held to the upload: every goal plays the picture asked for.
  for (const char* goal : {"Performance", "Balanced", "Quality"}) {
    EXPECT_EQ(tree.get<std::string>(std::string{"root.TallowfenBudget"} + goal), "1080x60x20000")
        << goal;
  }
  EXPECT_EQ(tree.get<int>("root.TallowfenBudgetMaxKbps"), 0);
  EXPECT_EQ(status_of(get(https("/nothing"), client.cert_file, client.key_file)), 404);

  // Disabled, the same certificate is refused again.
  ASSERT_TRUE(nvhttp::set_client_enabled(clients[0]["uuid"].get<std::string>(), false));
  EXPECT_EQ(status_of(get(https("/serverinfo"), client.cert_file, client.key_file)), 401);
}

TEST_F(nvhttp_service, wrong_pin_pairs_nobody) {
  const auto client = make_client("guesser");
  const auto salt = random_bytes(16);
  auto held = step1("bad", client, hex(salt), "Guesser");
  const auto id = wait_for_pending("Guesser");
  auto operator_call =
      std::async(std::launch::async, [&] { return nvhttp::pin(id, "1111", "G", 0x3DF); });
  auto r1 = held.get();
  const auto server_cert = unhex(xml(r1).get<std::string>("root.plaincert"));
  // The client typed 2222: its key differs from the host's.
  const auto aes_key = sha256(salt + "2222").substr(0, 16);
  // The host's hash no longer matches; the client goes on regardless to see step 4 fail.
  const auto challenge = random_bytes(16);
  auto r2 =
      get(http("/pair?uniqueid=bad&clientchallenge=" + hex(aes_ecb(aes_key, challenge, true))));
  const auto response =
      aes_ecb(aes_key, unhex(xml(r2).get<std::string>("root.challengeresponse")), false);
  const auto secret = random_bytes(16);
  const auto hash = sha256(response.substr(32, 16) + cert_signature(client.cert_pem) + secret);
  auto r3 =
      get(http("/pair?uniqueid=bad&serverchallengeresp=" + hex(aes_ecb(aes_key, hash, true))));
  const auto server_secret = unhex(xml(r3).get<std::string>("root.pairingsecret")).substr(0, 16);
  EXPECT_NE(sha256(challenge + cert_signature(server_cert) + server_secret),
            response.substr(0, 32));
  auto r4 = get(http("/pair?uniqueid=bad&clientpairingsecret=" +
                     hex(secret + rsa_sign(client.key_pem, secret))));
  EXPECT_EQ(status_of(r4), 200);
  EXPECT_EQ(xml(r4).get<int>("root.paired"), 0);
  EXPECT_FALSE(operator_call.get());
  EXPECT_TRUE(nvhttp::get_all_clients().empty());
}

TEST_F(nvhttp_service, pairing_error_replies) {
  const auto client = make_client("errors");
  const auto salt_hex = hex(random_bytes(16));

  EXPECT_EQ(message_of(get(http("/pair?phrase=getservercert"))), "Missing uniqueid parameter");
  EXPECT_EQ(message_of(get(http("/pair?uniqueid=none&clientchallenge=00"))), "Invalid uniqueid");
  EXPECT_EQ(xml(get(http("/pair?uniqueid=x&phrase=pairchallenge"))).get<int>("root.paired"), 1);

  // A second step 1 while the first waits: 409; the first stays.
  auto first = step1("dup", client, salt_hex, "Dup");
  ASSERT_FALSE(wait_for_pending("Dup").empty());
  auto second = step1("dup", client, salt_hex, "Dup").get();
  EXPECT_EQ(status_of(second), 409);
  EXPECT_EQ(message_of(second), "A pairing session with this uniqueid already exists");

  // Cancelled by the operator; cancelling again does nothing.
  const auto dup_id = wait_for_pending("Dup");
  EXPECT_TRUE(nvhttp::cancel_pairing(dup_id));
  auto cancelled = first.get();
  EXPECT_EQ(status_of(cancelled), 400);
  EXPECT_EQ(message_of(cancelled), "Pairing request cancelled by operator");
  EXPECT_FALSE(nvhttp::cancel_pairing(dup_id));

  // Step 2 before the PIN: out of order, the session is gone and the PIN finds nothing.
  auto early = step1("early", client, salt_hex, "Early");
  const auto early_id = wait_for_pending("Early");
  auto out_of_order = get(http("/pair?uniqueid=early&clientchallenge=00112233"));
  EXPECT_EQ(message_of(out_of_order), "Out of order call to clientchallenge");
  EXPECT_FALSE(nvhttp::pin(early_id, "1234", "E", 0x3DF));
  EXPECT_NE(early.get().result, CURLE_OK); // released without a pairing reply

  // A short salt fails when the PIN is entered.
  auto short_salt = step1("salty", client, salt_hex.substr(0, 31), "Salty");
  const auto salty_id = wait_for_pending("Salty");
  EXPECT_FALSE(nvhttp::pin(salty_id, "1234", "S", 0x3DF));
  EXPECT_EQ(message_of(short_salt.get()), "Salt too short");

  // Expiry answers a held request with 408.
  auto late = step1("late", client, salt_hex, "Late");
  ASSERT_FALSE(wait_for_pending("Late").empty());
  nvhttp::expire_pair_sessions(std::chrono::steady_clock::now() + nvhttp::pair_session_lifetime +
                               1s);
  auto expired = late.get();
  EXPECT_EQ(status_of(expired), 408);
  EXPECT_EQ(message_of(expired), "Pairing session expired");
  EXPECT_TRUE(nvhttp::get_pending_pairings().empty());

  // Validators of the operator's input.
  EXPECT_FALSE(nvhttp::pin(std::string(32, 'a'), "12a4", "n", 0));
  EXPECT_FALSE(nvhttp::pin(std::string(32, 'a'), "1234", "", 0));
  EXPECT_TRUE(nvhttp::is_valid_pairing_id(std::string(32, 'A')));
  EXPECT_FALSE(nvhttp::is_valid_pairing_name(std::string(129, 'n')));
}

// The table holds at most 32 sessions: strangers fill their part, the host itself and a
// paired client's address the places kept for them, and then nobody gets one more.
TEST_F(nvhttp_service, at_most_32_pairing_sessions) {
  const auto client = make_client("many");
  const auto salt_hex = hex(random_bytes(16));
  // A paired client talks from 127.0.0.30 and from 127.0.0.31.
  const auto veteran = make_client("veteran");
  nvhttp::add_authorized_client("Veteran", veteran.cert_pem, 0x3DF);
  for (const char* from : {"127.0.0.30", "127.0.0.31"}) {
    ASSERT_EQ(status_of(get(https("/serverinfo"), veteran.cert_file, veteran.key_file, from)), 200);
  }
  std::vector<std::future<reply_t>> held;
  const auto ask = [&](int i, const std::string& from) {
    held.push_back(step1("u" + std::to_string(i), client, salt_hex, "D" + std::to_string(i), from));
  };
  // Each address holds at most its share, so the strangers' part is filled from six of them.
  const auto strangers = nvhttp::max_pair_sessions - nvhttp::reserved_pair_sessions;
  for (std::size_t i = 0; i < strangers; ++i) {
    ask(static_cast<int>(i), "127.0.0." + std::to_string(10 + i / 4));
  }
  for (std::size_t i = 0; i < nvhttp::reserved_pair_sessions; ++i) {
    ask(static_cast<int>(strangers + i), i % 2 ? "127.0.0.1" : "127.0.0.30");
  }
  for (int i = 0; i < 400 && nvhttp::get_pending_pairings().size() < 32; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(nvhttp::get_pending_pairings().size(), 32u);
  // Full: a stranger and the paired client's other address are refused alike.
  for (const char* from : {"127.0.0.40", "127.0.0.31"}) {
    auto refused = step1("u32", client, salt_hex, "D32", from).get();
    EXPECT_EQ(status_of(refused), 503) << from;
    EXPECT_EQ(message_of(refused), "Too many pending pairing sessions") << from;
  }
  for (const auto& p : nvhttp::get_pending_pairings()) {
    nvhttp::cancel_pairing(p.id);
  }
  for (auto& f : held) {
    EXPECT_EQ(status_of(f.get()), 400);
  }
}

// Eight addresses each holding their share of first steps cannot fill the table: the last of
// them are refused as a full table is, and a real pairing from the host itself still runs.
TEST_F(nvhttp_service, strangers_filling_their_shares_leave_room_for_the_host) {
  const auto client = make_client("squatter");
  const auto salt_hex = hex(random_bytes(16));
  std::vector<std::future<reply_t>> crowd;
  // Answers whatever is still waiting however the test ends, so that no request is left held.
  struct cancel_all_t {
    ~cancel_all_t() {
      for (const auto& p : nvhttp::get_pending_pairings()) {
        nvhttp::cancel_pairing(p.id);
      }
    }
  } cancel_all;
  for (int i = 0; i < 32; ++i) {
    crowd.push_back(step1("sq" + std::to_string(i), client, salt_hex, "Sq" + std::to_string(i),
                          "127.0.0." + std::to_string(10 + i / 4)));
  }
  const auto strangers = nvhttp::max_pair_sessions - nvhttp::reserved_pair_sessions;
  std::vector<bool> answered(crowd.size(), false);
  std::size_t refused = 0;
  for (int round = 0; round < 400 && refused < nvhttp::reserved_pair_sessions; ++round) {
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      if (!answered[i] && crowd[i].wait_for(0s) == std::future_status::ready) {
        answered[i] = true;
        const auto reply = crowd[i].get();
        EXPECT_EQ(status_of(reply), 503);
        EXPECT_EQ(message_of(reply), "Too many pending pairing sessions");
        ++refused;
      }
    }
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(refused, nvhttp::reserved_pair_sessions);
  ASSERT_EQ(nvhttp::get_pending_pairings().size(), strangers);

  const auto player = make_client("host-player");
  ASSERT_NO_FATAL_FAILURE(pair_with_pin("host", player, "Host-Player", "2468", "Host"));
  auto step5 = get(https("/pair?uniqueid=host&devicename=t&updateState=1&phrase=pairchallenge"),
                   player.cert_file, player.key_file);
  EXPECT_EQ(xml(step5).get<int>("root.paired", -1), 1) << step5.body;
  EXPECT_EQ(nvhttp::get_all_clients().size(), 1u);

  for (const auto& p : nvhttp::get_pending_pairings()) {
    nvhttp::cancel_pairing(p.id);
  }
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    if (!answered[i]) {
      EXPECT_EQ(status_of(crowd[i].get()), 400); // cancelled by the operator
    }
  }
}

// One address cannot take every pairing slot: its own oldest request makes way for its
// newest, and a client elsewhere still pairs.
TEST_F(nvhttp_service, one_address_holds_a_few_pairings_and_others_still_pair) {
  nvtest::log_capture_t log;
  const auto client = make_client("crowd");
  const auto salt_hex = hex(random_bytes(16));
  std::vector<std::future<reply_t>> crowd;
  for (int i = 0; i < 40; ++i) {
    crowd.push_back(step1("crowd" + std::to_string(i), client, salt_hex,
                          "Crowd" + std::to_string(i), "127.0.0.2"));
  }
  // Replaced requests are answered 503 as their places are taken; the last four wait.
  std::vector<bool> answered(crowd.size(), false);
  std::size_t replaced = 0;
  for (int round = 0; round < 2400 && replaced < 36; ++round) {
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      if (!answered[i] && crowd[i].wait_for(0s) == std::future_status::ready) {
        answered[i] = true;
        EXPECT_EQ(status_of(crowd[i].get()), 503);
        ++replaced;
      }
    }
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(replaced, 36u);
  EXPECT_EQ(pending_from("127.0.0.2"), nvhttp::max_pair_sessions_per_address);
  // Its 36 replacements within seconds cost one log line.
  EXPECT_EQ(log.count("Pairing: [127.0.0.2] holds 4 pending pairings"), 1);

  const auto player = make_client("player");
  ASSERT_NO_FATAL_FAILURE(pair_with_pin("real", player, "Real-Player", "1357", "Real"));
  EXPECT_EQ(nvhttp::get_all_clients().size(), 1u);

  for (const auto& p : nvhttp::get_pending_pairings()) {
    nvhttp::cancel_pairing(p.id);
  }
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    if (!answered[i]) {
      EXPECT_EQ(status_of(crowd[i].get()), 400); // cancelled by the operator
    }
  }
}

// First steps without credentials, whose requesters then close their connections, do not
// keep the table full: each is dropped as its connection goes.
TEST_F(nvhttp_service, first_steps_whose_requesters_left_are_dropped) {
  namespace ip = boost::asio::ip;
  const auto client = make_client("leaver");
  const auto target =
      "/pair?devicename=L&updateState=1&phrase=getservercert&salt=" + hex(random_bytes(16)) +
      "&clientcert=" + hex(client.cert_pem) + "&uniqueid=";
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<ip::tcp::socket>> sockets;
  for (int i = 0; i < 32; ++i) {
    auto s = std::make_unique<ip::tcp::socket>(ioc);
    s->open(ip::tcp::v4());
    s->bind({ip::make_address("127.0.0." + std::to_string(20 + i / 4)), 0});
    s->connect({ip::make_address("127.0.0.1"), base_});
    const auto request =
        "GET " + target + "leaver" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(*s, boost::asio::buffer(request));
    sockets.push_back(std::move(s));
  }
  // Strangers all, they fill the part of the table that is theirs.
  const auto strangers = nvhttp::max_pair_sessions - nvhttp::reserved_pair_sessions;
  for (int i = 0; i < 400 && nvhttp::get_pending_pairings().size() < strangers; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(nvhttp::get_pending_pairings().size(), strangers);
  sockets.clear();
  for (int i = 0; i < 400 && !nvhttp::get_pending_pairings().empty(); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(nvhttp::get_pending_pairings().empty());

  // The table is open again, to strangers too.
  auto next = step1("after", client, hex(random_bytes(16)), "After", "127.0.0.40");
  EXPECT_EQ(wait_for_pending("After").size(), 32u);
  nvhttp::cancel_pairing(wait_for_pending("After"));
  EXPECT_EQ(status_of(next.get()), 400);
}

// The operator's PIN call from the local API answers through a callback: when the client
// finishes, and when the wait for it ends.
TEST_F(nvhttp_service, asynchronous_pin_answers_when_settled) {
  const auto client = make_client("async");
  const auto salt = random_bytes(16);
  auto held = step1("async", client, hex(salt), "Async");
  const auto id = wait_for_pending("Async");
  std::promise<bool> outcome;
  nvhttp::pin_async(id, "2468", "A", 0x3DF, [&](bool paired) { outcome.set_value(paired); });
  auto r1 = held.get();
  ASSERT_EQ(status_of(r1), 200) << r1.body;
  auto settled = outcome.get_future();
  EXPECT_NE(settled.wait_for(0s), std::future_status::ready);
  const auto server_cert = unhex(xml(r1).get<std::string>("root.plaincert"));
  EXPECT_TRUE(run_steps_2_to_4("async", client, sha256(salt + "2468").substr(0, 16), server_cert));
  ASSERT_EQ(settled.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(settled.get());

  // A client that never goes on: the service's sweep ends the wait with false.
  config::stream.ping_timeout = std::chrono::milliseconds{500};
  auto silent = step1("silent", client, hex(salt), "Silent");
  const auto silent_id = wait_for_pending("Silent");
  std::promise<bool> gave_up;
  nvhttp::pin_async(silent_id, "2468", "S", 0x3DF, [&](bool paired) { gave_up.set_value(paired); });
  EXPECT_EQ(status_of(silent.get()), 200);
  auto ended = gave_up.get_future();
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(ended.get());
  EXPECT_EQ(message_of(get(http("/pair?uniqueid=silent&clientchallenge=00"))), "Invalid uniqueid");

  // Input that names no waiting request answers at once.
  std::promise<bool> none;
  nvhttp::pin_async(std::string(32, 'a'), "1234", "N", 0x3DF,
                    [&](bool paired) { none.set_value(paired); });
  EXPECT_FALSE(none.get_future().get());
}

// With -0 the PIN comes from standard input, read on a thread of its own: the host service
// answers other requests meanwhile.
TEST_F(nvhttp_service, console_pin_does_not_hold_the_service) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved_stdin = ::dup(0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  config::brindlow.flags[config::flag::pin_stdin] = true;
  restart_service();

  const auto client = make_client("console");
  const auto salt = random_bytes(16);
  auto held = step1("console", client, hex(salt), "Console");
  ASSERT_FALSE(wait_for_pending("Console").empty());
  // Nobody has typed yet; the service still answers.
  EXPECT_EQ(status_of(get(http("/serverinfo"))), 200);
  EXPECT_NE(held.wait_for(0s), std::future_status::ready);

  ASSERT_EQ(::write(fds[1], "9753\n", 5), 5);
  auto r1 = held.get();
  ASSERT_EQ(status_of(r1), 200) << r1.body;
  const auto server_cert = unhex(xml(r1).get<std::string>("root.plaincert"));
  EXPECT_TRUE(
      run_steps_2_to_4("console", client, sha256(salt + "9753").substr(0, 16), server_cert));
  EXPECT_EQ(nvhttp::get_all_clients().size(), 1u);

  shutdown_->raise(true);
  service_.join();
  ::close(fds[1]);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  restart_service();
}

TEST_F(nvhttp_service, step4_with_short_secret_fails) {
  const auto client = make_client("short");
  const auto salt = random_bytes(16);
  auto held = step1("short", client, hex(salt), "Short");
  const auto id = wait_for_pending("Short");
  auto operator_call =
      std::async(std::launch::async, [&] { return nvhttp::pin(id, "0000", "S", 0x3DF); });
  held.get();
  const auto key = sha256(salt + "0000").substr(0, 16);
  get(http("/pair?uniqueid=short&clientchallenge=" + hex(aes_ecb(key, random_bytes(16), true))));
  get(http("/pair?uniqueid=short&serverchallengeresp=" +
           hex(aes_ecb(key, random_bytes(32), true))));
  auto r4 = get(http("/pair?uniqueid=short&clientpairingsecret=" + hex(random_bytes(16))));
  EXPECT_EQ(message_of(r4), "Client pairing secret too short");
  EXPECT_FALSE(operator_call.get());
}

// Unauthenticated peers cannot hold the plain port: silence and oversized heads are cut.
TEST_F(nvhttp_service, silent_and_oversized_requests_are_cut_off) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context ioc;
  const ip::tcp::endpoint target{ip::make_address("127.0.0.1"), base_};

  ip::tcp::socket silent{ioc};
  silent.connect(target);
  const auto started = std::chrono::steady_clock::now();
  std::array<char, 64> buf;
  boost::system::error_code ec;
  const auto n = silent.read_some(boost::asio::buffer(buf), ec);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ec); // closed by the server
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  ip::tcp::socket big{ioc};
  big.connect(target);
  std::string head =
      "GET /serverinfo HTTP/1.1\r\nX-Fill: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  boost::asio::write(big, boost::asio::buffer(head), ec);
  std::string received;
  std::array<char, 4096> chunk;
  while (true) {
    const auto got = big.read_some(boost::asio::buffer(chunk), ec);
    if (ec)
      break;
    received.append(chunk.data(), got);
  }
  EXPECT_EQ(received.find("<root"), std::string::npos);

  // The server still answers afterwards.
  EXPECT_EQ(status_of(get(http("/serverinfo"))), 200);
}

} // namespace
