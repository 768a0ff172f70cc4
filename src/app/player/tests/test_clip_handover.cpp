// A player's "clip" line taken over by the app under Xvfb: the checks of the line and its
// file, the copy kept in the player clips folder, "clip done" on the player's input and the
// page's Clip editor opened; the copy runs off the caller.

#include "player/clip_handover.h"

#include "child_process.h"
#include "clips/clips.h"
#include "logging/logging.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "start_request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr off_t two_gib = off_t{2} << 30;

// A file of `size` bytes that holds only its first four ("ftyp"-less, but the size counts).
void sparse_file(const std::filesystem::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (size > 0) {
    ASSERT_EQ(::pwrite(fd, "clip", 4, 0), 4);
    ASSERT_EQ(::ftruncate(fd, size), 0);
  }
  ::close(fd);
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct HandoverBench {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  std::optional<webshell::App> app;
  std::shared_ptr<clips::PlayerClips> held;
  std::shared_ptr<shell::Shell> shell;
  std::optional<webshell::Window> main;
  std::optional<player::RunContext> run;
  player::RunContext& context() { return *run; }
  int player_input = -1; // the player's end of its standard input

  bool start() {
    std::signal(SIGPIPE, SIG_IGN);
    if (!fixture.ok()) {
      return false;
    }
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (dir.path() / "app.log").string();
    settings.max_file_bytes = 1 << 20;
    if (!logging::configure(settings).empty()) {
      return false;
    }
    fixture.pages["/index.html"] =
        "<!doctype html><title>Kestrove</title><script src=\"clip.js\"></script><p>main</p>";
    fixture.pages["/clip.js"] = "window.opened = []; window.tallowfen = {refresh() {}, "
                                "openPlayerClip(clip) { window.opened.push(clip); }};";
    webshell::Builder builder;
    app = fixture.build(builder);
    held = std::make_shared<clips::PlayerClips>(dir.path() / "data" / "player-clips");
    app->manage(held);
    shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
    app->manage(shell);
    webshell::WindowOptions options;
    options.label = "main";
    options.url = webshell::app_url("index.html");
    main = fixture.open(options);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return false;
    }
    player_input = ends[0];
    auto session = std::make_shared<session::Session>(1, playertest::start_request("c1", "Desk"));
    session->control->put(ends[1]);
    run.emplace(
        player::RunContext{.program = {},
                           .arguments = {},
                           .picture_watch = std::nullopt,
                           .session = session,
                           .app = *app,
                           .route = {},
                           .host_prefs = {},
                           .clip_editor = true,
                           .clip_edits = dir.path() / "data" / "player" / "identity" / "clip-edits",
                           .host_name = {}});
    std::filesystem::create_directories(run->clip_edits);
    return main.has_value();
  }

  ~HandoverBench() {
    player::set_clip_copy({});
    if (player_input >= 0) {
      ::close(player_input);
    }
  }

  // What reached the player's input within `wait`.
  std::string player_read(std::chrono::milliseconds wait) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.empty() || got.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{player_input, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      char buffer[256];
      const auto read = ::read(player_input, buffer, sizeof buffer);
      if (read <= 0) {
        break;
      }
      got.append(buffer, static_cast<std::size_t>(read));
    }
    return got;
  }

  // The clips the page was asked to open.
  json opened() const {
    const auto result = shelltest::eval(*main, "return window.opened;");
    return result.json ? json::parse(*result.json) : json(nullptr);
  }

  bool wait_opened(std::size_t count) const {
    return shelltest::pump_until([&] { return opened().size() >= count; }, 30s);
  }
};

