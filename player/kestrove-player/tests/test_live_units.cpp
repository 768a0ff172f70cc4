// The live stream's decisions and small parts, without a host: app choice, offered formats,
// extension settings, rates in force, the preferences message, the "connected" fields, the
// listener's reports and coach counting, the coach's sends, frame accounting, volume and the present trace.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kp_budget/plan.h"
#include "live_budget.h"
#include "live_cancel.h"
#include "live_coach.h"
#include "live_listener.h"
#include "live_media.h"
#include "live_rules.h"
#include "live_stream.h"

using namespace kestrove_player;
using namespace kestrove_player::live;

namespace {

std::vector<gs_http::App> apps(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<gs_http::App> out;
  for (auto [title, id] : list) out.push_back({title, id});
  return out;
}

} // namespace

TEST(LiveRules, AppLookupTitlesAndBusyName) {
  const auto list = apps({{"Desktop", 1}, {"\xC3\x89t\xC3\xA9", 2}});
  ASSERT_NE(find_app(list, "desktop"), nullptr);
  EXPECT_EQ(find_app(list, "DESKTOP")->id, 1);
  // Only A-Z fold: a title differing in a non-ASCII letter's case does not match.
  EXPECT_EQ(find_app(list, "\xC3\xA9t\xC3\xA9"), nullptr);
  EXPECT_EQ(find_app(list, "Desktop "), nullptr);
  EXPECT_EQ(app_titles(apps({{"A", 1}, {"B", 2}})), "A, B");
  EXPECT_EQ(app_titles({}), "");
  EXPECT_EQ(busy_name(list, 2), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(busy_name(list, -7), "-7");
}

TEST(LiveRules, OfferedVideoFormats) {
  const struct {
    const char* codec;
    std::uint32_t support;
    bool hevc_hw, av1_hw;
    std::uint32_t expected;
  } cases[] = {
      {"auto", 0x10101, true, true, 0x0101},  {"auto", 0x1, true, true, 0x0001},
      {"auto", 0x101, false, true, 0x0001},   {"h264", 0x10101, true, true, 0x0001},
      {"hevc", 0x101, true, false, 0x0100},   {"hevc", 0x1, true, false, 0x0001},
      {"av1", 0x10101, true, true, 0x1000},   {"av1", 0x101, true, true, 0x0101},
      {"av1", 0x10001, true, false, 0x0101 & 0x1}, {"vp9", 0x10101, true, true, 0x0101},
  };
  for (const auto& c : cases)
    EXPECT_EQ(supported_formats(c.codec, c.support, c.hevc_hw, c.av1_hw), c.expected)
        << c.codec << " " << std::hex << c.support;
}

TEST(LiveRules, ExtensionSettingsByHostKind) {
  options::Options o;
  gs_http::ServerInfo plain;
  plain.raw_reply = "<root><hostname>h</hostname></root>";
  auto ext = extension_settings(plain, o, 0);
  EXPECT_EQ(ext.mode, 0);
  EXPECT_EQ(ext.launch_url_query_parameters(), "&corever=1");
  EXPECT_EQ(effective_caps(ext), 0u);

  gs_http::ServerInfo kind1 = plain;
  kind1.raw_reply = "<root><TallowfenSomething/></root>";
  ext = extension_settings(kind1, o, 1);
  EXPECT_EQ(ext.mode, 1);
  EXPECT_NE(ext.launch_url_query_parameters().find("tfcaps=1"), std::string::npos) << ext.launch_url_query_parameters();
  EXPECT_EQ(effective_caps(ext), 0x1u);
  o.mic = true;
  ext = extension_settings(kind1, o, 1);
  EXPECT_NE(ext.launch_url_query_parameters().find("tfcaps=9"), std::string::npos);
  EXPECT_EQ(effective_caps(ext), 0x9u);

  gs_http::ServerInfo kind2 = plain;
  kind2.tallowfen_caps = 0x651;
  o.mic = false;
  o.goal_given = true;
  o.goal = options::Goal::quality;
  ext = extension_settings(kind2, o, 1);
  EXPECT_EQ(ext.mode, 2);
  EXPECT_EQ(ext.goal, 3);
  EXPECT_EQ(ext.client_capabilities, 0x7d1u);
  EXPECT_EQ(effective_caps(ext), 0x651u & 0x7d1u);
  EXPECT_EQ(ext.launch_url_query_parameters(), "&corever=1&tfview=fill&tfcaps=651&tfgoal=quality");
}

TEST(LiveRules, HostFactsFromServerInformation) {
  gs_http::ServerInfo info;
  info.tallowfen_caps = 0x40;
  info.tallowfen_budget_path = "relay";
  info.tallowfen_budget_max_kbps = -5;
  info.tallowfen_budget_upload_kbps = 9000;
  info.tallowfen_display_width = 1920;
  info.tallowfen_display_height = 0;
  info.tallowfen_display_fps = -1;
  info.tallowfen_goal = "quality";
  auto f = host_facts(info);
  EXPECT_TRUE(f.budget.present);
  EXPECT_EQ(f.budget.path, budget::relay);
  EXPECT_EQ(f.budget.max_kbps, 0);
  EXPECT_EQ(f.budget.upload_kbps, 9000);
  EXPECT_EQ(f.display_width, 0) << "both sides or none";
  EXPECT_EQ(f.display_fps, 0);
  EXPECT_EQ(f.budget.goal, budget::quality);
  EXPECT_TRUE(f.goal_present);
  info.tallowfen_budget_path = "carrier pigeon";
  info.tallowfen_goal = "fastest";
  f = host_facts(info);
  EXPECT_FALSE(f.budget.present);
  EXPECT_EQ(f.budget.goal, budget::balanced);
  EXPECT_FALSE(f.goal_present);
  // Budget facts only come with the budget capability.
  info.tallowfen_budget_path = "lan";
  info.tallowfen_caps = 0x1;
  EXPECT_FALSE(host_facts(info).budget.present);
}

TEST(LiveBudgetRules, PreferencesMessageAndRatesInForce) {
  const auto u32 = [](const std::array<std::uint8_t, 13>& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | p[at + 3] << 24);
  };
  live_budget::PrefsLimits l;
  l.data_saver = true;
  l.max_fps = 30;
  l.max_kbps = 4000;
  l.connection_kbps = 12000;
  l.fps = 30;
  l.kbps = 4000;
  auto p = prefs_payload(l, 2);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2] | p[3] << 8, 30);
  EXPECT_EQ(u32(p, 4), 4000u);
  EXPECT_EQ(p[8], 2);
  EXPECT_EQ(u32(p, 9), 12000u);
  EXPECT_EQ(applied_rates(l), session::Applied(30, 4000));

  // No limit is 0; a goal above 3 is sent as none; the frame rate field holds at most 65535.
  l = {};
  l.max_fps = 100000;
  l.connection_kbps = -3;
  l.kbps = -1;
  p = prefs_payload(l, 7);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2] | p[3] << 8, 65535);
  EXPECT_EQ(u32(p, 4), 0u);
  EXPECT_EQ(p[8], 0);
  EXPECT_EQ(u32(p, 9), 0u);
  EXPECT_EQ(applied_rates(l), session::Applied(0, 0));

  // The real budget after a "prefs" command: the message carries its limits.
  live_budget::LiveBudget budget(live_budget::BudgetOptions{});
  live_budget::HostFacts facts;
  facts.display_width = 1920;
  facts.display_height = 1080;
  facts.display_fps = 60;
  budget.seed_facts(facts);
  session::StreamPrefs prefs;
  prefs.view = options::View::fit;
  const auto plan = budget.plan_launch(prefs, 1920, 1080, 60);
  budget.stream_started(plan.fps, plan.bitrate_kbps, 0x1, 1000);
  prefs.requested_fps = 30;
  budget.set_prefs(prefs);
  budget.replan();
  p = prefs_payload(budget.prefs_limits(), 0);
  EXPECT_EQ(p[2] | p[3] << 8, 30);
  EXPECT_EQ(applied_rates(budget.prefs_limits()).first, 30u);
}

