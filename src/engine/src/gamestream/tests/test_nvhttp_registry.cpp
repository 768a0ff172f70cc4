// The paired-client registry, its state file, client certificate checks and uuids.
#include <random>

#include <nlohmann/json.hpp>

#include "net/http_server.h"
#include "gamestream/nvhttp.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "core/uuid.h"
#include "testing/kept_creds.h"

namespace {

using namespace std::chrono_literals;

class nvhttp_registry : public nvtest::config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    a_ = test::kept_creds("client-a").x509;
    b_ = test::kept_creds("client-b").x509;
  }
  void TearDown() override {
    {
      std::lock_guard lg{nvhttp::client_auth_mutex()};
      nvhttp::client_root.named_devices.clear();
      nvhttp::cert_chain.clear();
    }
    nvhttp::verified_connections_for_tests_clear();
    config_fixture_t::TearDown();
  }

  std::string record(const std::string& cert, const std::string& extra) {
    return R"({"name":"n","cert":)" + nlohmann::json(cert).dump() + R"(,"uuid":"U1")" + extra + "}";
  }
  std::uint32_t loaded_bits(const std::string& root_members, const std::string& extra) {
    nvtest::write_file(config::nvhttp.file_state, R"({"root":{"uniqueid":"HOST")" + root_members +
                                                      R"(,"named_devices":[)" + record(a_, extra) +
                                                      "]}}");
    nvhttp::load_state();
    std::lock_guard lg{nvhttp::client_auth_mutex()};
    return nvhttp::client_root.named_devices.at(0).permissions;
  }

  std::string a_, b_;
};

