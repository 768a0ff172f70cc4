// Saving clips and handing them to the clip editor, over the player's own HTTPS clip calls to
// a stand-in host that lets in only the player's client certificate: trim, fetch and delete as
// the host answers them, the saved file's name and numbering, files that appear whole or not
// at all, and the editor's copy with its "clip" line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <ctime>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "child_process.h"
#include "clip_host.h"
#include "eventually.h"
#include "kp_app/status.h"
#include "kp_tools/session_tools.h"
#include "live_clips.h"
#include "mp4_files.h"

using namespace kestrove_player::session_tools;
using kestrove_player::live::ClipHttps;
using kp_coach::tools::ClipEvent;
using tf::testsupport::eventually;

namespace {

const std::string clip_id = "00112233445566778899aabbccddeeff";
const std::string trimmed_upper = "ABCDEF0123456789ABCDEF0123456789";
const std::string trimmed_id = "abcdef0123456789abcdef0123456789";
const std::string clips = "/tallowfen/clips/";

std::string some_bytes(std::size_t n, char seed) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 31 + i / 7);
  return b;
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The clip names file_name gives from one second to another, both included.
std::vector<std::string> names_between(const std::string& host, std::time_t from, std::time_t to) {
  std::vector<std::string> names;
  for (std::time_t t = from; t <= to; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    names.push_back(file_name(host, local));
  }
  return names;
}

std::string numbered(const std::string& name, int n) {
  return name.substr(0, name.size() - 4) + " (" + std::to_string(n) + ").mp4";
}

// Two identities made once per case, a home folder and the host with a scripted answer for
// each method and path (404 for the rest).
struct Rig {
  test::temp_dir_t dir;
  clip_host::Identity host_id = clip_host::make_identity(dir.path(), "clip-host");
  clip_host::Identity player_id = clip_host::make_identity(dir.path(), "player");
  std::filesystem::path home = dir.path() / "home";
  std::mutex mutex;
  std::map<std::string, clip_host::Answer> answers; // "METHOD path"
  // While hold is set, a request waits before its answer, and holding says one came.
  std::atomic<bool> hold{false}, holding{false};
  std::unique_ptr<clip_host::Host> host = start();

  Rig() {
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  }
  std::unique_ptr<clip_host::Host> start() {
    return std::make_unique<clip_host::Host>(host_id, player_id, [this](const clip_host::Request& r) {
      if (hold) {
        holding = true;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const std::lock_guard lock(mutex);
      const auto found = answers.find(r.method + " " + r.path);
      return found != answers.end() ? found->second : clip_host::Answer{404, R"({"error":"No such clip"})"};
    });
  }
  void answer(const std::string& method, const std::string& path, clip_host::Answer a) {
    const std::lock_guard lock(mutex);
    answers[method + " " + path] = std::move(a);
  }
  void clear() {
    const std::lock_guard lock(mutex);
    answers.clear();
    host = start();
  }
  std::shared_ptr<ClipHttps> https() const {
    auto client = clip_host::client(*host, player_id, host_id);
    return client ? std::make_shared<ClipHttps>(client) : nullptr;
  }
  // "METHOD path" of every request the host saw, each with the player's certificate.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : host->requests()) {
      EXPECT_TRUE(r.client_verified) << r.path;
      out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  std::filesystem::path folder() const { return clips_dir().folder; }
};

std::string error_of(const std::variant<std::filesystem::path, ClipError>& r) {
  const auto* e = std::get_if<ClipError>(&r);
  return e ? e->text : "saved at " + std::get<std::filesystem::path>(r).string();
}

} // namespace

