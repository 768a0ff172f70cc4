// The cloud's signed tickets against tickets signed the way the cloud signs them: openssl with
// an Ed25519 key made for this run, payloads through basenc. Every refusal in the order the
// checks come, the fields of each kind, and the guard that spends a guest ticket once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <child_process.h>
#include <fake_cloud.h>
#include <nlohmann/json.hpp>

#include "guest/cloud_ticket.h"
#include "testing/log_capture.h"

using namespace std::literals;
using nlohmann::json;

namespace {

constexpr std::int64_t now_s = 1'900'000'000;
const auto now = std::chrono::system_clock::time_point{std::chrono::seconds{now_s}};
constexpr auto computer = "h-1";

class CloudTicket : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    cloud_ = new test::fake_cloud_t;
    stranger_ = new test::fake_cloud_t;
  }
  static void TearDownTestSuite() {
    delete cloud_;
    delete stranger_;
  }

  static json guest_payload() {
    return {{"v", 1},
            {"computer", computer},
            {"guest", {{"id", "g-5521"}, {"name", "Tamsin"}}},
            {"iat", now_s - 10},
            {"exp", now_s + 300},
            {"jti", "jti-0001"}};
  }
  static json with(json payload, const json& changes) {
    payload.merge_patch(changes);
    return payload;
  }
  static std::string guest(const json& payload) {
    return cloud_->ticket(test::guest_ticket_prefix, payload);
  }
  // The verdict on a guest ticket: the error text, or "ok".
  static std::string guest_error(const std::string& ticket, const std::string& key,
                                 const std::string& host = computer) {
    const auto result = cloud_ticket::verify(ticket, key, host, now);
    const auto* error = std::get_if<std::string>(&result);
    return error ? *error : "ok";
  }
  static cloud_ticket::ticket_t accepted(const json& payload) {
    auto result = cloud_ticket::verify(guest(payload), cloud_->public_key(), computer, now);
    if (auto* error = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *error << " for " << payload.dump();
      return {};
    }
    return std::get<cloud_ticket::ticket_t>(result);
  }

  static test::fake_cloud_t* cloud_;
  static test::fake_cloud_t* stranger_;
};

test::fake_cloud_t* CloudTicket::cloud_ = nullptr;
test::fake_cloud_t* CloudTicket::stranger_ = nullptr;

