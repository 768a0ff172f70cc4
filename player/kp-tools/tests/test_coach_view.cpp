// The coach view: where the video lies in the window, the scene it hands its surface, when it
// asks to run again, and the "marks" status it reports; the raster surface's overlay images;
// and the fields of the marks status.
#include <gtest/gtest.h>

#include <cstdlib>

#include "coach_fixture.h"
#include "kp_tools/coach_view.h"
#include "kp_tools/marks_json.h"
#include "kp_tools/raster_surface.h"

using namespace kestrove_player;
using kp_coach::client::RectF;
using kp_coach::client::Scene;

namespace {

struct Shown {
  std::size_t inks = 0, rings = 0, pointers = 0, tags = 0, edge_markers = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 0;
};

struct RecordingSurface final : coach::CoachSurface {
  std::shared_ptr<std::vector<Shown>> shows = std::make_shared<std::vector<Shown>>();
  void show(const Scene& s, std::uint32_t w, std::uint32_t h, double scale, double) override {
    shows->push_back({s.inks.size(), s.rings.size(), s.pointers.size(), s.tags.size(), s.edge_markers.size(), w, h,
                      scale});
  }
};

// A view over a started client, on a clock the test moves.
struct ViewRig {
  coach_test::Started started{coach_test::drawing, 3, 40, 1000};
  std::shared_ptr<coach::CoachStream> stream = std::make_shared<coach::CoachStream>();
  std::pair<session::Sender, session::Receiver> channel = kestrove_player::channel::make<session::Input>();
  std::shared_ptr<std::vector<Shown>> shows;
  std::uint64_t now = 1000;
  std::chrono::steady_clock::time_point instant{std::chrono::seconds(100)};
  std::unique_ptr<coach::CoachView> view;

  explicit ViewRig(bool with_roster = true) {
    if (!with_roster) started.client->start(true, started.sender, now);
    stream->client = started.client;
    stream->frame_width = 1920;
    stream->frame_height = 1080;
    auto surface = std::make_unique<RecordingSurface>();
    shows = surface->shows;
    coach::ViewClock clock{[this] { return now; }, [this] { return instant; }};
    view = std::make_unique<coach::CoachView>(channel.first, stream, std::move(surface), false, clock);
  }
  // The marks events sent so far.
  std::vector<nlohmann::json> marks() {
    std::vector<nlohmann::json> out;
    while (auto input = channel.second.try_recv()) {
      const auto& event = std::get<session::stream_event::Event>(std::get<session::input::Stream>(*input).event);
      EXPECT_EQ(event.name, "marks");
      out.push_back(event.fields);
    }
    return out;
  }
};

void expect_rect(const RectF& r, double x, double y, double w, double h, const std::string& what) {
  EXPECT_NEAR(r.x, x, 0.01) << what;
  EXPECT_NEAR(r.y, y, 0.01) << what;
  EXPECT_NEAR(r.w, w, 0.01) << what;
  EXPECT_NEAR(r.h, h, 0.01) << what;
}

} // namespace

