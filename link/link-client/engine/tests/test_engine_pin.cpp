#include "pinned_tls.h"
#include "engine_fixture.h"

#include <fstream>
#include <sstream>

namespace link_client::engine::test {
namespace {

using link_proto::mux::reset_code_e;

std::string read_text(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class engine_pin_test : public engine_fixture_t {};

TEST_F(engine_pin_test, the_pin_is_the_digest_of_the_first_certificate)
{
  const auto expected = openssl_fingerprint(certificate.cert);
  const auto plain = pin_from_certificate_file(certificate.cert);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(pin_hex(plain.pin()), expected);

  const auto other = make_certificate(dir, "other");
  const auto key_first = dir / "key-first.pem";
  write_text(key_first, read_text(certificate.key) + read_text(certificate.cert) + read_text(other.cert));
  const auto with_key = pin_from_certificate_file(key_first);
  ASSERT_TRUE(with_key.ok()) << with_key.error();
  EXPECT_EQ(pin_hex(with_key.pin()), expected);
}

TEST_F(engine_pin_test, files_without_a_certificate)
{
  const auto key_only = dir / "key-only.pem";
  std::filesystem::copy_file(certificate.key, key_only);
  const auto empty = dir / "empty.pem";
  write_text(empty, "");
  const auto garbage = dir / "garbage.pem";
  write_text(garbage, "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  for (const auto& path : {key_only, empty, garbage}) {
    const auto pin = pin_from_certificate_file(path);
    ASSERT_FALSE(pin.ok()) << path;
    EXPECT_EQ(pin.error(), "no certificate in " + path.string());
  }
  const auto missing = pin_from_certificate_file(dir / "missing.pem");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(engine_pin_test, a_key_only_file_fails_every_stream)
{
  std::filesystem::remove(pinned_file());
  std::filesystem::copy_file(certificate.key, pinned_file());
  const auto id = peer->open("GET", "/", {});
  EXPECT_EQ(peer->wait_done(id).reset, reset_code_e::upstream);
  const auto warned = peer->logs().with_message("cannot reach the engine viewer at 127.0.0.1:" +
                                                std::to_string(server->port()));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields.at("error"), "no certificate in " + pinned_file().string());
  EXPECT_EQ(server->connections(), 0u);
}

TEST_F(engine_pin_test, a_server_with_another_certificate_is_not_reached)
{
  server->use_certificate(make_certificate(dir, "impostor"));
  const auto id = peer->open("GET", "/", {});
  const auto answer = peer->wait_done(id);
  EXPECT_EQ(answer.reset, reset_code_e::upstream);
  EXPECT_FALSE(answer.head);
  const auto warned = peer->logs().with_message("cannot reach the engine viewer at 127.0.0.1:" +
                                                std::to_string(server->port()));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "link_client::engine");
  EXPECT_EQ(warned[0].level, link_proto::log_level_e::warn);
  EXPECT_FALSE(warned[0].fields.at("error").empty());
  EXPECT_TRUE(server->received().empty());
}

TEST_F(engine_pin_test, a_replaced_certificate_is_pinned_at_the_next_stream)
{
  const auto first = peer->open("GET", "/before", {});
  EXPECT_TRUE(peer->wait_done(first).ended);

  const auto replacement = make_certificate(dir, "replacement");
  server->use_certificate(replacement);
  // The old pin no longer matches what the engine presents.
  const auto stale = peer->open("GET", "/stale", {});
  EXPECT_EQ(peer->wait_done(stale).reset, reset_code_e::upstream);

  const auto stamp = std::filesystem::last_write_time(pinned_file());
  write_text(pinned_file(), read_text(replacement.cert));
  std::filesystem::last_write_time(pinned_file(), stamp + std::chrono::seconds(1));
  const auto after = peer->open("GET", "/after", {});
  const auto answer = peer->wait_done(after);
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.header("x-echo-target"), "/after");

  // And the old certificate is refused from now on.
  server->use_certificate(certificate);
  const auto old = peer->open("GET", "/old", {});
  EXPECT_EQ(peer->wait_done(old).reset, reset_code_e::upstream);
}

TEST_F(engine_pin_test, the_same_certificate_rewritten_keeps_its_settings)
{
  const auto before = target->tls_for_next_connection();
  ASSERT_EQ(before.index(), 0u);
  const auto again = target->tls_for_next_connection();
  ASSERT_EQ(again.index(), 0u);
  EXPECT_EQ(std::get<0>(before), std::get<0>(again));

  // A later modification time, whatever the file system's timestamp step.
  const auto stamp = std::filesystem::last_write_time(pinned_file());
  write_text(pinned_file(), read_text(certificate.cert));
  std::filesystem::last_write_time(pinned_file(), stamp + std::chrono::seconds(1));
  const auto rewritten = target->tls_for_next_connection();
  ASSERT_EQ(rewritten.index(), 0u);
  EXPECT_EQ(std::get<0>(rewritten), std::get<0>(before));

  write_text(pinned_file(), read_text(make_certificate(dir, "new").cert));
  std::filesystem::last_write_time(pinned_file(), stamp + std::chrono::seconds(2));
  const auto changed = target->tls_for_next_connection();
  ASSERT_EQ(changed.index(), 0u);
  EXPECT_NE(std::get<0>(changed), std::get<0>(before));
}

TEST_F(engine_pin_test, the_start_announces_the_pin)
{
  log_capture_t logs;
  announce_engine_pin(*target, logs.sink());
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "tallowfen_link_client");
  EXPECT_EQ(records[0].level, link_proto::log_level_e::info);
  EXPECT_EQ(records[0].message, "engine certificate pinned");
  EXPECT_EQ(records[0].fields.at("engine"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(records[0].fields.at("cert_sha256"), openssl_fingerprint(certificate.cert));
}

TEST_F(engine_pin_test, a_certificate_missing_at_start_warns_and_works_once_written)
{
  std::filesystem::remove(pinned_file());
  log_capture_t logs;
  announce_engine_pin(*target, logs.sink());
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "tallowfen_link_client");
  EXPECT_EQ(records[0].level, link_proto::log_level_e::warn);
  EXPECT_EQ(records[0].message,
            "engine certificate not readable yet (No such file or directory); requests fail until it is");

  const auto early = peer->open("GET", "/early", {});
  EXPECT_EQ(peer->wait_done(early).reset, reset_code_e::upstream);
  EXPECT_EQ(server->connections(), 0u);

  std::filesystem::copy_file(certificate.cert, pinned_file());
  const auto later = peer->open("GET", "/later", {});
  const auto answer = peer->wait_done(later);
  EXPECT_TRUE(answer.ended);
  EXPECT_EQ(answer.header("x-echo-target"), "/later");
}

TEST(engine_target, an_ipv6_address_prints_without_brackets)
{
  const engine_target_t target(boost::asio::ip::make_address("::1"), 47991, "/nowhere");
  EXPECT_EQ(target.endpoint_text(), "::1:47991");
}

} // namespace
} // namespace link_client::engine::test