TEST(LiveRules, ConnectedFields) {
  ConnectedInput in;
  in.format_bits = 0x100;
  in.width = 1280;
  in.height = 720;
  in.fps = 60;
  in.bitrate_kbps = 9000;
  in.plan.width = 1280;
  in.plan.height = 720;
  in.plan.fps = 60;
  in.plan.bitrate_kbps = 10000;
  in.host_caps = 0x651;
  in.effective = 0x651;
  in.lan = true;
  options::Options o;
  o.tier = 720;
  session::StreamPrefs prefs;
  auto f = connected_fields(in, o, prefs);
  EXPECT_EQ(f["codec"], "HEVC");
  EXPECT_EQ(f["hdr"], false);
  EXPECT_EQ(f["yuv444"], false);
  EXPECT_TRUE(f["rtt_ms"].is_null());
  EXPECT_EQ(f["tallowfen_caps"], (nlohmann::json{{"host", "651"}, {"effective", "651"}}));
  EXPECT_EQ(f["quality_selection"], (nlohmann::json{{"height", 720}, {"fps", 0}, {"bitrate_kbps", 0}}));
  EXPECT_EQ(f["goal_source"], "host");
  EXPECT_EQ(f["connection"], "lan");
  EXPECT_EQ(f["requested"]["bitrate_kbps"], 10000);
  prefs.native_quality = true;
  prefs.max_height = 1080;
  prefs.requested_fps = 30;
  prefs.requested_bitrate_kbps = 2000;
  in.rtt_ms = 4;
  in.format_bits = 0x7;
  f = connected_fields(in, o, prefs);
  EXPECT_EQ(f["quality_selection"], (nlohmann::json{{"height", 1080}, {"fps", 30}, {"bitrate_kbps", 2000}}));
  EXPECT_EQ(f["rtt_ms"], 4);
  EXPECT_EQ(f["codec"], "H264");
  in.format_bits = 0;
  EXPECT_EQ(connected_fields(in, o, prefs)["codec"], "unknown");
}