TEST(CoachView, FitAndFillPlaceTheVideo) {
  struct row_t {
    const char* what;
    std::uint32_t width, height;
    double scale;
    std::int32_t fw, fh;
    bool fill;
    RectF visible, frame;
  };
  const row_t rows[] = {
    {"fit, no bars", 1920, 1080, 1, 1280, 720, false, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    {"letterbox", 1920, 1200, 1, 1920, 1080, false, {0, 60, 1920, 1080}, {0, 60, 1920, 1080}},
    {"pillarbox", 1920, 1080, 2, 1000, 1000, false, {210, 0, 540, 540}, {210, 0, 540, 540}},
    {"odd bars truncate", 1921, 1000, 1, 1000, 1000, false, {460, 0, 1000, 1000}, {460, 0, 1000, 1000}},
    {"fill crops the sides", 1600, 1200, 2, 1920, 1080, true, {0, 0, 800, 600}, {-133.33, 0, 1066.67, 600}},
    {"fill of the same shape", 1920, 1080, 1, 1280, 720, true, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    {"letterbox of a wide frame", 1000, 1000, 1, 1000, 500, false, {0, 250, 1000, 500}, {0, 250, 1000, 500}},
    {"fill, tall window", 1000, 1000, 1, 1000, 500, true, {0, 0, 1000, 1000}, {-500, 0, 2000, 1000}},
    {"unknown frame", 1280, 720, 2, 0, 0, false, {0, 0, 640, 360}, {0, 0, 640, 360}},
    {"unknown frame, fill", 1280, 720, 1, 1920, 0, true, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
    {"empty window", 0, 720, 1, 1920, 1080, false, {0, 0, 0, 720}, {0, 0, 0, 720}},
    {"scale 0 counts as 1", 800, 600, 0, 0, 0, false, {0, 0, 800, 600}, {0, 0, 800, 600}},
  };
  for (const auto& r : rows) {
    const auto layout = coach::view_layout(r.width, r.height, r.scale, r.fw, r.fh, r.fill);
    expect_rect(layout.visible, r.visible.x, r.visible.y, r.visible.w, r.visible.h, r.what);
    expect_rect(layout.frame, r.frame.x, r.frame.y, r.frame.w, r.frame.h, r.what);
  }
}

TEST(CoachView, ReportsTheMarksStatusFirstAndOnEveryChange) {
  ViewRig rig(false);
  rig.view->update(1920, 1080, 1);
  auto sent = rig.marks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["available"], false);
  EXPECT_EQ(sent[0]["tool"], "off");
  EXPECT_EQ(sent[0]["people"], nlohmann::json::array());
  rig.view->update(1920, 1080, 1);
  EXPECT_TRUE(rig.marks().empty()); // nothing changed

  rig.started.client->receive_roster(
      coach_test::roster(coach_test::drawing, 5,
                         {coach_test::person(0, 3, "Hostname", 0), coach_test::person(5, 3, "Me", 1, 5),
                          coach_test::person(9, 0, "Odd", 7, 2)}),
      rig.now);
  rig.view->update(1920, 1080, 1);
  sent = rig.marks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["available"], true);
  EXPECT_EQ(sent[0]["can_draw"], true);
  const auto& people = sent[0]["people"];
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(people[0], (nlohmann::json{{"id", 0}, {"name", "Hostname"}, {"colour", "#b7b5ff"}, {"kind", "host"},
                                       {"you", false}}));
  EXPECT_EQ(people[1]["you"], true);
  EXPECT_EQ(people[1]["kind"], "owner");
  EXPECT_EQ(people[1]["colour"], "#b5e07a");
  EXPECT_EQ(people[2]["kind"], "guest");
  EXPECT_EQ(people[2]["colour"], "#5fd4c4");

  rig.started.client->set_tool(kp_coach::client::tool::draw, rig.now);
  rig.view->update(1920, 1080, 1);
  sent = rig.marks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["tool"], "draw");

  // A session that has ended takes no more and the view carries on.
  rig.channel.second = kestrove_player::channel::make<session::Input>().second;
  rig.started.client->set_tool(kp_coach::client::tool::point, rig.now);
  rig.view->update(1920, 1080, 1);
}

TEST(CoachView, WakesWhileSomethingMovesAndWhenTheSceneNamesATime) {
  ViewRig rig;
  rig.started.client->clear_wake();
  EXPECT_TRUE(rig.started.client->set_wake());
  rig.view->update(1920, 1080, 1);
  EXPECT_TRUE(rig.started.client->set_wake()); // the update cleared it
  EXPECT_EQ(rig.view->next_wake(), std::nullopt); // nothing pending

  // Someone points: its tag starts to fade once the pointer has rested 1.5 s.
  rig.started.client->receive_pointers(coach_test::pointers({coach_test::entry(0, 1, 1, 30000, 30000)}), rig.now);
  rig.view->update(1920, 1080, 1);
  ASSERT_TRUE(rig.view->next_wake());
  EXPECT_EQ(*rig.view->next_wake() - rig.instant, std::chrono::milliseconds(1500));
  EXPECT_EQ(rig.shows->back().pointers, 1u);
  EXPECT_EQ(rig.shows->back().tags, 1u);

  rig.now += 1600; // fading: every 16 ms
  rig.view->update(1920, 1080, 1);
  ASSERT_TRUE(rig.view->next_wake());
  EXPECT_EQ(*rig.view->next_wake() - rig.instant, std::chrono::milliseconds(16));

  // A ping runs its rings at 16 ms steps too.
  rig.now += 1000;
  rig.started.client->receive_ink(coach_test::relay(1, 0, 0, 1, {{100, 100}}), rig.now);
  rig.view->update(1280, 720, 1);
  EXPECT_EQ(rig.shows->back().rings, 1u);
  EXPECT_EQ(*rig.view->next_wake() - rig.instant, std::chrono::milliseconds(16));
  EXPECT_EQ(rig.shows->back().width, 1280u);

  rig.now += 5000; // all over
  rig.view->update(1280, 720, 2);
  EXPECT_EQ(rig.view->next_wake(), std::nullopt);
  EXPECT_EQ(rig.shows->back().rings, 0u);
  EXPECT_EQ(rig.shows->back().scale, 2);
}