TEST_F(CloudTicket, GuestTicketRefusalsComeInTheirOrder) {
  const auto key = cloud_->public_key();
  const auto good = guest(guest_payload());
  ASSERT_EQ(guest_error(good, key), "ok");

  // Lengths: a well-signed ticket of 4096 characters passes, one character more is no ticket
  // before anything else is looked at. (Unpadded base64url never has a length of 1 modulo 4,
  // so the longer text is the well-signed one with one payload character added.)
  // The prefix, the dot and the 86 characters of the signature take 92; a payload of 3003
  // bytes encodes to the other 4004.
  const auto padded_to = [](std::size_t size) {
    const auto unpadded_size = with(guest_payload(), {{"pad", ""}}).dump().size();
    return with(guest_payload(), {{"pad", std::string(size - unpadded_size, 'x')}});
  };
  const auto longest = guest(padded_to(3003));
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_EQ(guest_error(longest, key), "ok");
  auto too_long = longest;
  too_long.insert(10, "A");
  EXPECT_EQ(guest_error(too_long, key), "not a ticket");

  // The payload "{}" is two bytes: base64 pads it with one "=".
  const auto padded = cloud_->sign_encoded(test::guest_ticket_prefix, "e30=");
  const auto unpadded = cloud_->sign_encoded(test::guest_ticket_prefix, "e30");
  const auto wrong_bits = cloud_->sign_encoded(test::guest_ticket_prefix, "e31");
  const auto payload_part = good.substr(5, good.rfind('.') - 5);
  const auto signature_part = good.substr(good.rfind('.') + 1);
  const auto short_signature =
      good.substr(0, good.rfind('.') + 1) + cloud_->base64url(std::string(63, '\x01'));
  auto tampered = guest(with(guest_payload(), {{"guest", {{"name", "Tamsim"}}}}));
  tampered = tampered.substr(0, tampered.rfind('.') + 1) + signature_part;

  const struct {
    const char* what;
    std::string ticket;
    std::string key;
    std::string error;
  } rows[] = {
      {"empty", "", key, "not a ticket"},
      {"prefix only, no dot after it", "tft1.", key, "malformed ticket"},
      {"shorter than the prefix", "tft1", key, "not a ticket"},
      {"another kind's prefix", "tfo1." + good.substr(5), key, "not a ticket"},
      {"prefix in upper case", "TFT1." + good.substr(5), key, "not a ticket"},
      {"no dot after the prefix", "tft1." + payload_part + signature_part, key, "malformed ticket"},
      {"payload with padding", padded, key, "malformed ticket"},
      {"payload with stray bits", wrong_bits, key, "malformed ticket"},
      {"signature with padding", good + "==", key, "malformed ticket"},
      {"signature not base64url", good.substr(0, good.size() - 2) + "+/", key, "malformed ticket"},
      {"structure before the key", "tft1.abc", "", "malformed ticket"},
      {"empty key", good, "", "this computer has no Kestrove Cloud key yet"},
      {"empty key, bad signature", tampered, "", "this computer has no Kestrove Cloud key yet"},
      {"key not base64url", good, key.substr(0, 42) + "=", "this computer has no Kestrove Cloud key yet"},
      {"key of 31 bytes", good, cloud_->base64url(std::string(31, 'k')),
       "this computer has no Kestrove Cloud key yet"},
      {"another cloud's signature", stranger_->ticket(test::guest_ticket_prefix, guest_payload()),
       key, "bad signature"},
      {"another cloud's key", good, stranger_->public_key(), "bad signature"},
      {"payload changed", tampered, key, "bad signature"},
      {"signature of 63 bytes", short_signature, key, "bad signature"},
      {"payload not JSON", cloud_->ticket(test::guest_ticket_prefix, "{\"v\":1,"sv), key,
       "malformed ticket"},
      {"payload an array", guest(json::array({1})), key, "malformed ticket"},
      {"payload the bare object", unpadded, key, "unsupported ticket version"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(guest_error(row.ticket, row.key), row.error) << row.what;
  }
}

TEST_F(CloudTicket, GuestTicketPayloadRefusalsComeInTheirOrder) {
  const auto base = guest_payload();
  const auto bad_cert = json{{"client_cert_sha256", std::string(63, 'a')}};
  const struct {
    const char* what;
    json payload;
    std::string host;
    std::string error;
  } rows[] = {
      {"version 2", with(base, {{"v", 2}}), computer, "unsupported ticket version"},
      {"version as text", with(base, {{"v", "1"}}), computer, "unsupported ticket version"},
      {"version as a fraction", with(base, {{"v", 1.0}}), computer, "unsupported ticket version"},
      {"no version", with(base, {{"v", nullptr}}), computer, "unsupported ticket version"},
      {"version 2 for another computer", with(base, {{"v", 2}, {"computer", "h-2"}}), computer,
       "unsupported ticket version"},
      {"no computer", with(base, {{"computer", nullptr}}), computer, "malformed ticket"},
      {"guest not an object", with(base, {{"guest", "g-5521"}}), computer, "malformed ticket"},
      {"no guest name", with(base, {{"guest", {{"name", nullptr}}}}), computer, "malformed ticket"},
      {"guest id a number", with(base, {{"guest", {{"id", 5521}}}}), computer, "malformed ticket"},
      {"owner as text", with(base, {{"owner", "true"}}), computer, "malformed ticket"},
      {"approval a number", with(base, {{"approval", 1}}), computer, "malformed ticket"},
      {"iat as text", with(base, {{"iat", "1899999990"}}), computer, "malformed ticket"},
      {"no exp", with(base, {{"exp", nullptr}}), computer, "malformed ticket"},
      {"no jti", with(base, {{"jti", nullptr}}), computer, "malformed ticket"},
      {"cert a number", with(base, {{"client_cert_sha256", 7}}), computer, "malformed ticket"},
      {"broken and for another computer", with(base, {{"jti", 7}, {"computer", "h-2"}}), computer,
       "malformed ticket"},
      // Seconds whose microseconds do not fit 64 bits.
      {"exp beyond 64-bit microseconds", with(base, {{"exp", 9'300'000'000'000}}), computer,
       "malformed ticket"},
      {"exp the largest unsigned", with(base, {{"exp", 18446744073709551615ull}}), computer,
       "malformed ticket"},
      {"exp a huge fraction", with(base, {{"exp", 1e300}}), computer, "malformed ticket"},
      {"iat far before the epoch", with(base, {{"iat", -9'300'000'000'000}}), computer,
       "malformed ticket"},
      {"cert of 63 digits", with(base, bad_cert), computer, "malformed client_cert_sha256"},
      {"cert with a non-hex digit", with(base, {{"client_cert_sha256", std::string(63, 'a') + "g"}}),
       computer, "malformed client_cert_sha256"},
      {"bad cert for another computer", with(with(base, bad_cert), {{"computer", "h-2"}}), computer,
       "malformed client_cert_sha256"},
      {"mouse as text", with(base, {{"permissions", {{"mouse", "yes"}}}}), computer,
       "malformed permissions"},
      {"permissions an array", with(base, {{"permissions", json::array()}}), computer,
       "malformed permissions"},
      {"bad rights, expired", with(base, {{"permissions", {{"gamepad", 1}}}, {"exp", now_s}}),
       computer, "malformed permissions"},
      {"another computer", with(base, {{"computer", "h-2"}}), computer,
       "ticket is for another computer"},
      {"no identifier here yet", with(base, {{"computer", ""}}), "",
       "ticket is for another computer"},
      {"no identifier here, any ticket", base, "", "ticket is for another computer"},
      {"another computer, expired", with(base, {{"computer", "h-2"}, {"exp", now_s - 1}}),
       computer, "ticket is for another computer"},
      {"iat 31 s ahead", with(base, {{"iat", now_s + 31}}), computer, "ticket expired"},
      {"at exactly exp", with(base, {{"exp", now_s}}), computer, "ticket expired"},
      {"after exp", with(base, {{"exp", now_s - 1}}), computer, "ticket expired"},
      {"expired with no jti", with(base, {{"jti", ""}, {"exp", now_s}}), computer, "ticket expired"},
      {"empty jti", with(base, {{"jti", ""}}), computer, "malformed ticket"},
      {"empty guest id", with(base, {{"guest", {{"id", ""}}}}), computer, "malformed ticket"},
      {"iat 29 s ahead", with(base, {{"iat", now_s + 29}}), computer, "ok"},
      {"iat 30 s ahead", with(base, {{"iat", now_s + 30}}), computer, "ok"},
      {"exp one second on", with(base, {{"exp", now_s + 1}}), computer, "ok"},
      {"times as fractions", with(base, {{"iat", now_s - 0.5}, {"exp", now_s + 0.5}}), computer,
       "ok"},
      {"upper-case cert", with(base, {{"client_cert_sha256", std::string(64, 'A')}}), computer,
       "ok"},
      {"a kind is not read", with(base, {{"kind", "owner_api"}}), computer, "ok"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(guest_error(guest(row.payload), cloud_->public_key(), row.host), row.error)
        << row.what;
  }
}

TEST_F(CloudTicket, GuestTicketFields) {
  const auto plain = accepted(guest_payload());
  EXPECT_EQ(plain.computer, computer);
  EXPECT_EQ(plain.guest_id, "g-5521");
  EXPECT_EQ(plain.guest_name, "Tamsin");
  EXPECT_FALSE(plain.owner);
  EXPECT_EQ(plain.permissions, guest_session::permissions_t{});
  EXPECT_FALSE(plain.skip_approval);
  EXPECT_EQ(plain.issued_at.time_since_epoch(), std::chrono::seconds{now_s - 10});
  EXPECT_EQ(plain.expires_at.time_since_epoch(), std::chrono::seconds{now_s + 300});
  EXPECT_EQ(plain.jti, "jti-0001");
  EXPECT_EQ(plain.client_cert_sha256, "");
  EXPECT_FALSE(plain.watch_only);
  EXPECT_EQ(plain.squad, "");
  EXPECT_EQ(plain.squad_with, "");
  EXPECT_FALSE(plain.clip_auto);
  EXPECT_EQ(plain.device_key, "");
  EXPECT_EQ(plain.device_name, "");

  const auto full = accepted(with(
      guest_payload(), {{"approval", "skip"},
                        {"client_cert_sha256", std::string(32, 'F') + std::string(32, '0')},
                        {"permissions", {{"gamepad", true}, {"keyboard_as_controller", true},
                                         {"point", true}, {"draw", true}}},
                        {"squad", "den42"},
                        {"squad_with", "\tRook  "},
                        {"clip_auto", true},
                        {"device", {{"key", "dk-1"}, {"name", " Lounge\n"}}}}));
  EXPECT_TRUE(full.skip_approval);
  EXPECT_EQ(full.client_cert_sha256, std::string(32, 'F') + std::string(32, '0'));
  EXPECT_EQ(full.permissions, (guest_session::permissions_t{true, false, false, true, true}));
  EXPECT_EQ(full.squad, "den42");
  EXPECT_EQ(full.squad_with, "Rook");
  EXPECT_TRUE(full.clip_auto);
  EXPECT_EQ(full.device_key, "dk-1");
  EXPECT_EQ(full.device_name, "Lounge");

  const auto all_rights = json{{"gamepad", true}, {"keyboard", true}, {"mouse", true},
                               {"keyboard_as_controller", true}, {"point_draw", true}};
  const auto watching = accepted(with(guest_payload(), {{"permissions", all_rights},
                                                        {"intent", "watch"},
                                                        {"approval", "skip"}}));
  EXPECT_EQ(watching.permissions, guest_session::permissions_t{});
  EXPECT_TRUE(watching.watch_only);
  EXPECT_TRUE(watching.skip_approval);

  // The owner on another device: gamepad, keyboard, mouse and pointing, no approval, whatever
  // the rights, intent and approval said.
  const auto owner = accepted(with(guest_payload(), {{"owner", true},
                                                     {"intent", "watch"},
                                                     {"approval", "required"},
                                                     {"permissions", {{"mouse", false}}}}));
  EXPECT_TRUE(owner.owner);
  EXPECT_EQ(owner.permissions, (guest_session::permissions_t{true, true, true, false, true}));
  EXPECT_TRUE(owner.skip_approval);
  EXPECT_FALSE(owner.watch_only);
}

TEST_F(CloudTicket, GuestTicketSquadAndDevice) {
  const std::string squad32(32, 'q');
  const struct {
    json changes;
    std::string squad;
    std::string device_key;
    std::string device_name;
  } rows[] = {
      {{{"squad", squad32}}, squad32, "", ""},
      {{{"squad", squad32 + "q"}}, "", "", ""},
      {{{"squad", "Den42"}}, "", "", ""},
      {{{"squad", "den-42"}}, "", "", ""},
      {{{"squad", 42}}, "", "", ""},
      {{{"device", {{"key", std::string(256, 'k')}, {"name", "Pad"}}}}, "", std::string(256, 'k'),
       "Pad"},
      {{{"device", {{"key", std::string(257, 'k')}, {"name", "Pad"}}}}, "", "", ""},
      {{{"device", {{"key", ""}, {"name", "Pad"}}}}, "", "", ""},
      {{{"device", {{"key", 5}, {"name", "Pad"}}}}, "", "", ""},
      {{{"device", {{"key", "dk"}, {"name", 5}}}}, "", "dk", ""},
      {{{"device", {{"key", "dk"}, {"name", "   "}}}}, "", "dk", ""},
      {{{"device", {{"key", "dk"}}}}, "", "dk", ""},
      {{{"device", "dk"}}, "", "", ""},
  };
  for (const auto& row : rows) {
    const auto ticket = accepted(with(guest_payload(), row.changes));
    EXPECT_EQ(ticket.squad, row.squad) << row.changes.dump();
    EXPECT_EQ(ticket.device_key, row.device_key) << row.changes.dump();
    EXPECT_EQ(ticket.device_name, row.device_name) << row.changes.dump();
  }
}

// The names a ticket carries end in the guest list, which is written as JSON: whatever the
// ticket held, they can be written.
TEST_F(CloudTicket, GuestTicketNamesAlwaysWriteAsJson) {
  // Bytes that are no UTF-8 are no JSON either.
  auto raw = guest_payload().dump();
  raw.insert(raw.size() - 1, ",\"squad_with\":\"Ro\xC3\x28k\"");
  EXPECT_EQ(guest_error(cloud_->ticket(test::guest_ticket_prefix, std::string_view{raw}),
                        cloud_->public_key()),
            "malformed ticket");

  // Twenty three-byte characters are 60 bytes: the cut to 32 must not split one.
  std::string long_name;
  for (int i = 0; i < 20; ++i) {
    long_name += "\xE2\x82\xAC";
  }
  const auto ticket = accepted(with(guest_payload(),
                                    {{"squad_with", "\x01" + long_name},
                                     {"device", {{"key", "dk"}, {"name", long_name + "\x7F"}}}}));
  EXPECT_EQ(ticket.squad_with, long_name.substr(0, 30));
  EXPECT_EQ(ticket.device_name, long_name.substr(0, 30));
  EXPECT_NO_THROW((void)json({{"squad_with", ticket.squad_with},
                              {"device", ticket.device_name},
                              {"name", ticket.guest_name}})
                      .dump());
}

TEST_F(CloudTicket, OwnerTickets) {
  const auto key = cloud_->public_key();
  const auto base = test::fake_cloud_t::owner_payload(computer, now_s - 10, now_s + 300);
  const auto owner = [&](const json& payload, const std::string& host = computer) {
    const auto result =
        cloud_ticket::verify_owner(cloud_->ticket(test::owner_ticket_prefix, payload), key, host, now);
    const auto* error = std::get_if<std::string>(&result);
    return error ? *error : "ok";
  };
  const struct {
    const char* what;
    json payload;
    std::string error;
  } rows[] = {
      {"version 2", with(base, {{"v", 2}}), "unsupported ticket version"},
      {"clip pull kind", with(base, {{"kind", "clip_pull"}}), "not an owner API ticket"},
      {"no kind", with(base, {{"kind", nullptr}}), "not an owner API ticket"},
      {"kind a number", with(base, {{"kind", 1}}), "not an owner API ticket"},
      {"clip kind, another computer", with(base, {{"kind", "clip_pull"}, {"computer", "h-2"}}),
       "not an owner API ticket"},
      {"no owner", with(base, {{"owner", nullptr}}), "malformed ticket"},
      {"owner a text", with(base, {{"owner", "acct-7f3a"}}), "malformed ticket"},
      {"owner name a number", with(base, {{"owner", {{"name", 3}}}}), "malformed ticket"},
      {"computer a number", with(base, {{"computer", 1}}), "malformed ticket"},
      {"exp beyond 64-bit microseconds", with(base, {{"exp", 9'300'000'000'000}}),
       "malformed ticket"},
      {"another computer", with(base, {{"computer", "h-2"}}), "ticket is for another computer"},
      {"another computer, no owner id", with(base, {{"computer", "h-2"}, {"owner", {{"id", ""}}}}),
       "ticket is for another computer"},
      {"iat 31 s ahead", with(base, {{"iat", now_s + 31}}), "ticket expired"},
      {"at exactly exp", with(base, {{"exp", now_s}}), "ticket expired"},
      {"expired, no owner id", with(base, {{"exp", now_s}, {"owner", {{"id", ""}}}}),
       "ticket expired"},
      {"empty owner id", with(base, {{"owner", {{"id", ""}}}}), "malformed ticket"},
      {"iat 29 s ahead", with(base, {{"iat", now_s + 29}}), "ok"},
      {"no owner name", with(base, {{"owner", {{"name", nullptr}}}}), "ok"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(owner(row.payload), row.error) << row.what;
  }
  EXPECT_EQ(owner(base, ""), "ticket is for another computer");
  EXPECT_EQ(owner(with(base, {{"computer", ""}}), ""), "ticket is for another computer");

  const auto result = cloud_ticket::verify_owner(cloud_->ticket(test::owner_ticket_prefix, base),
                                                 key, computer, now);
  ASSERT_TRUE(std::holds_alternative<cloud_ticket::owner_ticket_t>(result));
  const auto& ticket = std::get<cloud_ticket::owner_ticket_t>(result);
  EXPECT_EQ(ticket.computer, computer);
  EXPECT_EQ(ticket.owner_id, "acct-7f3a");
  EXPECT_EQ(ticket.owner_name, "Marren Holt");
  EXPECT_EQ(ticket.expires_at.time_since_epoch(), std::chrono::microseconds{(now_s + 300) * 1'000'000});

  // A guest ticket is no owner ticket, however well signed.
  const auto as_guest = cloud_->ticket(test::guest_ticket_prefix, base);
  EXPECT_EQ(std::get<std::string>(cloud_ticket::verify_owner(as_guest, key, computer, now)),
            "not a ticket");
}

TEST_F(CloudTicket, ClipTickets) {
  const auto key = cloud_->public_key();
  const json base = {{"v", 1},           {"kind", "clip_pull"},   {"computer", computer},
                     {"clip", "abcdefgh2345"}, {"part", 4},       {"iat", now_s},
                     {"exp", now_s + 60}};
  const auto clip = [&](const json& payload) {
    const auto result =
        cloud_ticket::verify_clip(cloud_->ticket(test::clip_ticket_prefix, payload), key, computer, now);
    const auto* error = std::get_if<std::string>(&result);
    return error ? *error : "ok";
  };
  const struct {
    const char* what;
    json payload;
    std::string error;
  } rows[] = {
      {"owner kind", with(base, {{"kind", "owner_api"}}), "not a clip pull ticket"},
      {"version 0", with(base, {{"v", 0}}), "unsupported ticket version"},
      {"part as text", with(base, {{"part", "1"}}), "malformed ticket"},
      {"part a fraction", with(base, {{"part", 1.5}}), "malformed ticket"},
      {"no clip", with(base, {{"clip", nullptr}}), "malformed ticket"},
      {"bad clip, another computer", with(base, {{"clip", "x"}, {"computer", "h-2"}}),
       "ticket is for another computer"},
      {"part 5, expired", with(base, {{"part", 5}, {"exp", now_s}}), "ticket expired"},
      {"part 5", with(base, {{"part", 5}}), "malformed ticket"},
      {"part -1", with(base, {{"part", -1}}), "malformed ticket"},
      {"part beyond 64 bits signed", with(base, {{"part", 18446744073709551615ull}}),
       "malformed ticket"},
      {"clip id with a 1", with(base, {{"clip", "abcdefgh2341"}}), "malformed ticket"},
      {"clip id of 13", with(base, {{"clip", "abcdefgh23456"}}), "malformed ticket"},
      {"part 0", with(base, {{"part", 0}}), "ok"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(clip(row.payload), row.error) << row.what;
  }
  const auto result = cloud_ticket::verify_clip(cloud_->ticket(test::clip_ticket_prefix, base), key,
                                                computer, now);
  ASSERT_TRUE(std::holds_alternative<cloud_ticket::clip_ticket_t>(result));
  const auto& ticket = std::get<cloud_ticket::clip_ticket_t>(result);
  EXPECT_EQ(ticket.clip, "abcdefgh2345");
  EXPECT_EQ(ticket.part, 4);
  EXPECT_EQ(ticket.expires_at.time_since_epoch(), std::chrono::seconds{now_s + 60});
}

TEST(CloudTicketText, Base64urlDecode) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } rows[] = {
      {"", ""},
      {"AA", std::string(1, '\0')},
      {"e30", "{}"},
      {"e30=", std::nullopt},
      {"e31", std::nullopt},
      {"AB", std::nullopt},
      {"A", std::nullopt},
      {"AAAAA", std::nullopt},
      {"-_-_", "\xFB\xFF\xBF"},
      {"+/+/", std::nullopt},
      {"YWJj", "abc"},
      {"YW Jj", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cloud_ticket::base64url_decode(row.text), row.bytes) << '"' << row.text << '"';
  }
}

TEST(CloudTicketText, TicketsAndClipIds) {
  EXPECT_TRUE(cloud_ticket::is_ticket("tft1."));
  EXPECT_TRUE(cloud_ticket::is_ticket("tft1.abc.def"));
  EXPECT_FALSE(cloud_ticket::is_ticket("tft1"));
  EXPECT_FALSE(cloud_ticket::is_ticket("tfo1.abc.def"));
  EXPECT_FALSE(cloud_ticket::is_ticket("TFT1.abc.def"));
  EXPECT_FALSE(cloud_ticket::is_ticket(""));

  EXPECT_TRUE(cloud_ticket::valid_clip_id("abcdefgh2345"));
  EXPECT_TRUE(cloud_ticket::valid_clip_id("zzzzzz777777"));
  for (const auto* bad : {"abcdefgh234", "abcdefgh23456", "abcdefgh2341", "abcdefgh2348",
                          "Abcdefgh2345", "abcdefgh234-", ""}) {
    EXPECT_FALSE(cloud_ticket::valid_clip_id(bad)) << bad;
  }
}

TEST(CloudTicketUsedIds, SpentOnceUntilItsExpiry) {
  cloud_ticket::used_ids_t guard;
  const cloud_ticket::time_point_t expires{std::chrono::seconds{now_s + 60}};
  EXPECT_TRUE(guard.consume("jti-1", expires, now));
  EXPECT_FALSE(guard.consume("jti-1", expires, now + 59s));
  EXPECT_TRUE(guard.consume("jti-2", expires, now + 59s));
  // At its expiry the entry goes, and the id can be spent again.
  EXPECT_TRUE(guard.consume("jti-1", expires + 60s, now + 60s));
  EXPECT_FALSE(guard.consume("jti-1", expires + 60s, now + 61s));
}

TEST(CloudTicketUsedIds, SpentIdsOutliveTheProcessUntilTheirExpiry) {
  const test::temp_dir_t folder;
  const auto file = folder.path() / cloud_ticket::spent_ids_file_name;
  const cloud_ticket::time_point_t soon{std::chrono::seconds{now_s + 60}};
  const cloud_ticket::time_point_t later{std::chrono::seconds{now_s + 600}};
  {
    cloud_ticket::used_ids_t before;
    before.keep_in(file, now);
    EXPECT_TRUE(before.consume("jti-soon", soon, now));
    EXPECT_TRUE(before.consume("jti-later", later, now));
    // Nothing more happens to it: the file already holds both, as after a kill.
  }
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  cloud_ticket::used_ids_t after;
  after.keep_in(file, now + 1s);
  EXPECT_FALSE(after.consume("jti-soon", soon, now + 1s));
  EXPECT_FALSE(after.consume("jti-later", later, now + 1s));
  EXPECT_TRUE(after.consume("jti-new", later, now + 1s));
  // An id whose ticket had expired by the restart is not read back.
  cloud_ticket::used_ids_t much_later;
  much_later.keep_in(file, now + 61s);
  EXPECT_TRUE(much_later.consume("jti-soon", later, now + 61s));
  EXPECT_FALSE(much_later.consume("jti-later", later, now + 61s));

  // A file that is not ours to read leaves the guard empty; it is set aside whole, said once,
  // and the next spend starts a new file.
  const std::string too_large =
      R"({"spent":[)" + std::string(cloud_ticket::used_ids_t::max_file_bytes, ' ') + "]}";
  int round = 0;
  for (const std::string& text : {std::string{}, std::string{"{"}, std::string{"[1,2]"},
                                  std::string{R"({"spent":{"jti":"x"}})"}, too_large}) {
    SCOPED_TRACE(text.substr(0, 40));
    test::write_text(file, text);
    const auto at = now + std::chrono::seconds{100 + round++};
    {
      test::log_capture_t log;
      cloud_ticket::used_ids_t unreadable;
      unreadable.keep_in(file, at);
      EXPECT_EQ(log.count("the spent ticket file"), 1);
      EXPECT_TRUE(unreadable.consume("jti-later", later, at));
    }
    const auto aside = std::filesystem::path{file.string() + ".unreadable-" +
                                             std::to_string(now_s + 100 + round - 1)};
    EXPECT_EQ(test::read_text(aside), text);
    std::filesystem::remove(aside);
    cloud_ticket::used_ids_t again;
    again.keep_in(file, at);
    EXPECT_FALSE(again.consume("jti-later", later, at));
  }
  // A list of ours with entries that are no ids: those are skipped, the rest is read.
  test::write_text(file, R"({"spent":[{"jti":5,"exp":1},{"exp":"x"},7,{"jti":"kept","exp":)" +
                             std::to_string(now_s + 600) + "}]}");
  test::log_capture_t log;
  cloud_ticket::used_ids_t partly;
  partly.keep_in(file, now);
  EXPECT_EQ(log.count("the spent ticket file"), 0);
  EXPECT_FALSE(partly.consume("kept", later, now));
  EXPECT_TRUE(partly.consume("jti-later", later, now));
}

TEST(CloudTicketUsedIds, FullGuardRefusesNewIdsUntilSomeExpire) {
  cloud_ticket::used_ids_t guard;
  const cloud_ticket::time_point_t soon{std::chrono::seconds{now_s + 10}};
  const cloud_ticket::time_point_t later{std::chrono::seconds{now_s + 100}};
  for (std::size_t i = 0; i < cloud_ticket::used_ids_t::max_entries; ++i) {
    ASSERT_TRUE(guard.consume("id-" + std::to_string(i), i == 0 ? soon : later, now)) << i;
  }
  {
    // A good ticket refused for a full table is said once, not once per guest.
    test::log_capture_t log;
    EXPECT_FALSE(guard.consume("fresh", later, now));
    EXPECT_FALSE(guard.consume("fresh", later, now + 9s));
    EXPECT_EQ(log.count("the spent ticket table is full (4096 unexpired ids)"), 1);
  }
  // The first id's expiry frees one place.
  EXPECT_TRUE(guard.consume("fresh", later, now + 10s));
  EXPECT_FALSE(guard.consume("another", later, now + 10s));
}

TEST(CloudTicketUsedIds, OneSpendWinsAcrossThreads) {
  auto& guard = cloud_ticket::used_ids();
  EXPECT_EQ(&guard, &cloud_ticket::used_ids());
  const cloud_ticket::time_point_t expires{std::chrono::seconds{now_s + 60}};
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (guard.consume("shared-" + std::to_string(i), expires, now)) {
          ++won;
        }
        (void)guard.consume("own-" + std::to_string(t) + "-" + std::to_string(i), expires, now);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(won.load(), 200);
}

} // namespace