TEST(LiveListener, StageFailuresAndTheEndOfTheConnection) {
  EXPECT_EQ(stage_failure_text(4, -1), "Starting RTSP handshake failed: error -1");
  EXPECT_EQ(stage_failure_text(12, 5), "Starting unknown failed: error 5");

  auto [sender, receiver] = channel::make<session::Input>();
  Listener listener(sender, false);
  listener.stage_failed(3, 7);
  listener.stage_failed(4, -1);
  EXPECT_EQ(listener.failure(), "Starting RTSP handshake failed: error -1");
  listener.connection_terminated(0);
  auto in = receiver.try_recv();
  ASSERT_TRUE(in);
  const auto& ended = std::get<session::stream_event::Ended>(std::get<session::input::Stream>(*in).event);
  EXPECT_EQ(ended.reason, session::EndReason::host_ended);
  listener.connection_terminated(-3);
  in = receiver.try_recv();
  ASSERT_TRUE(in);
  EXPECT_EQ(std::get<session::stream_event::Failed>(std::get<session::input::Stream>(*in).event).message,
            "Connection terminated (error -3)");
  listener.drop_sender();
  listener.connection_terminated(-1);
  EXPECT_FALSE(receiver.try_recv());
}

TEST(LiveListener, TheHostsGrantRewindStateAndClipAnswersReachTheStreamTools) {
  auto [sender, receiver] = channel::make<session::Input>();
  auto tools = std::make_shared<session_tools::StreamTools>(
      session_tools::ClipsDir{"clips", ""}, "Den", std::nullopt, nullptr, nullptr, nullptr, nullptr);
  tools->connected(0x7d9, [](std::uint16_t, std::span<const std::uint8_t>) {}, nullptr);
  Listener listener(sender, false, tools);
  const std::array<std::uint8_t, 4> gamepad_only{1, session_tools::kind::gamepad, 0, 0};
  listener.tallowfen_message(0x5641, gamepad_only); // the host cursor's, not the tools'
  EXPECT_EQ(tools->rights().granted, session_tools::kind::all);
  listener.tallowfen_message(session_tools::input_rights_message, gamepad_only);
  EXPECT_EQ(tools->rights().granted, session_tools::kind::gamepad);
  // The rewind state and the clip answers reach them too.
  const std::array<std::uint8_t, 56> rewind{1, 0x04, 0, 20}; // clips allowed
  listener.tallowfen_message(session_tools::rewind_state_message, rewind);
  EXPECT_EQ(tools->clip_fact().kind, kp_coach::tools::ClipFact::May);
  tools->request_clip(10);
  const std::array<std::uint8_t, 40> asking{1, 0, 1, 0};
  listener.tallowfen_message(session_tools::clip_status_message, asking);
  const auto events = tools->take_clip_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, kp_coach::tools::ClipEvent::Asking);
}

