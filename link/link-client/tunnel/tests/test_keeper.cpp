// The tunnel keeper against the fake link server, on clocks the test moves: events, retry
// delays, the end after a final refusal, and the presence it forwards.

#include "tunnel_fixture.h"

#include <unistd.h>

#include "link_proto/presence.h"
#include "tunnel/stdin_reader.h"

namespace {

using namespace tunnel_test;
using namespace link_client::tunnel;
using nlohmann::json;

class keeper_test : public tunnel_test_t {
protected:
  // Expects the delay of `event` to be base × [0.75, 1.25].
  static void expect_jittered(const disconnected_event_t& event, std::uint64_t base_ms) {
    EXPECT_GE(event.retry_in_ms, base_ms * 3 / 4) << "base " << base_ms;
    EXPECT_LE(event.retry_in_ms, base_ms * 5 / 4) << "base " << base_ms;
  }

  connected_event_t connected(std::size_t index) {
    if (!events_.wait_count(index + 1)) {
      ADD_FAILURE() << "no event " << index;
      return {};
    }
    const auto event = events_.events().at(index);
    if (!std::holds_alternative<connected_event_t>(event)) {
      ADD_FAILURE() << "event " << index << " is " << event_line(event);
      return {};
    }
    return std::get<connected_event_t>(event);
  }

  // Loses the live tunnel as the multiplexer does when the server stops answering.
  void lose_tunnel() {
    mux_clock_->wait_sleepers(1);
    mux_clock_->advance(46s);
  }
};

TEST_F(keeper_test, connected_events_carry_the_welcome_with_or_without_the_cloud_key) {
  START_SERVER(json{
      {"attempts",
       {{{"welcome", {{"host", "h1"}, {"label", "L"}, {"public_url", "https://u"}}}},
        {{"welcome",
          {{"host", "h2"}, {"label", "L"}, {"public_url", "https://u"}, {"cloud_key", "ck"}}}}}},
      {"answer_pings", false}});
  start_keeper();
  connected(0);
  lose_tunnel();
  pass_delay(disconnected(1));
  connected(2);
  const auto lines = events_.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"event":"connected","host":"h1","label":"L","public_url":"https://u"})"
                      "\n");
  EXPECT_EQ(
      lines[2],
      R"({"event":"connected","host":"h2","label":"L","public_url":"https://u","cloud_key":"ck"})"
      "\n");
  EXPECT_EQ(json::parse(lines[0]).size(), 4u);
  EXPECT_EQ(json::parse(lines[2]).size(), 5u);
  EXPECT_EQ(disconnected(1).reason, "connection lost");
  const auto records = log_.records();
  const auto up = std::find_if(records.begin(), records.end(),
                               [](const auto& r) { return r.message == "tunnel up"; });
  ASSERT_NE(up, records.end());
  EXPECT_EQ(up->target, "link_client::tunnel");
  EXPECT_EQ(up->fields, (std::vector<std::pair<std::string, std::string>>{{"host", "h1"},
                                                                          {"url", "https://u"}}));
}

TEST_F(keeper_test, failed_attempts_back_off_from_one_second_to_sixty) {
  START_SERVER(json{{"attempts", {{{"upgrade", 403}}}}});
  start_keeper();
  const std::uint64_t bases_ms[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::size_t i = 0; i < std::size(bases_ms); ++i) {
    SCOPED_TRACE(i);
    const auto event = disconnected(i);
    EXPECT_EQ(event.reason, "server answered 403 Forbidden to the tunnel request");
    EXPECT_FALSE(event.update_required);
    expect_jittered(event, bases_ms[i]);
    pass_delay(event);
  }
  const auto records = log_.records();
  const auto down = std::find_if(records.begin(), records.end(),
                                 [](const auto& r) { return r.message == "tunnel down"; });
  ASSERT_NE(down, records.end());
  EXPECT_EQ(down->level, link_proto::log_level_e::warn);
  EXPECT_EQ(down->fields.at(0),
            (std::pair<std::string, std::string>{"reason", disconnected(0).reason}));
  EXPECT_EQ(down->fields.at(1).first, "retry_in");
}

TEST_F(keeper_test, rate_limited_is_retried_after_about_a_minute) {
  const json slow = {
      {"verdict", {{"type", "rejected"}, {"reason", "rate_limited"}, {"message", "slow down"}}}};
  START_SERVER(json{{"attempts", {slow, slow, {{"upgrade", 403}}}}});
  start_keeper();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto event = disconnected(i);
    EXPECT_EQ(event.reason,
              i < 2 ? "slow down" : "server answered 403 Forbidden to the tunnel request");
    // The back-off stays at its ceiling after a refusal for the rate.
    expect_jittered(event, 60000);
    pass_delay(event);
  }
}