TEST(ClipSave, TrimsFetchesSavesAndDeletesTheTrimmedCopy) {
  Rig rig;
  const std::string mp4 = some_bytes(50'000, 3);
  rig.answer("POST", clips + clip_id + "/trim", {200, R"({"id":")" + trimmed_upper + R"(","start_ms":1500})"});
  rig.answer("GET", clips + trimmed_id + ".mp4", {200, mp4});
  rig.answer("DELETE", clips + trimmed_id, {200, "{}"});
  const auto http = rig.https();
  ASSERT_TRUE(http);

  const std::time_t before = std::time(nullptr);
  const auto saved = save(*http, clip_id, 1500, 9000, false, rig.folder(), " Den/Study ");
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(saved)) << error_of(saved);
  const auto path = std::get<std::filesystem::path>(saved);
  EXPECT_EQ(path.parent_path(), rig.home / "Videos" / "Kestrove");
  const auto names = names_between("Den/Study", before, after);
  EXPECT_NE(std::find(names.begin(), names.end(), path.filename().string()), names.end()) << path;
  EXPECT_EQ(path.filename().string().substr(0, 32), "Kestrove clip \u2013 Den_Study \u2013 ");
  EXPECT_EQ(mp4_files::read(path), mp4);
  EXPECT_EQ(listing(rig.folder()), std::vector<std::string>{path.filename().string()}); // nothing else left

  const auto requests = rig.host->requests();
  ASSERT_EQ(rig.seen(), (std::vector<std::string>{"POST " + clips + clip_id + "/trim", "GET " + clips + trimmed_id +
                                                   ".mp4", "DELETE " + clips + trimmed_id}));
  EXPECT_EQ(requests[0].body, R"({"start_ms":1500,"end_ms":9000})");
  EXPECT_EQ(requests[2].body, "");
}

TEST(ClipSave, HostAnswersThatStopTheSave) {
  Rig rig;
  const std::string trim = "POST " + clips + clip_id + "/trim";
  const std::string fetch_own = "GET " + clips + clip_id + ".mp4";
  const std::string fetch_trimmed = "GET " + clips + trimmed_id + ".mp4";
  const std::string drop_trimmed = "DELETE " + clips + trimmed_id;
  const std::string good_trim = R"({"id":")" + trimmed_id + R"("})";
  const std::string mp4 = some_bytes(9, 1);
  struct Case {
    const char* what;
    bool whole;
    std::optional<clip_host::Answer> trim, fetch;
    std::string error; // empty: saved
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"trim 404", false, clip_host::Answer{404, ""}, {}, "The host no longer has this clip.", {trim}},
      {"trim 410", false, clip_host::Answer{410, ""}, {}, "The host already saved this clip and let it go.", {trim}},
      {"trim 500", false, clip_host::Answer{500, ""}, {}, "Trimming failed (HTTP 500).", {trim}},
      {"trim 201", false, clip_host::Answer{201, good_trim}, {}, "Trimming failed (HTTP 201).", {trim}},
      {"31 digits", false, clip_host::Answer{200, R"({"id":")" + trimmed_id.substr(1) + R"("})"}, {},
       "The host's trim answer was not understood.", {trim}},
      {"33 digits", false, clip_host::Answer{200, R"({"id":")" + trimmed_id + R"(0"})"}, {},
       "The host's trim answer was not understood.", {trim}},
      // The copy that an answer not understood still names is let go: the host made it.
      {"text after the answer", false, clip_host::Answer{200, good_trim + " x"}, {},
       "The host's trim answer was not understood.", {trim, drop_trimmed}},
      {"two answers", false, clip_host::Answer{200, good_trim + good_trim}, {},
       "The host's trim answer was not understood.", {trim, drop_trimmed}},
      {"upper case, then text", false, clip_host::Answer{200, R"({"id":")" + trimmed_upper + R"("}})"}, {},
       "The host's trim answer was not understood.", {trim, drop_trimmed}},
      {"no answer at all", false, clip_host::Answer{200, R"({"id":")" + trimmed_id}, {},
       "The host's trim answer was not understood.", {trim}},
      {"not hexadecimal", false, clip_host::Answer{200, R"({"id":")" + std::string(32, 'g') + R"("})"}, {},
       "The host's trim answer was not understood.", {trim}},
      {"an id that is no string", false, clip_host::Answer{200, R"({"id":12})"}, {},
       "The host's trim answer was not understood.", {trim}},
      {"not an object", false, clip_host::Answer{200, R"([")" + trimmed_id + R"("])"}, {},
       "The host's trim answer was not understood.", {trim}},
      {"white space after the answer", false, clip_host::Answer{200, " " + good_trim + " \r\n\t"},
       clip_host::Answer{200, mp4}, "", {trim, fetch_trimmed, drop_trimmed}},
      {"trimmed copy gone", false, clip_host::Answer{200, good_trim}, clip_host::Answer{404, ""},
       "The host no longer has this clip.", {trim, fetch_trimmed, drop_trimmed}},
      {"trimmed copy fails", false, clip_host::Answer{200, good_trim}, clip_host::Answer{502, ""},
       "Fetching the clip failed (HTTP 502).", {trim, fetch_trimmed, drop_trimmed}},
      {"whole: saved", true, {}, clip_host::Answer{200, mp4}, "", {fetch_own}},
      {"whole: gone", true, {}, clip_host::Answer{410, "{}"}, "The host already saved this clip and let it go.",
       {fetch_own}},
      {"whole: 8 bytes", true, {}, clip_host::Answer{200, "12345678"}, "Fetching the clip failed (HTTP 200).",
       {fetch_own}},
      {"whole: 503", true, {}, clip_host::Answer{503, ""}, "Fetching the clip failed (HTTP 503).", {fetch_own}},
  };
  for (const auto& c : cases) {
    rig.clear();
    std::filesystem::remove_all(rig.home / "Videos");
    if (c.trim) rig.answer("POST", clips + clip_id + "/trim", *c.trim);
    if (c.fetch) {
      rig.answer("GET", clips + clip_id + ".mp4", *c.fetch);
      rig.answer("GET", clips + trimmed_id + ".mp4", *c.fetch);
    }
    const auto http = rig.https();
    ASSERT_TRUE(http);
    const auto saved = save(*http, clip_id, 0, 4000, c.whole, rig.folder(), "Den");
    EXPECT_EQ(rig.seen(), c.requests) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(saved)) << c.what << ": " << error_of(saved);
      EXPECT_EQ(mp4_files::read(std::get<std::filesystem::path>(saved)), mp4) << c.what;
    } else {
      EXPECT_EQ(error_of(saved), c.error) << c.what;
      EXPECT_FALSE(std::filesystem::exists(rig.home / "Videos")) << c.what; // nothing made
    }
  }
}