// A burst of the host's coach messages wakes the window once until it has repainted; each
// kind is counted, pointers of others apart from the player's own.
TEST(LiveListener, CoachMessagesAreCountedAndWakeTheWindowOnce) {
  auto [sender, receiver] = channel::make<session::Input>();
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  int wakes = 0;
  coach->wake_callback = [&wakes] { ++wakes; };
  auto stats = std::make_shared<coach::CoachStats>();
  ListenerTakers takers;
  takers.coach = coach;
  takers.coach_stats = stats;
  Listener listener(sender, false, nullptr, takers);

  gs_session::tallowfen::CoachPointers pointers;
  pointers.pointers.resize(3);
  pointers.pointers[1].byte0 = coach->client->status().you; // the player's own
  pointers.pointers[0].byte0 = pointers.pointers[2].byte0 = 7;
  for (int i = 0; i < 100; ++i) listener.coach_pointers(pointers);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(stats->pointer_messages, 100u);
  EXPECT_EQ(stats->others_pointers, 200u);

  coach->client->clear_wake(); // the coach view repainted
  gs_session::tallowfen::CoachInkRelay ping;
  ping.value1 = 0x0301; // kind 1, flags 3
  ping.points.resize(1);
  gs_session::tallowfen::CoachInkRelay stroke;
  stroke.value1 = 0x0100; // kind 0, flags 1
  stroke.points.resize(5);
  listener.coach_ink(ping);
  listener.coach_ink(stroke);
  listener.coach_roster({});
  listener.coach_clear({});
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(stats->pings, 1u);
  EXPECT_EQ(stats->inks, 1u);
  EXPECT_EQ(stats->ink_points, 5u);
  EXPECT_EQ(stats->rosters, 1u);
  EXPECT_EQ(stats->clears, 1u);

  // Without a coach client the messages are dropped.
  Listener bare(sender, false);
  bare.coach_pointers(pointers);
  bare.coach_roster({});
}

// As the stream joins the host sends the roster and the current pointers and marks, often
// before the coach client has started: they reach it in order once it starts, and later ones go
// straight to it.
TEST(LiveListener, CoachMessagesBeforeTheClientStartsReachItWhenItStarts) {
  auto [sender, receiver] = channel::make<session::Input>();
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  ListenerTakers takers;
  takers.coach = coach;
  takers.coach_stats = std::make_shared<coach::CoachStats>();
  Listener listener(sender, false, nullptr, takers);
  const auto roster = [](std::uint8_t you, std::vector<std::string> names) {
    gs_session::tallowfen::CoachRoster r;
    r.byte1 = 0x03;
    r.byte2 = you;
    for (std::size_t i = 0; i < names.size(); ++i) {
      gs_session::tallowfen::CoachRosterEntry e;
      e.values = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 3, 0}; // id, colour, rights, role
      e.name.assign(names[i].begin(), names[i].end());
      r.entries.push_back(e);
    }
    return r;
  };
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& p : coach->client->status().people) out.push_back(p.name);
    return out;
  };

  listener.coach_roster(roster(1, {"Old"}));
  listener.coach_roster(roster(1, {"Hostname", "Me"}));
  gs_session::tallowfen::CoachPointers pointers;
  pointers.pointers.resize(1);
  pointers.pointers[0].byte1 = 1; // the host's, visible
  pointers.pointers[0].value2 = 1;
  listener.coach_pointers(pointers);
  gs_session::tallowfen::CoachInkRelay stroke;
  stroke.value1 = 0x0100; // a stroke that starts
  stroke.value4 = 9;
  stroke.points = {{100, 100}, {30000, 100}};
  listener.coach_ink(stroke);
  gs_session::tallowfen::CoachInkRelay gone = stroke; // another, cleared before the start
  gone.value4 = 10;
  listener.coach_ink(gone);
  gs_session::tallowfen::CoachClear clear;
  clear.value1 = 0; // the host's marks
  listener.coach_clear(clear);
  listener.coach_ink(stroke); // more of the first, which the host drew after the clear
  EXPECT_TRUE(names().empty());
  int started = 0;
  listener.start_coach([&](kp_coach::client::Client& client) {
    ++started;
    client.start(true, nullptr, 1000);
  });
  EXPECT_EQ(started, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Hostname", "Me"}));
  EXPECT_EQ(coach->client->status().you, 1);
  EXPECT_TRUE(coach->client->status().available);
  const kp_coach::client::Layout whole{{0, 0, 960, 540}, {0, 0, 960, 540}};
  const auto scene = coach->client->scene(whole, 1920, 1080, kp_types::clock::now_us() / 1000, 1);
  EXPECT_EQ(scene.pointers.size(), 1u);
  ASSERT_EQ(scene.inks.size(), 1u);
  ASSERT_EQ(scene.inks[0].parts.size(), 1u);
  EXPECT_EQ(scene.inks[0].parts[0].size(), 2u); // only what came after the clear

  listener.coach_roster(roster(2, {"Hostname", "Friend", "Me"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"Hostname", "Friend", "Me"}));
  EXPECT_EQ(coach->client->status().you, 2);
  EXPECT_EQ(takers.coach_stats->rosters, 3u);
  EXPECT_EQ(takers.coach_stats->inks, 3u);
}