TEST_F(keeper_test, a_version_mismatch_waits_half_an_hour_and_asks_for_an_update) {
  START_SERVER(
      json{{"attempts",
            {{{"challenge", {{"version", 3}, {"min_version", 2}}}},
             {{"verdict",
               {{"type", "rejected"}, {"reason", "unsupported_version"}, {"message", "too new"}}}},
             json::object()}}});
  start_keeper();
  const auto first = disconnected(0);
  EXPECT_EQ(first.reason, "the server speaks Kestrove Link protocol 2-3; update Kestrove");
  EXPECT_TRUE(first.update_required);
  expect_jittered(first, 1800000);
  EXPECT_EQ(events_.lines().at(0).find(",\"update_required\":true}\n") != std::string::npos, true);
  pass_delay(first);
  const auto second = disconnected(1);
  EXPECT_EQ(second.reason, "too new");
  EXPECT_TRUE(second.update_required);
  expect_jittered(second, 1800000);
  pass_delay(second);
  connected(2);
}

TEST_F(keeper_test, a_tunnel_that_lived_a_minute_is_retried_from_one_second) {
  START_SERVER(json{{"attempts", {{{"upgrade", 403}}, {{"upgrade", 403}}, json::object()}},
                    {"answer_pings", false}});
  start_keeper();
  pass_delay(disconnected(0)); // back-off 1 s, then 2 s
  pass_delay(disconnected(1)); // now 4 s
  connected(2);
  // Lost 10 s after its attempt began: the current back-off, which then doubles.
  clock_->advance(10s);
  lose_tunnel();
  const auto short_life = disconnected(3);
  EXPECT_EQ(short_life.reason, "connection lost");
  expect_jittered(short_life, 4000);
  pass_delay(short_life);
  connected(4);
  // Lost a minute after its attempt began: back to 1 s.
  clock_->advance(60s);
  lose_tunnel();
  const auto long_life = disconnected(5);
  EXPECT_EQ(long_life.reason, "connection lost");
  expect_jittered(long_life, 1000);
}

TEST_F(keeper_test, a_final_refusal_prints_one_rejected_event_and_ends_with_three) {
  // The fake checks the signature against another authority than the one this host signs.
  START_SERVER(json{{"authority", "elsewhere.example"}});
  start_keeper();
  EXPECT_EQ(keeper_status(), 3);
  EXPECT_EQ(
      events_.lines(),
      std::vector<std::string>{
          R"({"event":"rejected","reason":"bad_signature","message":"the signature does not verify"})"
          "\n"});
  EXPECT_EQ(server_.upgrades().size(), 1u);
  const auto records = log_.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "server rejected this computer: the signature does not verify");
  EXPECT_EQ(records.back().level, link_proto::log_level_e::error);
  EXPECT_EQ(records.back().fields,
            (std::vector<std::pair<std::string, std::string>>{{"reason", "bad_signature"}}));
}

TEST_F(keeper_test, a_silent_server_is_retried_after_fifteen_seconds_without_an_answer) {
  START_SERVER(json{{"attempts", {{{"challenge", "silent"}}, {{"upgrade", 403}}}}});
  start_keeper();
  ASSERT_TRUE(log_.wait_for("tunnel upgrade accepted"));
  clock_->wait_sleepers(1);
  clock_->advance(15s);
  const auto event = disconnected(0);
  EXPECT_EQ(event.reason, "server did not answer the handshake");
  expect_jittered(event, 1000);
}

std::string tunnel_presence_line(const std::string& address) {
  return R"({"type":"presence","endpoints":[{"kind":"lan","address":")" + address +
         R"(","https_port":47984,"http_port":47989}],"server_cert_sha256":")" +
         std::string(64, 'b') + "\"}";
}

std::string kept(const std::string& line) {
  const auto bytes = link_proto::presence_message(line).get();
  return {bytes.begin(), bytes.end()};
}

TEST_F(keeper_test, the_latest_presence_is_the_first_meta_and_repeats_are_not_resent) {
  START_SERVER(json::object());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::FILE* engine_end = ::fdopen(pipe_ends[1], "w");
  std::FILE* input = ::fdopen(pipe_ends[0], "r");
  auto cell = std::make_shared<presence_cell_t>();
  std::thread reader(
      [&] { read_presence_lines(presence_writer_t(cell), false, log_.fn(), input); });
  auto send = [&](const std::string& line) {
    std::fputs((line + "\n").c_str(), engine_end);
    std::fflush(engine_end);
  };
  const std::string first = tunnel_presence_line("10.0.0.1");
  const std::string latest = tunnel_presence_line("10.0.0.2");
  const std::string later = tunnel_presence_line("10.0.0.3");
  send(first);
  send("{\"type\":\"presence\"}");
  send(latest);
  ASSERT_TRUE(log_.wait_for("ignoring an invalid stdin line: " +
                            link_proto::presence_message("{\"type\":\"presence\"}").error().text));
  while (cell->current().version < 2) {
    std::this_thread::sleep_for(10ms);
  }

  start_keeper(cell);
  connected(0);
  ASSERT_TRUE(server_.wait_for_records("meta", 1));
  send(latest);
  send(later);
  ASSERT_TRUE(server_.wait_for_records("meta", 2));
  std::fclose(engine_end);
  reader.join();
  std::fclose(input);
  EXPECT_EQ(server_.metas(), (std::vector<std::string>{kept(latest), kept(later)}));
}

} // namespace
