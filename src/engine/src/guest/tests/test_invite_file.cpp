// The invites file: its exact text and rights, reloading with input rights removed, the
// documents and records that are refused, overlapping writes, and the fresh-state flag.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/config.h"
#include "guest/invite_file.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using webrtc_invites::invite_store_t;
using webrtc_invites::time_point_t;

const time_point_t file_t0{std::chrono::seconds{1'800'000'000} + 250ms};
const guest_session::permissions_t all_input{true, true, true, false, true};

std::string read_text(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << text;
}

// What a command prints, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    return {"", -1};
  }
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    out.append(buffer, n);
  }
  return {out, ::pclose(pipe)};
}

// The names in the file's folder other than the file's own: temporaries while a write runs.
std::vector<std::string> entries_besides(const fs::path& file) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it{file.parent_path(), ec}, end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != file.filename()) {
      names.push_back(it->path().filename().string());
    }
  }
  return names;
}

class InviteFile : public testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/tf-invites-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    path_ = dir_ / "brindlow_webrtc_invites.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An invite record as the file holds it.
  static json record(std::string id, const std::string& token) {
    return {{"id", std::move(id)},
            {"label", "Game night"},
            {"token_sha256", digest_hex(token)},
            {"created", 1'700'000'000},
            {"expires", 1'900'000'000},
            {"max_viewers", 4},
            {"permissions", guest_session::permissions_json({})},
            {"require_approval", false},
            {"downgraded", false}};
  }
  static std::string digest_hex(const std::string& token) {
    std::string out;
    char two[3];
    for (const auto byte : webrtc_invites::hash_token(token)) {
      std::snprintf(two, sizeof two, "%02x", byte);
      out += two;
    }
    return out;
  }
  static json document(json invites) { return {{"version", 1}, {"invites", std::move(invites)}}; }

  fs::path dir_;
  fs::path path_;
};

TEST_F(InviteFile, TextIsSortedTwoSpaceJsonReadableOnlyByTheOwner) {
  invite_store_t store;
  ASSERT_TRUE(store.create("Caf\xc3\xa9 \xf0\x9f\x8e\xae", 60, 4, file_t0, all_input, true));
  ASSERT_TRUE(store.create_session("one guest", {}, false, file_t0));
  const auto personal = store.personal(file_t0);
  ASSERT_TRUE(personal);
  ASSERT_TRUE(webrtc_invites::save_to_file(store, path_));

  const auto text = read_text(path_);
  const auto python =
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
      "indent=2, sort_keys=True))' " +
      path_.string();
  const auto [dumped, status] = run(python);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text, dumped);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(run("stat -c %a " + path_.string()).first, "600\n");
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));

  const auto doc = json::parse(text);
  EXPECT_EQ(doc["version"], 1);
  ASSERT_EQ(doc["invites"].size(), 2u) << "the session invite is left out";
  const auto& plain = doc["invites"][0];
  EXPECT_EQ(plain["label"], "Caf\xc3\xa9 \xf0\x9f\x8e\xae");
  EXPECT_EQ(plain["created"], 1'800'000'000);
  EXPECT_EQ(plain["expires"], 1'800'003'600);
  EXPECT_EQ(plain["max_viewers"], 4);
  EXPECT_EQ(plain["require_approval"], true);
  EXPECT_EQ(plain["downgraded"], false);
  EXPECT_EQ(plain["permissions"], json(guest_session::permissions_json(all_input)));
  EXPECT_EQ(plain["token_sha256"].get<std::string>().size(), 64u);
  EXPECT_FALSE(plain.contains("personal_token"));
  EXPECT_FALSE(plain.contains("active"));
  const auto& mine = doc["invites"][1];
  EXPECT_EQ(mine["personal_token"], personal->token);
  EXPECT_EQ(mine["token_sha256"], digest_hex(personal->token));
}

TEST_F(InviteFile, ReloadRemovesInputRightsAndKeepsThePersonalLink) {
  invite_store_t store;
  const auto given = store.create("input", 60, 2, file_t0, all_input, false);
  const auto watch = store.create("watch", 60, 2, file_t0, {.point_draw = true}, false);
  const auto personal = store.personal(file_t0);
  ASSERT_TRUE(given && watch && personal);
  ASSERT_TRUE(webrtc_invites::save_to_file(store, path_));

  invite_store_t loaded;
  test::log_capture_t log;
  webrtc_invites::load_from_file(loaded, path_, file_t0 + 1s);
  const auto list = loaded.list(file_t0 + 1s);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, given->info.id);
  EXPECT_EQ(list[0].permissions, (guest_session::permissions_t{.point_draw = true}));
  EXPECT_TRUE(list[0].downgraded);
  EXPECT_EQ(list[1].permissions, (guest_session::permissions_t{.point_draw = true}));
  EXPECT_FALSE(list[1].downgraded);
  EXPECT_EQ(log.count_exact(info.severity, "WebRTC invites: link " + given->info.id +
                                               " gave input; it is view only now"),
            1);
  EXPECT_EQ(log.count("gave input"), 1);
  // Times come back in whole seconds.
  EXPECT_EQ(list[0].created, time_point_t{std::chrono::seconds{1'800'000'000}});
  EXPECT_EQ(loaded.personal(file_t0 + 1s)->token, personal->token);
  EXPECT_TRUE(list[2].personal && list[2].require_approval);
  webrtc_invites::invite_info_t out;
  EXPECT_EQ(loaded.verify(given->token, "192.0.2.7", file_t0 + 1s, out),
            webrtc_invites::admit_status_e::admitted);
}

TEST_F(InviteFile, DocumentsThatAreNotAnInvitesFileGiveAnEmptyStore) {
  const std::string good = record("00000000000000aa", "token-a").dump();
  struct case_t {
    const char* name;
    std::string text;
    bool unreadable;
  };
  const case_t cases[] = {
      {"version 2", R"({"version": 2, "invites": [)" + good + "]}", false},
      {"version as text", R"({"version": "1", "invites": [)" + good + "]}", false},
      {"version as a fraction", R"({"version": 1.0, "invites": [)" + good + "]}", false},
      {"no invites", R"({"version": 1})", false},
      {"invites not an array", R"({"version": 1, "invites": {}})", false},
      {"an array", "[" + good + "]", false},
      {"garbage", "not json {", true},
      {"empty", "", true},
      {"nested too deeply", std::string(100'000, '[') + std::string(100'000, ']'), true},
  };
  for (const auto& c : cases) {
    invite_store_t store;
    ASSERT_TRUE(store.create("before", 60, 1, file_t0, {}, false));
    write_text(path_, c.text);
    test::log_capture_t log;
    webrtc_invites::load_from_file(store, path_, file_t0);
    EXPECT_TRUE(store.list(file_t0).empty()) << c.name;
    EXPECT_EQ(log.count_exact(warning.severity,
                              "WebRTC invites: ignoring unreadable invite file " + path_.string()),
              c.unreadable ? 1 : 0)
        << c.name;
  }
  invite_store_t store;
  ASSERT_TRUE(store.create("before", 60, 1, file_t0, {}, false));
  webrtc_invites::load_from_file(store, dir_ / "missing.json", file_t0);
  EXPECT_TRUE(store.list(file_t0).empty());
}

TEST_F(InviteFile, RecordsThatAreDroppedOrKept) {
  using edit_t = std::function<void(json&)>;
  struct case_t {
    const char* name;
    edit_t edit;
    bool kept;
    bool malformed; // dropped with a warning
  };
  const case_t cases[] = {
      {"as written", [](json&) {}, true, false},
      {"upper-case digest",
       [](json& r) {
         auto text = r["token_sha256"].get<std::string>();
         for (auto& c : text)
           c = char(std::toupper(c));
         r["token_sha256"] = text;
       },
       true, false},
      {"no label", [](json& r) { r.erase("label"); }, true, false},
      {"older role key",
       [](json& r) {
         r.erase("permissions");
         r["role"] = "watch";
       },
       true, false},
      {"unknown role",
       [](json& r) {
         r.erase("permissions");
         r["role"] = "admin";
       },
       true, false},
      {"unreadable permissions", [](json& r) { r["permissions"] = 5; }, true, false},
      {"digest too short", [](json& r) { r["token_sha256"] = std::string(63, 'a'); }, false, false},
      {"digest not hex", [](json& r) { r["token_sha256"] = std::string(63, 'a') + "g"; }, false,
       false},
      {"empty id", [](json& r) { r["id"] = ""; }, false, false},
      {"no viewers", [](json& r) { r["max_viewers"] = 0; }, false, false},
      {"17 viewers", [](json& r) { r["max_viewers"] = 17; }, false, false},
      {"viewers beyond 64 bits", [](json& r) { r["max_viewers"] = 18446744073709551615ull; }, false,
       false},
      {"expired", [](json& r) { r["expires"] = 1'800'000'000; }, false, false},
      {"expires overflows", [](json& r) { r["expires"] = 9'223'372'036'854ll * 1000; }, false,
       false},
      {"expires at int64 max",
       [](json& r) { r["expires"] = std::numeric_limits<std::int64_t>::max(); }, false, false},
      {"expires unsigned huge", [](json& r) { r["expires"] = 18446744073709551615ull; }, false,
       false},
      {"created overflows",
       [](json& r) { r["created"] = std::numeric_limits<std::int64_t>::min(); }, false, false},
      {"personal token that matches", [](json& r) { r["personal_token"] = "token-b"; }, true,
       false},
      {"personal token of another", [](json& r) { r["personal_token"] = "token-x"; }, false, false},
      {"no id", [](json& r) { r.erase("id"); }, false, true},
      {"no created", [](json& r) { r.erase("created"); }, false, true},
      {"expires as text", [](json& r) { r["expires"] = "1900000000"; }, false, true},
      {"expires as a fraction", [](json& r) { r["expires"] = 1.9e9; }, false, true},
      {"label not text", [](json& r) { r["label"] = 3; }, false, true},
      {"approval not boolean", [](json& r) { r["require_approval"] = "yes"; }, false, true},
      {"not an object", [](json& r) { r = json::array(); }, false, true},
  };
  for (const auto& c : cases) {
    auto bad = record("00000000000000bb", "token-b");
    c.edit(bad);
    invite_store_t store;
    test::log_capture_t log;
    store.load_json(document({record("00000000000000aa", "token-a"), bad}), file_t0);
    const auto list = store.list(file_t0);
    EXPECT_EQ(list.size(), c.kept ? 2u : 1u) << c.name;
    EXPECT_EQ(list.at(0).id, "00000000000000aa") << c.name;
    EXPECT_EQ(log.count("WebRTC invites: skipping malformed invite record: "), c.malformed ? 1 : 0)
        << c.name;
  }
}

TEST_F(InviteFile, APersonalTokenThatMatchesMakesThePersonalLinkWithApproval) {
  auto mine = record("00000000000000cc", "token-c");
  mine["personal_token"] = "token-c";
  mine["require_approval"] = false;
  invite_store_t store;
  store.load_json(document({mine}), file_t0);
  const auto list = store.list(file_t0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].personal);
  EXPECT_TRUE(list[0].require_approval);
  EXPECT_EQ(store.personal(file_t0)->token, "token-c");
}

TEST_F(InviteFile, WriteErrorsAreLoggedAndAnswerFalse) {
  invite_store_t store;
  ASSERT_TRUE(store.create("x", 60, 1, file_t0, {}, false));
  {
    test::log_capture_t log;
    EXPECT_FALSE(webrtc_invites::save_to_file(store, dir_ / "no-such-folder" / "invites.json"));
    EXPECT_TRUE(log.has_prefix(error.severity,
                               "WebRTC invites: couldn't replace " +
                                   (dir_ / "no-such-folder" / "invites.json").string() + ": "));
  }
  {
    // A folder in the file's place cannot be replaced by a rename.
    fs::create_directories(path_ / "inside");
    test::log_capture_t log;
    EXPECT_FALSE(webrtc_invites::save_to_file(store, path_));
    EXPECT_TRUE(log.has_prefix(error.severity,
                               "WebRTC invites: couldn't replace " + path_.string() + ": "));
    EXPECT_EQ(entries_besides(path_), std::vector<std::string>{});
  }
}

TEST_F(InviteFile, OverlappingWritesNeverRenameAHalfFileNorShowTheTokenToOthers) {
  invite_store_t store;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(store.create(std::string(60, 'a' + i % 26), 60, 1, file_t0, {}, false));
  }
  ASSERT_TRUE(store.personal(file_t0));
  // An old temporary file that anyone could read is not written into, nor a link planted at
  // its name followed.
  const auto old_temporary = path_.string() + ".tmp";
  write_text(old_temporary, "old");
  ::chmod(old_temporary.c_str(), 0644);
  fs::create_symlink(old_temporary, path_.string() + ".part");
  ASSERT_TRUE(webrtc_invites::save_to_file(store, path_));
  EXPECT_EQ(run("stat -c %a " + path_.string()).first, "600\n");
  EXPECT_EQ(read_text(old_temporary), "old");
  EXPECT_EQ(run("stat -c %a " + old_temporary).first, "644\n");
  fs::remove(old_temporary);
  fs::remove(path_.string() + ".part");

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> bad_reads{0};
  std::atomic<int> wide_temp{0};
  std::jthread watcher{[&] {
    while (!done) {
      for (const auto& name : entries_besides(path_)) {
        struct stat st {};
        if (::lstat((path_.parent_path() / name).c_str(), &st) == 0 && (st.st_mode & 0777) != 0600) {
          ++wide_temp;
        }
      }
      const auto text = read_text(path_);
      if (!text.empty() && json::parse(text, nullptr, false).is_discarded()) {
        ++bad_reads;
      }
    }
  }};
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < 60; ++i) {
          if (!webrtc_invites::save_to_file(store, path_)) {
            ++failures;
          }
        }
      });
    }
  }
  done = true;
  watcher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(wide_temp, 0);
  EXPECT_EQ(json::parse(read_text(path_)), store.to_json());
  EXPECT_EQ(run("stat -c %a " + path_.string()).first, "600\n");
}