TEST(LiveCoach, SendsTheirBytesOnlyWhereTheCoachIsOffered) {
  struct Sent {
    std::uint16_t type;
    std::vector<std::uint8_t> bytes;
    bool reliable;
  };
  std::vector<Sent> sent;
  int result = 0;
  auto send = [&](std::uint16_t type, std::span<const std::uint8_t> bytes, bool reliable) {
    sent.push_back({type, {bytes.begin(), bytes.end()}, reliable});
    return result;
  };
  auto stats = std::make_shared<coach::CoachStats>();
  CoachSender coach(send, stats, true);

  EXPECT_EQ(coach.pointer(1, 0x0102, 0x1122, 0xFFFF, 0x0807060504030201ull), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x5661);
  EXPECT_FALSE(sent[0].reliable);
  EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{1, 1, 0x02, 0x01, 0x22, 0x11, 0xFF, 0xFF, 0, 0, 0, 0, 1, 2, 3, 4, 5,
                                                      6, 7, 8, 0, 0, 0, 0}));
  EXPECT_EQ(coach.mode(2), 0);
  EXPECT_EQ(coach.request(2), 0);
  EXPECT_EQ(sent[1].type, 0x5666);
  EXPECT_EQ(sent[1].bytes, (std::vector<std::uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(sent[2].type, 0x5667);
  EXPECT_EQ(sent[2].bytes, (std::vector<std::uint8_t>{1, 2, 0, 0}));
  EXPECT_TRUE(sent[1].reliable && sent[2].reliable);
  EXPECT_EQ(coach.request(1), -3) << "only a request to draw is sent";

  gs_session::tallowfen::CoachInk ink;
  ink.points.resize(4);
  EXPECT_EQ(coach.ink(ink), 0);
  EXPECT_EQ(sent.back().type, 0x5663);
  EXPECT_EQ(sent.back().bytes.size(), 28u + 4 * 4);
  ink.points.resize(33);
  EXPECT_EQ(coach.ink(ink), -3) << "does not fit its buffer";

  result = -1; // the control stream is down
  EXPECT_EQ(coach.mode(1), -1);
  EXPECT_EQ(stats->sent_pointers, 1u);
  EXPECT_EQ(stats->sent_modes, 1u);
  EXPECT_EQ(stats->sent_requests, 1u);
  EXPECT_EQ(stats->sent_inks, 1u);
  EXPECT_EQ(stats->sent_ink_points, 4u);
  EXPECT_EQ(stats->refused_sends, 3u);

  // A host without the coach: nothing goes out.
  const std::size_t before = sent.size();
  CoachSender closed(send, stats, false);
  EXPECT_EQ(closed.pointer(1, 1, 1, 1, 1), -1);
  EXPECT_EQ(closed.ink({}), -1);
  EXPECT_EQ(closed.mode(1), -1);
  EXPECT_EQ(closed.request(2), -1);
  EXPECT_EQ(sent.size(), before);
  EXPECT_EQ(stats->refused_sends, 7u);
}

TEST(LiveMedia, FrameGapsVolumeAndPresenterModes) {
  EXPECT_EQ(frame_gap(10, 11).missing, 0u);
  EXPECT_EQ(frame_gap(10, 14).missing, 3u);
  EXPECT_EQ(frame_gap(10, 14).expected, 3u);
  EXPECT_EQ(frame_gap(10, 70011).missing, 0u) << "a restarted counter is no loss";
  EXPECT_EQ(frame_gap(0xFFFFFFFF, 1).missing, 1u);

  const std::vector<float> in{0.5f, -1.0f, 0.25f};
  std::vector<float> out(3);
  scale_samples(in, 100, out);
  EXPECT_EQ(out, in);
  scale_samples(in, 50, out);
  EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f, 0.125f}));

  using kp_render::present::PresenterMode;
  EXPECT_FALSE(presenter_config(options::PresentMode::lowest, 60, 0).display_sync);
  EXPECT_TRUE(presenter_config(options::PresentMode::balanced, 60, 0).display_sync);
  const auto smooth = presenter_config(options::PresentMode::smooth, 30, 0);
  EXPECT_EQ(smooth.mode, PresenterMode::Paced);
  EXPECT_EQ(smooth.refresh_rate, 60.0f);
  EXPECT_EQ(smooth.frame_rate, 30.0f);
}