TEST(CoachView, ClosingRemovesTheOverlayAndPrintsTheMaximaOnlyWhenDebugging) {
  for (const bool debug : {false, true}) {
    ViewRig rig;
    rig.started.client->receive_pointers(
        coach_test::pointers({coach_test::entry(0, 1, 1, 30000, 30000), coach_test::entry(7, 1, 1, 100, 100)}),
        rig.now);
    rig.started.client->receive_ink(coach_test::relay(1, 0, 0, 1, {{100, 100}}), rig.now);
    rig.view->update(1920, 1080, 1);
    rig.now += 200; // two rings of the ping
    rig.view->update(1920, 1080, 1);
    if (debug) setenv("KESTROVE_PLAYER_DEBUG", "", 1);
    else unsetenv("KESTROVE_PLAYER_DEBUG");
    testing::internal::CaptureStderr();
    coach::CoachView::close(std::move(rig.view));
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("KESTROVE_PLAYER_DEBUG");
    EXPECT_EQ(err, debug ? "coach: most in one scene: inks 0, rings 2, pointers 2, tags 1, edge markers 0\n" : "");
    const Shown& last = rig.shows->back();
    EXPECT_EQ(last.width, 0u);
    EXPECT_EQ(last.inks + last.rings + last.pointers + last.tags + last.edge_markers, 0u);
  }
}

TEST(RasterSurface, HandsThePaintedImageOverAndRemovesItOnce) {
  auto stream = std::make_shared<coach::CoachStream>();
  struct Call {
    bool image;
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Call> calls;
  stream->overlay = [&](const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h) {
    calls.push_back({pixels != nullptr, w, h, pixels ? std::vector<std::uint8_t>(pixels, pixels + w * h * 4)
                                                    : std::vector<std::uint8_t>{}});
  };
  coach::RasterSurface surface(stream, std::nullopt);
  Scene dot;
  kp_coach::client::Ink ink;
  ink.parts = {{{4, 4}}};
  ink.width = 4;
  ink.colour = 0xFF0000;
  dot.inks.push_back(ink);

  surface.show(Scene{}, 16, 16, 1, 1);
  EXPECT_TRUE(calls.empty()); // nothing was shown, so nothing is removed
  surface.show(dot, 16, 12, 1, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].image);
  EXPECT_EQ(calls[0].width, 16u);
  EXPECT_EQ(calls[0].height, 12u);
  // The dot's centre is opaque red: bytes blue, green, red, alpha.
  const std::size_t at = (4 * 16 + 4) * 4;
  EXPECT_EQ(calls[0].bytes[at + 0], 0);
  EXPECT_EQ(calls[0].bytes[at + 1], 0);
  EXPECT_EQ(calls[0].bytes[at + 2], 255);
  EXPECT_EQ(calls[0].bytes[at + 3], 255);
  EXPECT_EQ(calls[0].bytes[(11 * 16 + 15) * 4 + 3], 0); // far corner clear

  surface.show(dot, 8, 8, 1, 1); // a new size reallocates the canvas
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].bytes.size(), 8u * 8 * 4);
  surface.show(Scene{}, 8, 8, 1, 1);
  surface.show(Scene{}, 8, 8, 1, 1);
  surface.show(dot, 0, 8, 1, 1);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[2].image);
  surface.show(dot, 8, 8, 1, 1);
  surface.show(dot, 8, 0, 1, 1); // a zero size removes it as well
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_FALSE(calls[4].image);
  EXPECT_FALSE(surface.shown());

  // Without an overlay to hand it to, nothing is drawn or kept.
  stream->overlay = nullptr;
  surface.show(dot, 8, 8, 1, 1);
  EXPECT_FALSE(surface.shown());
}

TEST(MarksJson, ColoursKindsAndToolsByTheirNames) {
  kp_coach::client::Status status;
  status.you = 4;
  const char* colours[] = {"#b7b5ff", "#7cc4ff", "#5fd4c4", "#f2c66d", "#f39ad1", "#b5e07a", "#f4a57e", "#c3c8de"};
  const char* kinds[] = {"host", "owner", "friend", "guest", "guest", "guest", "guest", "guest"};
  for (std::uint8_t i = 0; i < 8; ++i) status.people.push_back(coach_test::person(i, 0, "p", i, i));
  const char* tools[] = {"off", "point", "draw", "off"};
  for (std::uint8_t t = 0; t < 4; ++t) {
    status.tool = t;
    status.needs_absolute_pointer = t == 1;
    const auto json = coach::marks_json(status);
    EXPECT_EQ(json["tool"], tools[t]);
    EXPECT_EQ(json["needs_absolute_pointer"], t == 1);
    ASSERT_EQ(json["people"].size(), 8u);
    for (std::uint8_t i = 0; i < 8; ++i) {
      EXPECT_EQ(json["people"][i]["colour"], colours[i]);
      EXPECT_EQ(json["people"][i]["kind"], kinds[i]);
      EXPECT_EQ(json["people"][i]["you"], i == 4);
      EXPECT_EQ(json["people"][i]["id"], i);
    }
  }
  const auto json = coach::marks_json(status);
  for (const char* key : {"available", "can_point", "can_draw", "session_draws", "asks_draw"})
    EXPECT_EQ(json[key], false) << key;
  EXPECT_EQ(json.size(), 8u);
}