TEST_F(InviteFile, TheFileLivesBesideTheStateFile) {
  const auto saved = config::nvhttp.file_state;
  config::nvhttp.file_state = (dir_ / "state.json").string();
  EXPECT_EQ(webrtc_invites::invites_file_path(), dir_ / "brindlow_webrtc_invites.json");
  config::nvhttp.file_state = saved;
}

// The only test that touches the process-wide store: it stays empty and unwritten.
TEST_F(InviteFile, WithTheFreshStateFlagTheStoreStartsEmptyAndIsNeverWritten) {
  const auto saved_state = config::nvhttp.file_state;
  const auto saved_flags = config::brindlow.flags;
  config::nvhttp.file_state = (dir_ / "state.json").string();
  config::brindlow.flags.reset(config::flag::fresh_state);
  ASSERT_EQ(config::apply_flags("1"), 0);
  const auto text = document({record("00000000000000aa", "token-a")}).dump(2);
  write_text(path_, text);

  auto& store = webrtc_invites::store();
  EXPECT_TRUE(store.list(file_t0).empty());
  ASSERT_TRUE(store.create("new", 60, 1, file_t0, {}, false));
  EXPECT_TRUE(webrtc_invites::persist());
  EXPECT_EQ(read_text(path_), text);
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  EXPECT_EQ(&webrtc_invites::store(), &store);

  config::brindlow.flags = saved_flags;
  config::nvhttp.file_state = saved_state;
}

} // namespace