TEST(LiveMedia, PresentTraceAndReportCounting) {
  EXPECT_EQ(PresentTrace::open("/nonexistent-folder/trace.csv"), nullptr);
  const auto path = std::filesystem::temp_directory_path() / ("kp-trace-" + std::to_string(::getpid()) + ".csv");
  std::shared_ptr<PresentTrace> trace = PresentTrace::open(path.string());
  ASSERT_TRUE(trace);
  auto counters = std::make_shared<Counters>();
  auto last = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto tracker = std::make_shared<latency::LatencyTracker>();
  tracker->set_reports_display_time(true);
  tracker->on_decoded(9000, {60, 100, 140, 150, 0});
  auto callback = present_callback(counters, trace, tracker, last);
  kp_render::present::PresentReport r;
  r.kind = kp_render::present::PresentKind::Rendered;
  r.source_time_us = 777;
  r.info_times_us = {100, 110, 150};
  r.taken_us = 170;
  r.committed_us = 200;
  r.frame_ids = {5, 9000};
  callback(r);
  r.kind = kp_render::present::PresentKind::Displayed;
  r.drawable_us = 180;
  callback(r);
  r.kind = kp_render::present::PresentKind::Dropped;
  callback(r); // after a render start: not a drop
  r.taken_us = 0;
  callback(r);
  EXPECT_EQ(counters->rendered.load(), 1u);
  EXPECT_EQ(counters->dropped.load(), 1u);
  EXPECT_EQ(counters->queue_sum_us.load(), 20u);
  EXPECT_EQ(counters->render_sum_us.load(), 30u);
  EXPECT_EQ(last->load(), 0u); // rendered, and reported without a time on screen: not shown
  // The frame reached the latency tracker: rendered, then displayed (without a time).
  const auto window = tracker->close_window();
  EXPECT_EQ(window.frames, 1u);
  EXPECT_EQ(window.displayed_frames, 0u);
  EXPECT_DOUBLE_EQ(window.total_max_ms, 0.14);
  trace.reset();
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            "rtp_ts,frame,received_us,decode_submitted_us,decoded_us,scheduled_us,render_start_us,drawable_us,"
            "committed_us,presented_us\n9000,5,100,110,150,-1,170,180,200,-1\n");
  std::filesystem::remove(path);

  // The host time of a picture that was shown is the one clips are asked for up to.
  auto shown = present_callback(std::make_shared<Counters>(), nullptr, nullptr, last);
  r.kind = kp_render::present::PresentKind::Displayed;
  r.presented_us = 1'000;
  shown(r);
  EXPECT_EQ(last->load(), 777u);
  r.source_time_us.reset(); // a picture without a host time changes nothing
  shown(r);
  EXPECT_EQ(last->load(), 777u);
}

