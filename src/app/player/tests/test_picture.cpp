// The picture a session streams with: validation of the stored words, the computer key, the
// picture block and its options from the host's limits, and quality changes finished once
// for their own request id, in a real app under Xvfb.

#include "player/picture.h"

#include "child_process.h"
#include "session/record.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "start_request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using nlohmann::json;
using playertest::start_request;
using session::EntryKind;
using session::StartRequest;

TEST(PictureWords, ValidationFollowsTheStoredForms) {
  struct Case {
    const char* resolution;
    const char* rate;
    std::uint32_t bitrate_kbps;
    std::optional<std::string> complaint;
  };
  const std::string resolution = "Resolution must be Auto, 720p, 1080p, 1440p, 4K or Source.";
  const std::string rate = "Frame rate must be Auto, Source or a whole number from 1 to 65534.";
  const std::string bandwidth = "Bandwidth must be Auto or 0.5–500 Mbps.";
  const Case cases[] = {
      {"+1080", "auto", 0, {}},
      {"0720", "native", 500, {}},
      {"native", "1", 500000, {}},
      {"1080p", "auto", 0, resolution},
      {"-720", "auto", 0, resolution},
      {"900", "auto", 0, resolution},
      {"+", "auto", 0, resolution},
      {"", "auto", 0, resolution},
      {"4294968016", "auto", 0, resolution}, // 720 past 32 bits
      {"auto", "060", 0, rate},
      {"auto", "65534", 0, {}},
      {"auto", "65535", 0, rate},
      {"auto", "+60", 0, rate},
      {"auto", "0", 0, rate},
      {"auto", "", 0, rate},
      {"auto", "99999999999", 0, rate},
      {"auto", "auto", 499, bandwidth},
      {"auto", "auto", 500001, bandwidth},
  };
  for (const auto& c : cases) {
    shell::Picture picture;
    picture.resolution = c.resolution;
    picture.rate = c.rate;
    picture.bitrate_kbps = c.bitrate_kbps;
    EXPECT_EQ(picture.validate(), c.complaint) << c.resolution << " / " << c.rate;
  }
}

TEST(PictureWords, GoalViewAndComputerKey) {
  for (const auto& [word, goal] :
       std::vector<std::pair<std::string, std::string>>{{"quality", "quality"},
                                                        {"performance", "performance"},
                                                        {"balanced", "balanced"},
                                                        {"Quality", "balanced"},
                                                        {"", "balanced"}}) {
    EXPECT_EQ(player::normalize_goal(word), goal) << word;
  }
  for (const auto& [word, view] : std::vector<std::pair<std::string, std::string>>{
           {"fit", "fit"}, {"fill", "fill"}, {"auto", "auto"}, {"stretch", "auto"}}) {
    EXPECT_EQ(player::normalize_view(word), view) << word;
  }
  struct Case {
    StartRequest request;
    const char* key;
  };
  const Case cases[] = {
      {start_request("pc-1", "Den"), "pc-1"},
      {start_request("pc-2", "Den", EntryKind::invite, "ignored.example"), "pc-2"},
      {start_request("pc-3", "Den", EntryKind::link, "play.example:8443"),
       "link-play.example:8443"},
      {start_request("pc-4", "Den", EntryKind::link), "link-host"},
      {start_request("pc-5", "Den", EntryKind::link, ""), "link-host"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::picture_key(c.request), c.key) << c.request.computer_id;
  }
}

class PictureSession : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
  }

  std::shared_ptr<session::Session> begin(StartRequest request) {
    auto session = m_sessions->begin(std::move(request), false);
    EXPECT_TRUE(session);
    return session;
  }

  test::temp_dir_t m_dir;
  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
};