TEST(ClipHandover, RefusesWhatIsNotThePlayersClipAndTakesTheRest) {
  HandoverBench bench;
  ASSERT_TRUE(bench.start());
  const auto edits = bench.context().clip_edits;
  const std::string id = "0123456789ABCDEF0123456789abcdef";
  const std::string lower_id = "0123456789abcdef0123456789abcdef";
  const std::string empty_id(32, 'e');
  const std::string big_id(32, 'b');
  const std::string folder_id(32, 'f');
  const std::string away_id(32, 'a');
  sparse_file(edits / (empty_id + ".mp4"), 0);
  sparse_file(edits / (big_id + ".mp4"), two_gib + 1);
  std::filesystem::create_directories(edits / (folder_id + ".mp4"));
  sparse_file(bench.dir.path() / (away_id + ".mp4"), 10);
  sparse_file(edits / (away_id + ".mp4"), 10);
  const auto at = [&](const std::string& name) { return (edits / (name + ".mp4")).string(); };

  const std::string bad_id = "The Player sent a clip without a valid id.";
  const std::string elsewhere = "The Player's clip is not in its clip-edits folder.";
  const std::string not_clip = "The Player's clip file is not a clip.";
  const struct {
    json line;
    std::string reason;
  } refused[] = {
      {{{"id", std::string(31, 'a')}, {"path", at(std::string(31, 'a'))}}, bad_id},
      {{{"id", std::string(33, 'a')}, {"path", at(std::string(33, 'a'))}}, bad_id},
      {{{"id", std::string(31, 'a') + "g"}, {"path", at(std::string(31, 'a') + "g")}}, bad_id},
      {{{"id", 5}, {"path", at(away_id)}}, bad_id},
      {{{"id", away_id}, {"path", "clip-edits/" + away_id + ".mp4"}}, elsewhere},
      {{{"id", away_id}, {"path", (bench.dir.path() / (away_id + ".mp4")).string()}}, elsewhere},
      {{{"id", away_id}, {"path", (edits / ".." / "clip-edits" / "x.mp4").string()}}, elsewhere},
      {{{"id", lower_id}, {"path", at(lower_id)}}, elsewhere}, // no such file
      {{{"id", empty_id}, {"path", at(empty_id)}}, not_clip},
      {{{"id", big_id}, {"path", at(big_id)}}, not_clip},
      {{{"id", folder_id}, {"path", at(folder_id)}}, not_clip},
  };
  std::string toast_id;
  for (const auto& c : refused) {
    player::on_clip(bench.context(), c.line);
    const auto toasts = bench.shell->live_toasts(0);
    ASSERT_FALSE(toasts.empty());
    EXPECT_NE(toasts.back().id, toast_id) << c.line.dump();
    toast_id = toasts.back().id;
    EXPECT_EQ(toasts.back().text, "The Player's clip couldn't open in the Clip editor.");
    EXPECT_EQ(toasts.back().tone, "danger");
    EXPECT_NE(text_of(bench.dir.path() / "app.log")
                  .find("[tallowfen_app_lib::session][WARN] session own: Player clip refused: " +
                        c.reason),
              std::string::npos)
        << c.line.dump();
  }
  EXPECT_TRUE(std::filesystem::exists(at(big_id)));

  // A player started without the clip editor keeps its clips itself.
  sparse_file(edits / (id + ".mp4"), two_gib);
  auto context = bench.context();
  context.clip_editor = false;
  player::on_clip(context, {{"id", id}, {"path", at(id)}});

  // Exactly 2 GiB, named through a link, the id in upper case as the file is named.
  std::filesystem::create_symlink(at(id), bench.dir.path() / "link.mp4");
  player::on_clip(bench.context(), {{"id", id},
                                  {"path", (bench.dir.path() / "link.mp4").string()},
                                  {"host", "  " + std::string(200, 'h') + " "},
                                  {"title", "   "},
                                  {"duration_ms", -5},
                                  {"width", 5000000000},
                                  {"height", 1080}});
  ASSERT_TRUE(bench.wait_opened(1));
  const clips::PlayerClip record{lower_id, std::string(120, 'h'), std::nullopt, 0, 0, 1080};
  EXPECT_EQ(bench.opened(), json::parse(R"([{"duration_ms": 0, "height": 1080, "host": ")" +
                                        std::string(120, 'h') +
                                        R"(", "id": ")" + lower_id +
                                        R"(", "title": null, "width": 0}])"));
  EXPECT_EQ(std::get<clips::PlayerClip>(bench.held->get(lower_id)), record);
  struct stat kept {};
  ASSERT_EQ(::stat(clips::clip_path(bench.held->folder(), lower_id).c_str(), &kept), 0);
  EXPECT_EQ(kept.st_size, two_gib);
  EXPECT_EQ(bench.player_read(20s), "clip done " + lower_id + "\n");
  EXPECT_TRUE(std::filesystem::exists(at(id))) << "the player deletes its own file";

  // A line with the title and host as sent, once the slot is empty only logged.
  bench.context().session->control->empty();
  sparse_file(edits / (away_id + ".mp4"), 10);
  player::on_clip(bench.context(), {{"id", away_id}, {"path", at(away_id)}, {"host", 7},
                                  {"title", " Round one "}, {"duration_ms", 1.5},
                                  {"width", 1920}, {"height", 1080}});
  ASSERT_TRUE(bench.wait_opened(2));
  EXPECT_EQ(bench.opened()[1], json::parse(R"({"duration_ms": 0, "height": 1080, "host": "Host",
    "id": ")" + away_id + R"(", "title": "Round one", "width": 1920})"));
  EXPECT_TRUE(shelltest::pump_until(
      [&] {
        return text_of(bench.dir.path() / "app.log")
                   .find("Player clip " + away_id +
                         ": clip done not sent: Kestrove Player isn't running.") !=
               std::string::npos;
      },
      20s));
}

TEST(ClipHandover, TheCopyRunsOffTheLineReader) {
  HandoverBench bench;
  ASSERT_TRUE(bench.start());
  const std::string id(32, 'c');
  const auto file = bench.context().clip_edits / (id + ".mp4");
  sparse_file(file, 1000);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> copied{false};
  player::set_clip_copy([&, released](const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    released.wait_for(30s);
    copied = true;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return std::optional<std::string>{};
  });
  player::on_clip(bench.context(), {{"id", id}, {"path", file.string()}});
  // The handler came back while the copy still waits: the player's next lines are read.
  EXPECT_FALSE(copied);
  EXPECT_TRUE(std::holds_alternative<std::string>(bench.held->get(id)));
  EXPECT_EQ(bench.player_read(100ms), "");
  release.set_value();
  EXPECT_EQ(bench.player_read(30s), "clip done " + id + "\n");
  EXPECT_TRUE(copied);
  EXPECT_TRUE(std::holds_alternative<clips::PlayerClip>(bench.held->get(id)));

  // A copy that fails keeps nothing and tells the player nothing.
  const std::string other(32, 'd');
  sparse_file(bench.context().clip_edits / (other + ".mp4"), 10);
  player::set_clip_copy([](const std::filesystem::path&, const std::filesystem::path&) {
    return std::optional<std::string>{"No space left on device"};
  });
  player::on_clip(bench.context(),
                  {{"id", other}, {"path", (bench.context().clip_edits / (other + ".mp4")).string()}});
  EXPECT_TRUE(shelltest::pump_until(
      [&] {
        return text_of(bench.dir.path() / "app.log")
                   .find("session own: Player clip refused: Couldn't keep the Player's clip.") !=
               std::string::npos;
      },
      20s));
  EXPECT_TRUE(std::holds_alternative<std::string>(bench.held->get(other)));
  EXPECT_EQ(bench.player_read(200ms), "");
  EXPECT_EQ(bench.shell->live_toasts(0).back().text,
            "The Player's clip couldn't open in the Clip editor.");
}

} // namespace