TEST(ClipSave, ACallThatReachesNoHostIsItsOwnError) {
  Rig rig;
  rig.answer("GET", clips + clip_id + ".mp4", {200, some_bytes(100, 2)});
  // The host lets in no other client certificate.
  const auto stranger = clip_host::make_identity(rig.dir.path(), "stranger");
  ClipHttps refused(clip_host::client(*rig.host, stranger, rig.host_id));
  const auto direct = refused.call("GET", clips + clip_id + ".mp4", "");
  ASSERT_FALSE(direct.ok);
  EXPECT_FALSE(direct.text.empty());
  EXPECT_EQ(error_of(save(refused, clip_id, 0, 0, true, rig.folder(), "Den")), direct.text);
  // Nor does the player talk to a host whose certificate is not the pinned one.
  ClipHttps unpinned(clip_host::client(*rig.host, rig.player_id, stranger));
  EXPECT_FALSE(unpinned.call("GET", clips + clip_id + ".mp4", "").ok);
  EXPECT_TRUE(rig.host->requests().empty());
  EXPECT_GE(rig.host->refused(), 2);
  EXPECT_FALSE(std::filesystem::exists(rig.home / "Videos"));
}

TEST(ClipSave, NamesTakenInTheSameSecondGetTheNextNumber) {
  Rig rig;
  const std::string mp4 = some_bytes(1000, 5);
  rig.answer("GET", clips + clip_id + ".mp4", {200, mp4});
  std::filesystem::create_directories(rig.folder());
  // The plain name and the second one are taken for every second the save may fall in.
  const std::time_t now = std::time(nullptr);
  const auto names = names_between("Den", now - 1, now + 300);
  for (const auto& name : names) {
    test::write_text(rig.folder() / name, "older");
    test::write_text(rig.folder() / numbered(name, 2), "older 2");
  }
  const auto saved = save(*rig.https(), clip_id, 0, 0, true, rig.folder(), "Den");
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(saved)) << error_of(saved);
  const auto path = std::get<std::filesystem::path>(saved);
  std::vector<std::string> thirds;
  for (const auto& name : names) thirds.push_back(numbered(name, 3));
  EXPECT_NE(std::find(thirds.begin(), thirds.end(), path.filename().string()), thirds.end()) << path;
  EXPECT_EQ(mp4_files::read(path), mp4);
  for (const auto& name : names) {
    EXPECT_EQ(test::read_text(rig.folder() / name), "older");
    EXPECT_EQ(test::read_text(rig.folder() / numbered(name, 2)), "older 2");
  }
  EXPECT_EQ(listing(rig.folder()).size(), names.size() * 2 + 1);
}