TEST_F(PictureSession, OptionsFollowTheHostsLimits) {
  struct Case {
    session::PictureLimits limits;
    json resolutions;
    json rates;
  };
  const Case cases[] = {
      {{1440, 60, 0, 0, 120}, {"auto", "720", "1080", "1440"}, {"auto", "30", "60", "native"}},
      {{0, 0, 0, 0, 0},
       {"auto", "720", "1080", "1440", "2160"},
       {"auto", "30", "60", "120", "144"}},
      {{1080, 144, 2560, 1440, 0},
       {"auto", "720", "1080", "native"},
       {"auto", "30", "60", "120", "144"}},
      {{700, 29, 0, 0, 0}, {"auto"}, {"auto"}},
  };
  auto session = begin(start_request("pc-1", "Den"));
  for (const auto& c : cases) {
    session->picture_limits.set(c.limits);
    const auto options = session::picture_options(*session);
    EXPECT_EQ(options["resolutions"], c.resolutions) << c.limits.max_height;
    EXPECT_EQ(options["rates"], c.rates) << c.limits.max_fps;
    EXPECT_EQ(options["source"], (json{{"fps", c.limits.native_fps},
                                       {"height", c.limits.native_height},
                                       {"width", c.limits.native_width}}));
  }
  EXPECT_EQ(session::picture_options(*session)["route"], nullptr);
  EXPECT_EQ(session::picture_options(*session)["screen"], nullptr);

  // The player's screen, the route, and codecs both sides offer.
  player::Capabilities caps;
  caps.display = player::DisplayCaps{2560, 1600, 120, false};
  caps.decoders = std::map<std::string, player::DecoderCaps>{{"h264", {true, false, false, false}},
                                                             {"hevc", {true, true, true, true}}};
  session->player_caps.set(caps);
  session->encoder_caps.set({std::array{true, true, true}, std::array{false, true, false},
                             std::array{false, true, false}, true});
  session->route.set("lan");
  const auto options = session::picture_options(*session);
  EXPECT_EQ(options["route"], "lan");
  EXPECT_EQ(options["screen"], (json{{"width", 2560}, {"height", 1600}, {"refresh_hz", 120}}));
  EXPECT_EQ(options["codecs"], (json{"auto", "h264", "hevc"})); // no decoder for av1
  EXPECT_EQ(options["colours"], (json{"auto", "420", "444"}));
  EXPECT_EQ(options["hdr"], (json{"auto"})); // the screen can't show HDR
}

TEST_F(PictureSession, AComputersOwnPictureWinsOverTheGeneralOne) {
  auto prefs = m_shell->prefs();
  prefs.player.resolution = "720";
  prefs.player.goal = "quality";
  shell::Picture own;
  own.resolution = "1440";
  own.rate = "120";
  own.goal = "fast"; // an old file's word
  own.bitrate_kbps = 30000;
  own.codec = "hevc";
  prefs.player.pictures["link-play.example"] = own;
  ASSERT_EQ(m_shell->save_prefs(prefs), "");

  const StartRequest linked = start_request("pc-9", "Den", EntryKind::link, "play.example");
  const auto for_link = session::prefs_for_host(m_app, linked);
  EXPECT_EQ(for_link.default_picture(), own);
  EXPECT_TRUE(for_link.pictures.empty());
  const StartRequest other = start_request("pc-9", "Den");
  EXPECT_EQ(session::prefs_for_host(m_app, other).resolution, "720");

  auto session = begin(linked);
  const auto block = session::picture_json(*session, m_app, "1440p120", std::nullopt);
  EXPECT_EQ(block["own"], true);
  EXPECT_EQ(block["resolution"], "1440");
  EXPECT_EQ(block["rate"], "120");
  EXPECT_EQ(block["goal"], "balanced");
  EXPECT_EQ(block["bitrate_kbps"], 30000);
  EXPECT_EQ(block["codec"], "hevc");
  EXPECT_EQ(block["now"], "1440p120");
  EXPECT_EQ(block["limited"], nullptr);
  EXPECT_EQ(block["options"], session::picture_options(*session));
  session::finish(m_app, *session, std::nullopt);

  session = begin(other);
  const auto general = session::picture_json(*session, m_app, std::nullopt, "this screen");
  EXPECT_EQ(general["own"], false);
  EXPECT_EQ(general["goal"], "quality");
  EXPECT_EQ(general["limited"], "this screen");
}