TEST(uuid, text_form_and_masks) {
  uuid_util::uuid_t id;
  for (int i = 0; i < 16; ++i)
    id.b8[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(id.string(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
  std::minstd_rand gen{7};
  for (int i = 0; i < 200; ++i) {
    const auto a = uuid_util::uuid_t::generate(gen);
    const auto b = uuid_util::uuid_t::generate();
    for (const auto& u : {a, b}) {
      EXPECT_EQ(u.b8[7] & 0xD0, 0);
      EXPECT_EQ(u.b8[9] & 0x60, 0);
    }
  }
  EXPECT_NE(uuid_util::uuid_t::generate(), uuid_util::uuid_t::generate());
}

TEST(client_permissions, normalization_and_json_parsing) {
  EXPECT_EQ(nvhttp::normalize_permissions(0x1FF), 0xFFu);
  EXPECT_EQ(nvhttp::normalize_permissions(0x3FF), 0x3FFu);
  EXPECT_EQ(nvhttp::normalize_permissions(0xFFFFFFFF), 0x3FFu);
  EXPECT_EQ(nvhttp::parse_client_permissions(nlohmann::json(1023)), 1023u);
  EXPECT_EQ(nvhttp::parse_client_permissions(nlohmann::json(4294967295ULL)), 0x3FFu);
  for (const auto& bad : {nlohmann::json(-1), nlohmann::json(4294967296ULL), nlohmann::json(1.5),
                          nlohmann::json("3"), nlohmann::json(true), nlohmann::json(nullptr)}) {
    EXPECT_FALSE(nvhttp::parse_client_permissions(bad)) << bad.dump();
  }
}

TEST_F(nvhttp_registry, stored_permissions_load_normalized_with_defaults) {
  struct case_t {
    std::string root_members, extra;
    std::uint32_t bits;
  } cases[] = {
      {R"(,"permission_bits":"1023")", R"(,"permissions":"1023")", 1023},
      {R"(,"permission_bits":"1023")", R"(,"permissions":"511")", 0xFF},
      {R"(,"permission_bits":"1023")", R"(,"permissions":"-5")", 0},
      {R"(,"permission_bits":"1023")", R"(,"permissions":"4294967296")", 0},
      {R"(,"permission_bits":"1023")", R"(,"permissions":"abc")", 0},
      {R"(,"permission_bits":"1023")", "", 0xDF},
      {R"(,"permission_bits":"1023")", R"(,"permissions":991)", 991},
      {"", R"(,"permissions":"3")", 0xC3},
      {"", R"(,"permissions":"4")", 4},
      {R"(,"permission_bits":"1023")", R"(,"permissions":"3")", 3},
  };
  nvtest::log_capture_t log;
  for (const auto& c : cases) {
    EXPECT_EQ(loaded_bits(c.root_members, c.extra), c.bits) << c.root_members << c.extra;
  }
  EXPECT_TRUE(log.contains("Invalid persisted client permissions; granting none"));
}

TEST_F(nvhttp_registry, enabled_flag_and_older_devices_form) {
  nvtest::write_file(config::nvhttp.file_state,
                     R"({"root":{"uniqueid":"HOST","devices":[{"uniqueid":"x","certs":[)" +
                         nlohmann::json(a_).dump() + "," + nlohmann::json(b_).dump() +
                         R"(]}],"named_devices":[)" + record(a_, R"(,"enabled":"false")") + "," +
                         record(b_, R"(,"enabled":"no")") + "]}}");
  nvhttp::load_state();
  EXPECT_EQ(http::unique_id, "HOST");
  std::lock_guard lg{nvhttp::client_auth_mutex()};
  const auto& list = nvhttp::client_root.named_devices;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].name.empty());
  EXPECT_EQ(list[0].permissions, 0x3DFu);
  EXPECT_NE(list[0].uuid, list[1].uuid);
  EXPECT_EQ(list[0].uuid.size(), 36u);
  EXPECT_FALSE(list[2].enabled);
  EXPECT_TRUE(list[3].enabled);
}

TEST_F(nvhttp_registry, missing_or_broken_file) {
  nvtest::log_capture_t log;
  http::unique_id.clear();
  nvhttp::load_state();
  EXPECT_TRUE(log.contains("doesn't exist"));
  EXPECT_EQ(http::unique_id.size(), 36u);
  EXPECT_FALSE(std::filesystem::exists(config::nvhttp.file_state));

  // A file that cannot be read is never overwritten; the change stays in memory.
  nvtest::write_file(config::nvhttp.file_state, "{not json");
  const auto before = http::unique_id;
  nvhttp::load_state();
  EXPECT_EQ(http::unique_id, before);
  EXPECT_FALSE(nvhttp::add_authorized_client("c", a_, 0x3DF).empty());
  EXPECT_EQ(nvtest::read_file(config::nvhttp.file_state), "{not json");
  EXPECT_TRUE(log.contains("Couldn't read " + config::nvhttp.file_state));
}

TEST_F(nvhttp_registry, save_keeps_credentials_writes_owner_only_and_round_trips) {
  nvtest::write_file(
      config::nvhttp.file_state,
      R"({"username":"alice","salt":"S","password":"H","root":{"uniqueid":"HOST"}})");
  nvhttp::load_state();
  {
    std::lock_guard lg{nvhttp::client_auth_mutex()};
    nvhttp::save_state();
  }
  auto text = nvtest::read_file(config::nvhttp.file_state);
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["username"], "alice");
  EXPECT_EQ(json["password"], "H");
  EXPECT_EQ(json["root"]["named_devices"], "");
  EXPECT_EQ(json["root"]["permission_bits"], "1023");
  EXPECT_EQ(std::filesystem::status(config::nvhttp.file_state).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(config::nvhttp.file_state + ".part"));

  const auto uuid = nvhttp::pair_cloud_client("p", a_, 0x3DF, "cloud-7");
  ASSERT_FALSE(uuid.empty());
  json = nlohmann::json::parse(nvtest::read_file(config::nvhttp.file_state));
  EXPECT_EQ(json["root"]["named_devices"][0]["cloud_id"], "cloud-7");
  EXPECT_EQ(json["root"]["named_devices"][0]["enabled"], "true");
  EXPECT_EQ(json["username"], "alice");

  {
    std::lock_guard lg{nvhttp::client_auth_mutex()};
    nvhttp::client_root.named_devices.clear();
  }
  nvhttp::load_state();
  EXPECT_EQ(nvhttp::get_cert_by_uuid(uuid), nvhttp::canonical_certificate_pem(a_));
  EXPECT_EQ(nvhttp::get_cloud_id_by_cert(nvhttp::get_cert_by_uuid(uuid)), "cloud-7");

  // Fresh state: nothing is written.
  config::brindlow.flags.set(config::flag::fresh_state);
  const auto saved = nvtest::read_file(config::nvhttp.file_state);
  nvhttp::add_authorized_client("other", b_, 0x3DF);
  EXPECT_EQ(nvtest::read_file(config::nvhttp.file_state), saved);
}