TEST(LiveConnect, CancelDuringTheStartRaisesTheAbortFlag) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  {
    CancelWatcher watcher(cancel, abort);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(abort->load());
    cancel->store(true);
    for (int i = 0; i < 200 && !abort->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(abort->load());
  }
  // Once the start has returned the flag is left alone.
  cancel->store(false);
  abort->store(false);
  { CancelWatcher watcher(cancel, abort); }
  cancel->store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(abort->load());
}

TEST(LiveMedia, WindowAccountingOfFramesBytesAndLatency) {
  FrameAccounting a;
  Counters counters;
  gs_video::depacketizer::DecodeUnit u;
  u.data = std::make_shared<const std::vector<std::uint8_t>>(100);
  u.first_packet_time_us = 1000;
  u.completion_time_us = 1400;
  const struct {
    std::uint32_t frame;
    std::uint16_t latency;
    std::uint32_t input;
  } frames[] = {{10, 0, 0}, {11, 25, 7}, {14, 12, 0}, {70014, 40, 9}};
  std::uint64_t now = 5'000'000;
  for (const auto& f : frames) {
    u.frame_number = f.frame;
    u.host_latency_tenths_ms = f.latency;
    u.input_sequence = f.input;
    EXPECT_FALSE(a.arrived(u, now += 1000));
    a.received(u);
    a.decoded(1900, 1400);
  }
  counters.rendered = 3;
  counters.dropped = 1;
  EXPECT_EQ(a.input_number(), 9u);
  EXPECT_EQ(a.input_changes(), 2u) << "frames without an input number change nothing";
  const auto closed = a.take(now, counters, 0x100);
  const auto& w = closed.snapshot;
  EXPECT_EQ(w.window_start_us, 5'001'000u);
  EXPECT_EQ(w.window_end_us, now);
  EXPECT_EQ(w.frames_received, 4u);
  EXPECT_EQ(w.frames_lost, 2u) << "14 after 11 misses two; a jump of 70000 is a new count";
  EXPECT_EQ(w.frames_expected, 6u);
  EXPECT_EQ(closed.bytes, 400u);
  EXPECT_EQ(w.host_latency_min, 12);
  EXPECT_EQ(w.host_latency_max, 40);
  EXPECT_EQ(w.host_latency_count, 3u);
  EXPECT_EQ(w.reassembly_us_total, 1600u);
  EXPECT_EQ(w.decode_us_total, 2000u);
  EXPECT_EQ(w.frames_rendered, 3u);
  EXPECT_EQ(w.frames_dropped, 1u);
  EXPECT_EQ(counters.rendered.load(), 0u);
  EXPECT_EQ(w.video_format, 0x100u);
  EXPECT_EQ(a.take(now, counters, 0x100).bytes, 0u) << "each window counts its own bytes";
  // The next window starts now and closes a second later.
  u.frame_number = 70015;
  EXPECT_FALSE(a.arrived(u, now + 1'000'000));
  EXPECT_TRUE(a.arrived(u, now + 1'000'001));
}

TEST(LiveStream, CoachCountersLineNamesEveryCounterInItsPlace) {
  coach::CoachStats c;
  // Each counter its own number, so that two swapped in the line show.
  c.rosters = 1;
  c.pointer_messages = 2;
  c.others_pointers = 3;
  c.inks = 4;
  c.ink_points = 5;
  c.pings = 6;
  c.clears = 7;
  c.sent_pointers = 8;
  c.sent_inks = 9;
  c.sent_ink_points = 10;
  c.sent_modes = 11;
  c.sent_requests = 12;
  c.refused_sends = 13;
  EXPECT_EQ(coach_counters_line(c),
            "coach: received rosters 1, pointer messages 2 (others' entries 3), ink 4 (5 points), pings 6, clears 7; "
            "sent pointer 8, ink 9 (10 points), mode 11, request 12, refused 13\n");
}
