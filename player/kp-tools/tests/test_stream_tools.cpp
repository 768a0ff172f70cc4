#include <gtest/gtest.h>

#include <fstream>

#include "kp_app/status.h"
#include "kp_tools/session_tools.h"

using namespace kestrove_player::session_tools;

namespace {

// A stream's tools with every callback recorded.
struct Harness {
  std::vector<std::string> lines; // "name fields"
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> sent;
  int posts = 0;
  std::shared_ptr<StreamTools> tools = std::make_shared<StreamTools>(
      "/nonexistent/clips", "Den", std::nullopt, nullptr, [this] { ++posts; },
      [this](std::string name, nlohmann::json fields) { lines.push_back(name + " " + fields.dump()); },
      [] { return std::uint64_t{0}; });

  StreamTools::SendMessage sender() {
    return [this](std::uint16_t type, std::span<const std::uint8_t> payload) {
      sent.emplace_back(type, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    };
  }
  void host_says(std::vector<std::uint8_t> payload, std::uint16_t type = input_rights_message) {
    tools->receive(type, payload);
  }
};

std::string inputs(bool gp, bool km, bool gp_off, bool km_off, bool host) {
  return "inputs " + StreamTools::inputs_fields({static_cast<std::uint8_t>((gp ? 1 : 0) | (km ? 2 : 0)),
                                                 static_cast<std::uint8_t>((gp_off ? 1 : 0) | (km_off ? 2 : 0))},
                                                host)
                         .dump();
}

} // namespace

// The line the desktop app reads, as the session loop writes the tools' event.
TEST(StreamTools, InputsLineIsExact) {
  EXPECT_EQ(kestrove_player::status::event_line("inputs",
                                                StreamTools::inputs_fields({kind::gamepad, kind::keyboard_mouse}, true)),
            R"({"event":"inputs","granted":{"gamepad":true,"keyboard_mouse":false},"host":true,)"
            R"("off":{"gamepad":false,"keyboard_mouse":true}})"
            "\n");
}

TEST(StreamTools, ConnectingReportsOnceAndTheUsersChoiceGoesToTheHost) {
  Harness h;
  h.tools->input_self(kind::gamepad); // before the connection: kept, nothing sent or written
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.lines.empty());
  h.tools->connected(0x7d1, h.sender(), nullptr);
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(true, true, true, false, true)}));
  EXPECT_EQ(h.posts, 1);

  h.tools->input_self(kind::keyboard_mouse | 0xF0); // other bits are not the user's to set
  ASSERT_EQ(h.sent.size(), 1U);
  EXPECT_EQ(h.sent[0].first, 0x5605);
  EXPECT_EQ(h.sent[0].second, (std::vector<std::uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(h.tools->rights(), (Rights{kind::all, kind::keyboard_mouse}));
  h.tools->input_self(kind::keyboard_mouse); // same choice: told again, no new line
  EXPECT_EQ(h.sent.size(), 2U);
  EXPECT_EQ(h.lines.size(), 2U);
  EXPECT_EQ(h.lines.back(), inputs(true, true, false, true, true));
  EXPECT_EQ(h.posts, 2);
}

TEST(StreamTools, KeepsTheHostsGrantAndIgnoresWhatIsNotIt) {
  Harness h;
  h.tools->connected(0x400, h.sender(), nullptr);
  h.lines.clear();
  h.host_says({1, 0x01, 0x02, 0}); // gamepad granted, keyboard and mouse switched off
  EXPECT_EQ(h.tools->rights(), (Rights{kind::gamepad, kind::keyboard_mouse}));
  h.host_says({1, 0xFD, 0x06, 0}); // the same once masked: no second line
  h.host_says({1, 0x03, 0x00});    // short
  h.host_says({0, 0x03, 0x00, 0}); // version 0
  h.host_says({1, 0x03, 0x00, 0}, 0x5650); // not the tools' message
  h.host_says({}, 0x5653);
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(true, false, false, true, true)}));
  h.host_says({2, 0x03, 0x00, 0, 9, 9}); // a later, longer version keeps its first bytes' meaning
  EXPECT_EQ(h.tools->rights(), (Rights{kind::all, 0}));
  EXPECT_EQ(h.lines.size(), 2U);
  EXPECT_TRUE(h.sent.empty());
}

TEST(StreamTools, HostWithoutInputRightsGetsNoMessage) {
  Harness h;
  h.tools->connected(0x200, h.sender(), nullptr);
  h.tools->input_self(kind::all);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_EQ(h.tools->rights().off, kind::all);
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(true, true, false, false, false),
                                               inputs(true, true, true, true, false)}));
}

TEST(StreamTools, ClipsAreNotMadeAndNothingWaits) {
  Harness h;
  EditorLink link("/nonexistent/clip-edits");
  EditorLink clone = link.clone();
  EXPECT_EQ(clone.folder(), link.folder());
  h.tools->connected(0x400, h.sender(), nullptr);
  h.lines.clear();
  h.tools->request_clip(30);
  h.tools->save_clip(0, 30, true);
  h.tools->edit_clip();
  h.tools->cancel_clip();
  h.tools->clip_done("0123456789abcdef0123456789abcdef");
  h.tools->discard_clip();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(clone.take_waiting().empty());
  EXPECT_EQ(h.tools->volume()->load(), 100);
  h.tools->set_fullscreen(true);
  EXPECT_TRUE(h.tools->fullscreen());
}

TEST(StreamTools, EditFilesAreRemovedOnceAndMissingOnesAreNoError) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "kp_tools_edit_files";
  std::filesystem::create_directories(dir);
  const auto kept = dir / "kept.mp4", copy = dir / "copy.mp4";
  std::ofstream(kept) << "k";
  std::ofstream(copy) << "c";
  remember_edit_file(copy);
  remember_edit_file(dir / "already-gone.mp4");
  remove_edit_files();
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::ofstream(copy) << "c";
  remove_edit_files(); // the list was emptied
  EXPECT_TRUE(std::filesystem::exists(copy));
  std::filesystem::remove_all(dir);
}