TEST(ClipSave, AFailedWriteLeavesNothing) {
  Rig rig;
  rig.answer("POST", clips + clip_id + "/trim", {200, R"({"id":")" + trimmed_id + R"("})"});
  rig.answer("GET", clips + trimmed_id + ".mp4", {200, some_bytes(256 * 1024, 7)});
  const auto http = rig.https();
  std::filesystem::create_directories(rig.folder());

  // Files of this process may not grow past 64 KiB while the clip is written.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::time_t before = std::time(nullptr);
  const auto saved = save(*http, clip_id, 0, 1000, false, rig.folder(), "Den");
  const std::time_t after = std::time(nullptr);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_signal);

  const std::string error = error_of(saved);
  bool named = false;
  for (const auto& name : names_between("Den", before, after))
    named = named || error == "Cannot write " + (rig.folder() / name).string() + ": File too large";
  EXPECT_TRUE(named) << error;
  EXPECT_TRUE(listing(rig.folder()).empty()); // neither a partial clip nor a temporary one
  EXPECT_EQ(rig.seen().back(), "DELETE " + clips + trimmed_id); // the trimmed copy is let go all the same

  // A clips folder that cannot be made.
  std::filesystem::remove_all(rig.home / "Videos");
  test::write_text(rig.home / "Videos", "a file, not a folder");
  EXPECT_EQ(error_of(save(*http, clip_id, 0, 1000, false, rig.folder(), "Den")),
            "Cannot make " + rig.folder().string() + ": Not a directory");
}