TEST_F(nvhttp_registry, changes_reach_live_streams) {
  nvtest::log_capture_t log;
  const auto uuid = nvhttp::add_authorized_client("a", a_, 0x0FF);
  ASSERT_FALSE(uuid.empty());
  nvhttp::set_client_enabled(uuid, false);

  // Pairing the same certificate again keeps only the bits it had.
  log.clear();
  const auto again = nvhttp::add_authorized_client("a2", a_, 0x3DF);
  EXPECT_NE(again, uuid);
  auto clients = nvhttp::get_all_clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["permissions"], 0x0DF);
  EXPECT_EQ(clients[0]["enabled"], true);
  EXPECT_TRUE(clients[0]["cloud_id"].is_null());
  EXPECT_TRUE(log.contains("update_permissions_by_cert 223"));

  log.clear();
  EXPECT_EQ(nvhttp::update_client(again, true, 0x0DF), std::make_pair(true, 0u));
  EXPECT_FALSE(log.contains("rtsp_stream: placeholder"));
  EXPECT_TRUE(nvhttp::update_client(again, std::nullopt, 0x0DC).first); // no launch, no join
  EXPECT_TRUE(log.contains("terminate_sessions_by_cert"));

  log.clear();
  EXPECT_EQ(nvhttp::unpair_client("nope"), std::make_pair(false, 0u));
  EXPECT_TRUE(std::filesystem::exists(config::nvhttp.file_state));
  EXPECT_TRUE(nvhttp::unpair_client(again).first);
  EXPECT_TRUE(log.contains("terminate_sessions_by_cert"));
  EXPECT_TRUE(nvhttp::get_all_clients().empty());
  EXPECT_TRUE(nvhttp::add_authorized_client("x", "not a cert", 1).empty());
}

TEST_F(nvhttp_registry, verification_checks_records_and_ages_peers) {
  auto a = crypto::x509(a_);
  const http_server::endpoint_t p1{"127.0.0.1", 1000}, p2{"127.0.0.1", 1001};
  nvtest::log_capture_t log;
  EXPECT_EQ(nvhttp::verify_client_connection(a.get(), p1), 0);
  EXPECT_TRUE(log.contains("SSL Verification error :: Client certificate identity is not paired"));

  const auto uuid = nvhttp::add_authorized_client("a", a_, 0x3DF);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nvhttp::verify_client_connection(a.get(), p1, t0), 1);
  EXPECT_EQ(nvhttp::verified_cert_of(p1), nvhttp::canonical_certificate_pem(a_));
  EXPECT_FALSE(nvhttp::session_client_connection(p1));

  EXPECT_EQ(nvhttp::verify_client_connection(a.get(), p2, t0 + 299s), 1);
  EXPECT_FALSE(nvhttp::verified_cert_of(p1).empty());
  EXPECT_EQ(nvhttp::verify_client_connection(a.get(), p2, t0 + 301s), 1);
  EXPECT_TRUE(nvhttp::verified_cert_of(p1).empty());

  // Disabled: refused, and the peer's old entry is gone.
  nvhttp::set_client_enabled(uuid, false);
  EXPECT_EQ(nvhttp::verify_client_connection(a.get(), p2, t0 + 302s), 0);
  EXPECT_TRUE(nvhttp::verified_cert_of(p2).empty());

  // Two enabled records with one certificate: not enabled.
  nvhttp::set_client_enabled(uuid, true);
  {
    std::lock_guard lg{nvhttp::client_auth_mutex()};
    auto copy = nvhttp::client_root.named_devices.at(0);
    copy.uuid = "other";
    nvhttp::client_root.named_devices.push_back(copy);
    nvhttp::rebuild_client_cert_chain();
    EXPECT_EQ(nvhttp::verify_client_certificate(a.get()),
              "Client certificate identity is not enabled");
  }
  EXPECT_TRUE(nvhttp::canonical_certificate_pem("junk").empty());
}

TEST(nvhttp_codecs, mask_and_encoder_json) {
  EXPECT_EQ(nvhttp::get_codec_mode_flags(), 1u);
  const auto json = nvhttp::encoder_json(0x10101, true);
  EXPECT_EQ(json["codecs"], nlohmann::json({"h264", "hevc", "av1"}));
  EXPECT_EQ(json["hdr"], false);
  EXPECT_TRUE(nvhttp::encoder_json(0x201, std::nullopt)["hdr"].is_null());
  EXPECT_EQ(nvhttp::encoder_json(0x201, true)["bit10"]["hevc"], true);
}

} // namespace