TEST_F(PictureSession, AChangeIsFinishedOnceForItsOwnRequestId) {
  enum class Then { acknowledged, player_error, save_fails, ended, replaced };
  struct Case {
    const char* name;
    Then then;
    std::optional<std::string> answer;
    bool saved;
  };
  const std::string ended = "The session ended before the quality change completed.";
  const Case cases[] = {
      {"acknowledged", Then::acknowledged, std::nullopt, true},
      {"player error", Then::player_error, "The Player couldn't apply that.", false},
      {"save fails", Then::save_fails, "<save error>", false},
      {"session ended", Then::ended, ended, false},
      {"another session current", Then::replaced, ended, false},
  };
  std::uint64_t next_id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string computer = std::string{"pc-"} + c.name;
    auto session = begin(start_request(computer, "Den"));
    ASSERT_TRUE(session);
    session->status.with([](session::ConnectStatus& status) {
      status.phase = "playing";
      status.message = "Playing";
      status.stats = json{{"fps", 60}};
      status.marks = json::object();
      status.inputs = json::object();
    });
    shell::Picture asked;
    asked.resolution = "2160";
    asked.rate = "144";
    std::vector<std::optional<std::string>> answers;
    const auto id = ++next_id;
    session->quality_change.set(
        session::QualityChange{asked, {}, id, 1, true, [&](std::optional<std::string> answer) {
                                 answers.push_back(std::move(answer));
                               }});

    const auto begun = session::begin_quality_change(*session, m_app);
    EXPECT_TRUE(begun.quality_pending);
    EXPECT_EQ(begun.phase, "connecting");
    EXPECT_EQ(begun.message, "Applying quality…");
    EXPECT_EQ(begun.stats, nullptr);
    EXPECT_EQ(begun.picture["now"], nullptr);
    // The live readout arrives while the change is pending.
    session->status.with([&](session::ConnectStatus& status) {
      status.picture["now"] = "1080p60";
      status.picture["limited"] = 7; // not a text: dropped
    });

    // A stale or foreign id answers nobody and changes nothing.
    session::finish_quality_change(m_app, *session, id - 1, std::nullopt);
    session::finish_quality_change(m_app, *session, id + 1, "late");
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(session->status.get().quality_pending);

    std::optional<std::string> error;
    std::shared_ptr<session::Session> newer;
    const auto prefs_path = m_shell->prefs_path();
    switch (c.then) {
    case Then::acknowledged:
      break;
    case Then::player_error:
      error = c.answer;
      break;
    case Then::save_fails:
      // A folder where the file goes: the rename over it fails.
      std::filesystem::remove(prefs_path);
      std::filesystem::create_directories(prefs_path / "in-the-way");
      break;
    case Then::ended:
      session::finish(m_app, *session, std::nullopt);
      break;
    case Then::replaced:
      m_sessions->clear_if_current(*session);
      newer = begin(start_request("pc-newer", "Den"));
      break;
    }
    session::finish_quality_change(m_app, *session, id, error);
    session::finish_quality_change(m_app, *session, id, std::nullopt); // taken already
    if (c.then == Then::save_fails) {
      std::filesystem::remove_all(prefs_path);
    }

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(session->quality_change.get().has_value());
    std::ifstream file(prefs_path);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(text.find('"' + computer + '"') != std::string::npos, c.saved) << text;
    const auto card = session->status.get();
    if (c.then == Then::save_fails) {
      ASSERT_TRUE(answers[0].has_value());
      EXPECT_FALSE(answers[0]->empty());
      EXPECT_EQ(card.message, answers[0]);
      EXPECT_TRUE(card.quality_error);
      EXPECT_FALSE(card.quality_pending);
    } else {
      EXPECT_EQ(answers[0], c.answer);
    }
    if (c.then == Then::acknowledged) {
      EXPECT_FALSE(card.quality_pending);
      EXPECT_FALSE(card.quality_error);
      EXPECT_EQ(session->committed_picture.get(), asked);
      EXPECT_EQ(card.message, "Applying quality…"); // phase and message stay
      EXPECT_EQ(card.picture["own"], true);
      EXPECT_EQ(card.picture["resolution"], "2160");
      EXPECT_EQ(card.picture["now"], "1080p60");
      EXPECT_EQ(card.picture["limited"], nullptr);
      EXPECT_EQ(m_app.state<shell::Shell>()->connect_card()->at("quality_pending"), false);
    } else {
      EXPECT_EQ(session->committed_picture.get(), shell::Picture{});
    }
    if (c.then == Then::player_error || c.then == Then::save_fails) {
      EXPECT_EQ(card.phase, "connecting");
      EXPECT_EQ(card.stats, nullptr);
      EXPECT_EQ(card.marks, nullptr);
      EXPECT_EQ(card.inputs, nullptr);
      EXPECT_EQ(card.picture["now"], nullptr);
    }
    if (c.then == Then::ended || c.then == Then::replaced) {
      EXPECT_TRUE(card.quality_pending); // the card is no longer shown
    }
    session::finish(m_app, newer ? *newer : *session, std::nullopt);
  }
}

} // namespace