TEST(ClipSave, SavesInTheSameSecondNeverOverwriteEachOther) {
  Rig rig;
  constexpr int saves = 8;
  std::vector<std::string> ids, bodies;
  for (int i = 0; i < saves; ++i) {
    ids.push_back(std::string(31, '0') + char('a' + i));
    bodies.push_back(some_bytes(20'000 + i, static_cast<char>(i)));
    rig.answer("GET", clips + ids.back() + ".mp4", {200, bodies.back()});
  }
  std::vector<std::variant<std::filesystem::path, ClipError>> results(saves);
  std::latch go(saves);
  std::vector<std::thread> threads;
  for (int i = 0; i < saves; ++i)
    threads.emplace_back([&, i, http = rig.https()] {
      go.arrive_and_wait();
      results[i] = save(*http, ids[i], 0, 0, true, rig.folder(), "Den");
    });
  for (auto& t : threads) t.join();
  std::set<std::string> written;
  for (int i = 0; i < saves; ++i) {
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(results[i])) << error_of(results[i]);
    const auto path = std::get<std::filesystem::path>(results[i]);
    EXPECT_EQ(mp4_files::read(path), bodies[i]) << path;
    written.insert(path.filename().string());
  }
  EXPECT_EQ(written.size(), std::size_t{saves});
  EXPECT_EQ(listing(rig.folder()).size(), std::size_t{saves});
}

namespace {

// Stream tools bound to the rig's host, with a ready clip of that id and length.
struct Tools {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> lines;
  std::vector<ClipEvent> events;
  std::uint16_t request_id = 0; // of the last clip request sent
  std::shared_ptr<StreamTools> tools;

  Tools(const Rig& rig, std::optional<EditorLink> editor, bool with_http = true) {
    tools = std::make_shared<StreamTools>(
        clips_dir(), "Den", std::move(editor), nullptr, nullptr,
        [this](std::string name, nlohmann::json fields) {
          const std::lock_guard lock(mutex);
          if (name != "inputs") lines.emplace_back(std::move(name), std::move(fields));
        },
        [] { return std::uint64_t{90'000'000}; });
    tools->connected(
        0x7d9,
        [this](std::uint16_t type, std::span<const std::uint8_t> m) {
          if (type == clip_request_message) request_id = static_cast<std::uint16_t>(m[2] | (m[3] << 8));
        },
        with_http ? rig.https() : nullptr);
    std::vector<std::uint8_t> rewind(56, 0);
    rewind[0] = 1;
    rewind[1] = 0x04;
    rewind[3] = 30;
    tools->receive(rewind_state_message, rewind);
  }
  void ready(const std::array<std::uint8_t, 16>& id, std::uint32_t duration_ms) {
    tools->request_clip(30);
    std::vector<std::uint8_t> status(40, 0);
    status[0] = 1;
    status[1] = 2;
    status[2] = static_cast<std::uint8_t>(request_id);
    status[3] = static_cast<std::uint8_t>(request_id >> 8);
    for (int i = 0; i < 4; ++i) status[8 + i] = static_cast<std::uint8_t>(duration_ms >> (8 * i));
    std::copy(id.begin(), id.end(), status.begin() + 16);
    tools->receive(clip_status_message, status);
    ASSERT_EQ(tools->take_clip_events().size(), 1U);
  }
  // The next clip event, waiting for a clip thread to push it.
  ClipEvent next_event() {
    ClipEvent out;
    const bool got = eventually(
        [&] {
          for (auto& e : tools->take_clip_events()) events.push_back(std::move(e));
          if (events.empty()) return false;
          out = events.front();
          events.erase(events.begin());
          return true;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(got) << "no clip event";
    return out;
  }
  std::vector<std::pair<std::string, nlohmann::json>> taken_lines() {
    const std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

std::array<std::uint8_t, 16> id_bytes(std::uint8_t seed) {
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + 0x11 * i);
  return id;
}

} // namespace

TEST(ClipTools, SaveClipSavesOnItsThreadAndSaysWhere) {
  Rig rig;
  const auto id = id_bytes(0x0F);
  const std::string hex = clip_hex(id);
  const std::string mp4 = some_bytes(4000, 9);
  rig.answer("POST", clips + hex + "/trim", {200, R"({"id":")" + trimmed_id + R"("})"});
  rig.answer("GET", clips + trimmed_id + ".mp4", {200, mp4});
  Tools t(rig, std::nullopt);
  t.tools->save_clip(1000, 2000, false); // nothing is ready yet
  t.ready(id, 9000);
  t.tools->save_clip(1000, 2000, false);
  const auto saved = t.next_event();
  EXPECT_EQ(saved.kind, ClipEvent::Saved);
  EXPECT_EQ(saved.text, "Saved \u00B7 in Videos \u203A Kestrove");
  const auto files = listing(rig.folder());
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(mp4_files::read(rig.folder() / files[0]), mp4);
  // Once saved, the clip goes at the host too, which leaves its memory to the next clip; the
  // ready clip is forgotten, so a second save asks nothing.
  const auto requests = rig.host->requests();
  ASSERT_EQ(rig.seen(), (std::vector<std::string>{"POST " + clips + hex + "/trim",
                                                   "GET " + clips + trimmed_id + ".mp4",
                                                   "DELETE " + clips + trimmed_id, "DELETE " + clips + hex}));
  EXPECT_EQ(requests[0].body, R"({"start_ms":1000,"end_ms":2000})");
  EXPECT_TRUE(requests[1].threads.count("kp-clip")) << "the save runs on its own thread";
  t.tools->save_clip(0, 0, true);
  t.tools->discard_clip();
  EXPECT_EQ(rig.host->requests().size(), 4U);

  // A save that fails offers no second try: the host lets go of its copy all the same.
  rig.answer("GET", clips + hex + ".mp4", {410, ""});
  t.ready(id, 9000);
  t.tools->save_clip(0, 0, true);
  const auto gone = t.next_event();
  EXPECT_EQ(gone.kind, ClipEvent::Failed);
  EXPECT_EQ(gone.text, "The host already saved this clip and let it go.");
  EXPECT_EQ(rig.seen().back(), "DELETE " + clips + hex);

  // A discarded clip goes at the host, on a thread of its own.
  const auto other = id_bytes(0x51);
  t.ready(other, 5000);
  t.tools->discard_clip();
  EXPECT_TRUE(eventually([&] { return rig.seen().back() == "DELETE " + clips + clip_hex(other); },
                         std::chrono::seconds(60)));
  EXPECT_TRUE(rig.host->requests().back().threads.count("kp-clip-drop"));
  t.tools->save_clip(0, 0, true); // nothing is ready any more
  EXPECT_EQ(rig.host->requests().size(), 7U);

  // Without the clip calls the save fails at once.
  Tools offline(rig, std::nullopt, false);
  offline.ready(id, 9000);
  offline.tools->save_clip(0, 0, true);
  const auto events = offline.tools->take_clip_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, ClipEvent::Failed);
  EXPECT_EQ(events[0].text, "The clip could not be fetched.");
  EXPECT_TRUE(t.taken_lines().empty());
}

TEST(ClipTools, TheEditorGetsACopyAndOneLineForIt) {
  Rig rig;
  const std::string mp4 = mp4_files::make(rig.dir.path(), {});
  ASSERT_FALSE(mp4.empty());
  const auto first = id_bytes(0x0A), second = id_bytes(0x3C);
  rig.answer("GET", clips + clip_hex(first) + ".mp4", {200, mp4});
  rig.answer("GET", clips + clip_hex(second) + ".mp4", {200, mp4_files::without_movie(mp4)});
  const auto folder = rig.dir.path() / "identity-parent" / "clip-edits";
  EditorLink link(folder);
  Tools t(rig, link);
  t.ready(first, 4321);

  t.tools->edit_clip();
  const auto handed = t.next_event();
  EXPECT_EQ(handed.kind, ClipEvent::InEditor);
  EXPECT_FALSE(handed.later);
  const auto copy = std::filesystem::canonical(folder) / (clip_hex(first) + ".mp4");
  EXPECT_EQ(mp4_files::read(copy), mp4);
  EXPECT_EQ(listing(folder), std::vector<std::string>{clip_hex(first) + ".mp4"});
  const auto lines = t.taken_lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].first, "clip");
  EXPECT_EQ(kestrove_player::status::event_line("clip", lines[0].second),
            R"({"duration_ms":4321,"event":"clip","height":1080,"host":"Den","id":")" + clip_hex(first) +
                R"(","path":")" + copy.string() + R"(","title":null,"width":1920})" + "\n");
  EXPECT_TRUE(rig.host->requests().back().threads.count("kp-clip-edit")) << "the copy is made on its own thread";

  // While full screen the line waits, and shows once when full screen ends.
  t.tools->set_fullscreen(true);
  t.tools->edit_clip();
  const auto later = t.next_event();
  EXPECT_EQ(later.kind, ClipEvent::InEditor);
  EXPECT_TRUE(later.later);
  EXPECT_TRUE(t.taken_lines().empty());
  t.tools->set_fullscreen(true);
  EXPECT_TRUE(t.taken_lines().empty());
  t.tools->set_fullscreen(false);
  const auto shown = t.taken_lines();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].second, lines[0].second);
  t.tools->set_fullscreen(false);
  EXPECT_TRUE(t.taken_lines().empty());
  // Or the session takes the held lines.
  t.tools->set_fullscreen(true);
  t.tools->edit_clip();
  EXPECT_TRUE(t.next_event().later);
  EXPECT_EQ(link.take_waiting().size(), 1U);
  t.tools->set_fullscreen(false);
  EXPECT_TRUE(t.taken_lines().empty());

  // A part file left in the folder, here a link to a file elsewhere, is replaced, not written
  // through.
  const auto elsewhere = rig.dir.path() / "elsewhere.txt";
  test::write_text(elsewhere, "not a clip");
  std::filesystem::create_symlink(elsewhere, folder / (clip_hex(first) + ".mp4.part"));
  t.tools->edit_clip();
  EXPECT_EQ(t.next_event().kind, ClipEvent::InEditor);
  EXPECT_EQ(t.taken_lines().size(), 1U);
  EXPECT_EQ(test::read_text(elsewhere), "not a clip");
  EXPECT_FALSE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(mp4_files::read(copy), mp4);
  EXPECT_EQ(listing(folder), std::vector<std::string>{clip_hex(first) + ".mp4"});

  // A copy without a movie box has no size.
  t.ready(second, 100);
  t.tools->edit_clip();
  EXPECT_FALSE(t.next_event().later);
  const auto sizeless = t.taken_lines();
  ASSERT_EQ(sizeless.size(), 1U);
  EXPECT_EQ(sizeless[0].second["width"], 0);
  EXPECT_EQ(sizeless[0].second["height"], 0);
  EXPECT_EQ(sizeless[0].second["duration_ms"], 100);

  // The editor took the first clip over, named in upper case: its copy here goes and the host
  // lets go of its own; the other stays until exit, and the host keeps it for the editor. A
  // clip never handed over is not the editor's to let go.
  const auto asked = rig.host->requests().size();
  t.tools->discard_clip(); // the second, ready and handed over
  t.tools->clip_done("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(listing(folder).size(), 2U);
  std::string upper = clip_hex(first);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  t.tools->clip_done(upper);
  EXPECT_EQ(listing(folder), std::vector<std::string>{clip_hex(second) + ".mp4"});
  EXPECT_TRUE(eventually([&] { return rig.host->requests().size() > asked; }, std::chrono::seconds(60)));
  t.tools->clip_done(upper); // once only
  // A clip discarded next goes as well, and is the only other one.
  const auto third = id_bytes(0x77);
  t.ready(third, 100);
  t.tools->discard_clip();
  EXPECT_TRUE(eventually([&] { return rig.seen().back() == "DELETE " + clips + clip_hex(third); },
                         std::chrono::seconds(60)));
  const auto seen = rig.seen();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(asked), seen.end()),
            (std::vector<std::string>{"DELETE " + clips + clip_hex(first), "DELETE " + clips + clip_hex(third)}));
  remove_edit_files();
  EXPECT_TRUE(listing(folder).empty());
}

