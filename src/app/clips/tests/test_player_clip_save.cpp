// Saving a player clip through the real bridge under Xvfb: raw bytes with the clip's id and
// hexadecimal name go into "Kestrove" of the videos folder, or the folder the engine names.

#include "commands/commands.h"

#include "child_process.h"
#include "clips/clips.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string desk_id = "0123456789abcdef0123456789abcdef";
const std::string den_id = "fedcba9876543210fedcba9876543210";
const std::string round_id = "00000000000000000000000000000001";

// Clip bytes for the page: a one-second MP4 made by ffmpeg, as base64.
std::string short_mp4_base64(const std::filesystem::path& dir) {
  const auto file = dir / "short.mp4";
  test::shell_output("ffmpeg -v error -nostdin -f lavfi -i testsrc=d=1:s=160x120:r=10 "
                     "-c:v mpeg4 -y '" + file.string() + "'");
  return test::shell_output("base64 -w0 '" + file.string() + "'");
}

// "<codec type>,<width>" of the file's first stream as ffprobe reads it.
std::string probe(const std::filesystem::path& file) {
  auto text = test::shell_output("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=codec_type,width -of csv=p=0 '" + file.string() + "'");
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) {
    text.pop_back();
  }
  return text;
}

struct SaveBench {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  std::optional<webshell::App> app;
  std::shared_ptr<clips::PlayerClips> held;
  std::optional<webshell::Window> main;

  // The videos folder of the XDG user folders is "<home>/Films".
  bool start(const std::function<void(webshell::App&)>& manage = {}) {
    if (!fixture.ok()) {
      return false;
    }
    std::filesystem::create_directories(fixture.home() / "config");
    std::ofstream(fixture.home() / "config" / "user-dirs.dirs")
        << "XDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    webshell::Builder builder;
    builder.invoke_handler(commands::invoke_handler);
    app = fixture.build(builder);
    held = std::make_shared<clips::PlayerClips>(dir.path() / "player-clips");
    app->manage(held);
    if (manage) {
      manage(*app);
    }
    webshell::WindowOptions options;
    options.label = "main";
    options.url = webshell::app_url("index.html");
    main = fixture.open(options);
    return main.has_value();
  }

  // Runs `calls` in the page after the helpers: save(id, name, bytes) answers the reply or
  // "error: <text>"; mp4 holds the short clip's bytes.
  json run(const std::string& calls) {
    const auto result = shelltest::eval(*main, R"JS(
      const ipc = window.__TALLOWFEN_IPC__;
      const mp4 = Uint8Array.from(atob(')JS" + short_mp4_base64(dir.path()) + R"JS('), c => c.charCodeAt(0));
      const hex = (s) => Array.from(new TextEncoder().encode(s), b => b.toString(16).padStart(2, '0')).join('');
      const save = async (id, name, bytes) => {
        try { return await ipc.invoke('player_clip_save', bytes, {headers: {'x-clip-id': id, 'x-clip-name': name}}); }
        catch (e) { return 'error: ' + e; } };
      const out = {};
      )JS" + calls + "\n      return out;");
    if (!result.json) {
      ADD_FAILURE() << result.error.value_or("");
      return nullptr;
    }
    return json::parse(*result.json);
  }
};

TEST(PlayerClipSave, WritesIntoKestroveOfTheVideosFolderWithoutAnEngine) {
  SaveBench bench;
  ASSERT_TRUE(bench.start());
  const auto kept = bench.held->folder();
  std::filesystem::create_directories(kept);
  std::ofstream(clips::clip_path(kept, desk_id)) << "kept";
  bench.held->insert({desk_id, "Desk", "Round one", 1000, 160, 120});
  bench.held->insert({den_id, "Den", std::nullopt, 1000, 160, 120});
  bench.held->insert({round_id, "Den", "Round one", 1000, 160, 120});

  const auto out = bench.run(R"JS(
      try { await ipc.invoke('player_clip_save', {id: 'x'}); } catch (e) { out.json = e; }
      out.desk = await save(')JS" + desk_id + R"JS(', hex('  Caf\u00e9/2 '), mp4);
      out.again = await save(')JS" + desk_id + R"JS(', '', mp4);
      out.unknown = await save('', '', mp4);
      out.notMp4 = await save(')JS" + den_id + R"JS(', '', Uint8Array.from([0, 0, 0, 8, 102, 116, 121, 113]));
      out.den = await save(')JS" + den_id + R"JS(', '', Uint8Array.from([0, 0, 0, 8, 102, 116, 121, 112]));
      out.round = await save(')JS" + round_id + R"JS(', 'zz', mp4);)JS");
  const auto folder = bench.fixture.home() / "Films" / "Kestrove";
  EXPECT_EQ(out, json::parse(R"({
    "json": "The clip didn't arrive.",
    "desk": {"file": ")" + (folder / "Caf\u00e9-2.mp4").string() + R"(", "name": "Caf\u00e9-2.mp4"},
    "again": "error: That clip is no longer here.",
    "unknown": "error: That clip is no longer here.",
    "notMp4": "error: That isn't a clip file.",
    "den": {"file": ")" + (folder / "Den clip.mp4").string() + R"(", "name": "Den clip.mp4"},
    "round": {"file": ")" + (folder / "Round one.mp4").string() + R"(", "name": "Round one.mp4"}})"));
  EXPECT_EQ(probe(folder / "Caf\u00e9-2.mp4"), "video,160");
  EXPECT_EQ(probe(folder / "Round one.mp4"), "video,160");
  // A saved clip is forgotten with its kept file.
  EXPECT_FALSE(std::filesystem::exists(clips::clip_path(kept, desk_id)));
  EXPECT_TRUE(std::holds_alternative<std::string>(bench.held->get(den_id)));
}

TEST(PlayerClipSave, TheEngineSettingChoosesTheFolder) {
  SaveBench bench;
  std::unique_ptr<test::child_process_t> engine;
  ASSERT_TRUE(bench.start([&](webshell::App& app) {
    auto state = std::make_shared<core::AppState>();
    app.manage(state);
    engine = apptest::start_fake_engine(bench.dir.path(), *state);
  }));
  ASSERT_TRUE(engine);
  for (const auto& id : {desk_id, den_id}) {
    bench.held->insert({id, "Desk", "Same name", 1000, 160, 120});
  }
  std::ofstream(bench.dir.path() / "clips_dir") << "Movies/Clips";
  auto out = bench.run("out.relative = await save('" + desk_id + "', '', mp4);");
  EXPECT_EQ(out, json::parse(R"({"relative": "error: The clips folder isn't a full path. )"
                             R"(Choose it again in Rewind settings."})"));
  EXPECT_FALSE(std::filesystem::exists(bench.fixture.home() / "Films"));
  EXPECT_TRUE(std::holds_alternative<clips::PlayerClip>(bench.held->get(desk_id)));

  const auto chosen = bench.dir.path() / "chosen" / "deeper";
  std::ofstream(bench.dir.path() / "clips_dir") << chosen.string();
  std::filesystem::create_directories(chosen);
  std::ofstream(chosen / "Same name.mp4") << "older";
  out = bench.run("out.first = await save('" + desk_id + "', '', mp4);\n"
                  "out.second = await save('" + den_id + "', '', mp4);");
  EXPECT_EQ(out["first"]["name"], "Same name (2).mp4");
  EXPECT_EQ(out["second"]["name"], "Same name (3).mp4");
  EXPECT_EQ(probe(chosen / "Same name (3).mp4"), "video,160");
  std::ifstream older(chosen / "Same name.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
}

} // namespace