namespace {

// The rig of the child below, let go by its handler at exit.
Rig* ending_rig = nullptr;

// Runs once exit() has run the handlers registered after it: the host answers now, and the
// program's end goes on once the editor's thread has written its copy and ended.
void answer_at_the_end() {
  ending_rig->hold = false;
  for (int i = 0; i < 3000 && clip_host::thread_names().count("kp-clip-edit"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::error_code ec;
  std::filesystem::remove_all(ending_rig->dir.path(), ec);
}

} // namespace

// The clip threads are never joined, so one may still be at work when the program's end has
// begun: here the editor's copy, whose host answers only once exit() has run every handler
// registered after the program's start, OpenSSL's clean-up among them if it has one. The thread
// still fetches, writes and ends, and the program ends clean: exit status 0 and not a line from
// the sanitizers, which report OpenSSL's error and random state of a thread left behind as leaks.
TEST(ClipTools, AThreadStillAtWorkWhenTheProgramEndsEndsItClean) {
  test::temp_dir_t dir;
  const auto err = dir.path() / "child.err";
  const auto copy = dir.path() / "clip-edits" / (clip_hex(id_bytes(0x0A)) + ".mp4");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In a child of its own, which starts nothing of OpenSSL before this.
    std::atexit(answer_at_the_end);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    Rig rig;
    ending_rig = &rig;
    rig.answer("GET", clips + clip_hex(id_bytes(0x0A)) + ".mp4", {200, some_bytes(4000, 3)});
    Tools t(rig, EditorLink(dir.path() / "clip-edits"));
    t.ready(id_bytes(0x0A), 1000);
    rig.hold = true;
    t.tools->edit_clip();
    for (int i = 0; i < 3000 && !rig.holding; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::exit(rig.holding ? 0 : 3);
  }
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 6000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  const std::string said = test::read_text(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << said;
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
  EXPECT_EQ(mp4_files::read(copy), some_bytes(4000, 3)) << "the thread did not write its copy";
}

TEST(ClipTools, EditorFailuresAreClipEvents) {
  Rig rig;
  const auto id = id_bytes(0x21);
  rig.answer("GET", clips + clip_hex(id) + ".mp4", {200, some_bytes(100, 4)});
  // The editor's folder cannot be made: a file is in the way.
  test::write_text(rig.dir.path() / "blocked", "x");
  Tools t(rig, EditorLink(rig.dir.path() / "blocked" / "clip-edits"));
  t.tools->edit_clip(); // nothing ready: nothing happens
  t.ready(id, 100);
  t.tools->edit_clip();
  const auto failed = t.next_event();
  EXPECT_EQ(failed.kind, ClipEvent::Failed);
  EXPECT_EQ(failed.text, "Cannot make " + (rig.dir.path() / "blocked" / "clip-edits").string() + ": Not a directory");
  rig.answer("GET", clips + clip_hex(id) + ".mp4", {404, ""});
  t.tools->edit_clip();
  EXPECT_EQ(t.next_event().text, "The host no longer has this clip.");
  EXPECT_TRUE(t.taken_lines().empty());
  // Without an editor nothing is handed over.
  Tools plain(rig, std::nullopt);
  plain.ready(id, 100);
  plain.tools->edit_clip();
  EXPECT_TRUE(plain.tools->take_clip_events().empty());
}
