// Clips leaving memory for the desktop app: the longest clip, downloads and previews by byte
// range and their codes, the saved path and the memory it releases, on clips made by hand;
// and the reply streamed from locked memory over the real HTTP server, fetched with curl.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/tests/clip_fixture.h"

namespace {

using rewind_track::save_error_e;
using rewind_track::service;
using namespace std::chrono_literals;

const std::string export_clip_id = "0123456789abcdef0123456789abcdef";
const std::string export_no_such_clip = "No such clip";
const std::string export_released_text = "This clip is saved; its memory was released";
const std::string export_saving_off = "Saving clips to this computer is off";
const std::string export_bad_file = "file must be the full path of the saved .mp4";

class rewind_clip_export : public rewind_test::clip_test_t {
protected:
  std::shared_ptr<rewind_track::clip_t> add(const std::string& id, std::size_t bytes = 4000) {
    auto clip = rewind_test::hand_clip(id, bytes, 2500, {0, 1000, 2000});
    std::lock_guard lg{service().mutex};
    service().clips.push_back(clip);
    return clip;
  }
  void save_local(bool on) {
    std::lock_guard lg{service().mutex};
    service().settings.save_local = on;
  }
  static std::string bytes_of(const rewind_track::clip_t& clip) {
    return {reinterpret_cast<const char*>(clip.mp4.data), clip.mp4.size};
  }
  // What read gives of the whole selection.
  static std::string selected(const rewind_track::clip_range_t& range) {
    std::string out(range.last - range.first + 1, '\0');
    EXPECT_TRUE(range.read(range.first, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}));
    return out;
  }
};

TEST_F(rewind_clip_export, LongestClipIsTheRecordingOrAMinute) {
  for (const auto& [seconds, longest] : {std::pair{0, 60}, {30, 60}, {60, 60}, {120, 120}}) {
    {
      std::lock_guard lg{service().mutex};
      service().settings.seconds = seconds;
    }
    EXPECT_EQ(rewind_track::max_clip_seconds(), longest) << seconds;
  }
}

TEST_F(rewind_clip_export, DownloadAndPreviewCodesAndRanges) {
  const auto clip = add(export_clip_id, 1000);
  const auto file = bytes_of(*clip);
  struct case_t {
    std::string id;
    std::string range;
    bool preview;
    bool saving;
    save_error_e code;
    std::string error;
    bool satisfiable;
    std::uint64_t first, last;
    bool partial;
  };
  const std::string other = "fedcba9876543210fedcba9876543210";
  const case_t cases[] = {
      {export_clip_id, "", false, false, save_error_e::refused, export_saving_off, false, 0, 0,
       false},
      {export_clip_id, "", true, false, save_error_e::none, "", true, 0, 999, false},
      {export_clip_id, "", false, true, save_error_e::none, "", true, 0, 999, false},
      {export_clip_id, "bytes=0-99", false, true, save_error_e::none, "", true, 0, 99, true},
      {export_clip_id, "bytes=-10", true, false, save_error_e::none, "", true, 990, 999, true},
      {export_clip_id, "bytes=5-4", false, true, save_error_e::none, "", false, 0, 0, false},
      {export_clip_id, "bytes=1000-", true, true, save_error_e::none, "", false, 0, 0, false},
      {export_clip_id, "bytes=0-1,4-5", true, true, save_error_e::none, "", false, 0, 0, false},
      {other, "", true, true, save_error_e::not_found, export_no_such_clip, false, 0, 0, false},
      {other, "", false, false, save_error_e::not_found, export_no_such_clip, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " [" + c.range + "] preview " + std::to_string(c.preview) + " saving " +
                 std::to_string(c.saving));
    save_local(c.saving);
    auto code = save_error_e::invalid;
    std::string error;
    const auto range = rewind_track::clip_mp4(c.id, c.range, c.preview, code, error);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(range.has_value(), c.code == save_error_e::none);
    if (!range) {
      continue;
    }
    EXPECT_EQ(range->total, 1000u);
    EXPECT_EQ(range->satisfiable, c.satisfiable);
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->partial, c.partial);
    if (c.satisfiable) {
      EXPECT_EQ(selected(*range), file.substr(c.first, c.last - c.first + 1));
    }
  }
}

// A range read after the clip was released or deleted gives nothing, rather than bytes of
// whatever memory the clip had.
TEST_F(rewind_clip_export, ReadsStopOnceTheClipsMemoryIsGone) {
  save_local(true);
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "released");
    const auto clip = add(export_clip_id);
    auto code = save_error_e::none;
    std::string error;
    const auto range = rewind_track::clip_mp4(export_clip_id, "", false, code, error);
    ASSERT_TRUE(range) << error;
    std::array<std::uint8_t, 16> out{};
    EXPECT_TRUE(range->read(100, out));
    EXPECT_FALSE(range->read(3990, out)) << "past the end";
    if (deleted) {
      ASSERT_TRUE(rewind_track::delete_clip(export_clip_id, ""));
    } else {
      ASSERT_TRUE(rewind_track::save_clip(export_clip_id, "/home/me/Videos/a.mp4", code, error))
          << error;
    }
    out.fill(0xee);
    EXPECT_FALSE(range->read(0, out));
    EXPECT_EQ(out[0], 0xee);
    EXPECT_FALSE(rewind_track::clip_mp4(export_clip_id, "", true, code, error));
    EXPECT_EQ(code, deleted ? save_error_e::not_found : save_error_e::released);
    EXPECT_EQ(error, deleted ? export_no_such_clip : export_released_text);
    std::lock_guard lg{service().mutex};
    service().clips.clear();
  }
}

TEST_F(rewind_clip_export, SavedPathMustBeTheFullPathOfAnMp4) {
  add(export_clip_id);
  save_local(true);
  const std::string cases[] = {"clip.mp4",
                               "/home/me/clip.MP4",
                               "/home/me/clip.mp4.txt",
                               std::string{"/home/me/a\nb.mp4"},
                               "/home/me/a\tb.mp4",
                               ".mp4",
                               "/" + std::string(4092, 'a') + ".mp4",
                               ""};
  for (const auto& file : cases) {
    SCOPED_TRACE(file.substr(0, 40));
    auto code = save_error_e::none;
    std::string error;
    EXPECT_FALSE(rewind_track::save_clip(export_clip_id, file, code, error));
    EXPECT_EQ(code, save_error_e::invalid);
    EXPECT_EQ(error, export_bad_file);
  }
  // The longest that passes: 4096 bytes.
  auto code = save_error_e::none;
  std::string error;
  const auto longest = "/" + std::string(4091, 'a') + ".mp4";
  const auto json = rewind_track::save_clip(export_clip_id, longest, code, error);
  ASSERT_TRUE(json) << error;
  EXPECT_EQ(code, save_error_e::none);
}

TEST_F(rewind_clip_export, SavingIsRefusedWhileOffAndUnknownClipsAreNotFound) {
  add(export_clip_id);
  auto code = save_error_e::none;
  std::string error;
  EXPECT_FALSE(rewind_track::save_clip(export_clip_id, "/home/me/a.mp4", code, error));
  EXPECT_EQ(code, save_error_e::refused);
  EXPECT_EQ(error, export_saving_off);
  save_local(true);
  EXPECT_FALSE(
      rewind_track::save_clip("fedcba9876543210fedcba9876543210", "/home/me/a.mp4", code, error));
  EXPECT_EQ(code, save_error_e::not_found);
  EXPECT_EQ(error, export_no_such_clip);
  std::lock_guard lg{service().mutex};
  EXPECT_TRUE(service().clips.front()->file.empty());
  EXPECT_GT(service().clips.front()->mp4.size, 0u);
}

// Not held: the memory goes at once. Held: it stays while the hold runs; a hold that has run
// out by the save lets it go. A second save keeps the first path.
TEST_F(rewind_clip_export, SavingReleasesTheMemoryUnlessAHoldKeepsIt) {
  save_local(true);
  struct case_t {
    const char* name;
    bool held;
    std::chrono::seconds after_hold;
    bool kept;
  };
  for (const auto& c : {case_t{"not held", false, 0s, false}, case_t{"held", true, 10s, true},
                        case_t{"hold run out", true, 301s, false}}) {
    SCOPED_TRACE(c.name);
    const auto clip = add(export_clip_id);
    std::string error;
    if (c.held) {
      ASSERT_TRUE(rewind_track::hold_clip(export_clip_id, true, error)) << error;
    }
    advance(c.after_hold);
    auto code = save_error_e::invalid;
    const auto json =
        rewind_track::save_clip(export_clip_id, "/home/me/Videos/first.mp4", code, error);
    ASSERT_TRUE(json) << error;
    EXPECT_EQ(code, save_error_e::none);
    EXPECT_EQ((*json)["in_memory"], false);
    const auto again =
        rewind_track::save_clip(export_clip_id, "/elsewhere/second.mp4", code, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(*again, *json);
    const auto range = rewind_track::clip_mp4(export_clip_id, "", false, code, error);
    EXPECT_EQ(range.has_value(), c.kept);
    EXPECT_EQ(code, c.kept ? save_error_e::none : save_error_e::released);
    if (!c.kept) {
      EXPECT_EQ(error, export_released_text);
    }
    std::lock_guard lg{service().mutex};
    EXPECT_EQ(clip->file, "/home/me/Videos/first.mp4");
    service().clips.clear();
  }
}

TEST_F(rewind_clip_export, PlayersFetchOnlyTheirOwnClips) {
  const auto clip = add(export_clip_id, 500);
  clip->requester = "player:aa";
  for (const std::string player : {"player:bb", "", "player:a"}) {
    SCOPED_TRACE(player);
    auto code = save_error_e::none;
    std::string error;
    EXPECT_FALSE(rewind_track::player_clip_mp4(export_clip_id, player, "", code, error));
    EXPECT_EQ(code, save_error_e::not_found);
    EXPECT_EQ(error, export_no_such_clip);
  }
  auto code = save_error_e::invalid;
  std::string error;
  const auto range =
      rewind_track::player_clip_mp4(export_clip_id, "player:aa", "bytes=10-19", code, error);
  ASSERT_TRUE(range) << error;
  EXPECT_EQ(selected(*range), bytes_of(*clip).substr(10, 10));
}

// --- over the HTTP server ------------------------------------------------------------------

struct export_curl_reply_t {
  int code = 0;
  std::string headers;
  std::string body;
  bool complete = false; // curl's own exit status was 0
  std::string header(std::string_view name) const {
    const auto at = headers.find(std::string{name} + ": ");
    if (at == std::string::npos) {
      return {};
    }
    const auto from = at + name.size() + 2;
    return headers.substr(from, headers.find('\r', from) - from);
  }
};

class rewind_clip_download : public rewind_clip_export {
protected:
  void SetUp() override {
    rewind_clip_export::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("clip_download_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    http_server::options_t options;
    options.address = "127.0.0.1";
    auto [server, error] = http_server::server_t::create(options);
    ASSERT_TRUE(server) << error;
    server_ = std::move(server);
    // The shape of the local API's download: the clip's codes as statuses, else the stream.
    server_->resource("GET", "^/clips/([0-9a-f]{32})\\.mp4$", [](auto response, auto request) {
      const auto args = http_server::parse_query(request->query_string);
      auto code = save_error_e::none;
      std::string error;
      auto range =
          rewind_track::clip_mp4(request->path_match[1], request->header("Range").value_or(""),
                                 http_server::find_arg(args, "preview") == "1", code, error);
      if (!range) {
        const unsigned status[] = {400, 404, 409, 410, 400};
        response->write(status[static_cast<int>(code)], error, {}, false);
        return;
      }
      rewind_track::send_clip_range(
          response, std::move(*range),
          {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"X-Frame-Options", "DENY"}},
          {{"Accept-Ranges", "bytes"}, {"X-Frame-Options", "DENY"}});
    });
    ASSERT_EQ(server_->bind(), "");
    thread_ = std::thread{[this] { server_->run(); }};
  }
  void TearDown() override {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
    std::filesystem::remove_all(dir_);
    rewind_clip_export::TearDown();
  }

  std::string url(const std::string& id, const std::string& query = "") const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/clips/" + id + ".mp4" + query;
  }

  export_curl_reply_t curl(const std::string& target, const std::string& args = "") {
    const auto body = dir_ / "body";
    const auto head = dir_ / "head";
    std::filesystem::remove(body);
    const auto command = "curl -s -o '" + body.string() + "' -D '" + head.string() +
                         "' -w '%{http_code}' " + args + " '" + target + "'";
    export_curl_reply_t reply;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "curl did not start";
      return reply;
    }
    char out[32] = {};
    const auto n = std::fread(out, 1, sizeof out - 1, pipe);
    reply.complete = ::pclose(pipe) == 0;
    reply.code = std::atoi(std::string{out, n}.c_str());
    reply.headers = read_file(head);
    reply.body = read_file(body);
    return reply;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
  }

  std::filesystem::path dir_;
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
};

// Several slices long, and not a whole number of them.
constexpr std::size_t export_served_bytes = 4 * rewind_track::clip_slice_bytes + 12'345;

TEST_F(rewind_clip_download, WholeRangedAndUnsatisfiableDownloadsWithCurl) {
  save_local(true);
  const auto clip = add(export_clip_id, export_served_bytes);
  const auto file = bytes_of(*clip);
  const auto total = std::to_string(file.size());

  const auto whole = curl(url(export_clip_id));
  EXPECT_EQ(whole.code, 200);
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.body == file) << whole.body.size();
  EXPECT_EQ(whole.header("Content-Length"), total);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Content-Range"), "");

  // Ranges across slice boundaries, joined back together, are the file.
  const std::size_t cut1 = rewind_track::clip_slice_bytes - 1;
  const std::size_t cut2 = 2 * rewind_track::clip_slice_bytes + 7;
  std::string joined;
  for (const auto& [first, last] :
       {std::pair{std::size_t{0}, cut1}, {cut1 + 1, cut2}, {cut2 + 1, file.size() - 1}}) {
    const auto range = std::to_string(first) + "-" + std::to_string(last);
    SCOPED_TRACE(range);
    const auto part = curl(url(export_clip_id), "-r " + range);
    EXPECT_EQ(part.code, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes " + range + "/" + total);
    EXPECT_EQ(part.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(part.body.size(), last - first + 1);
    joined += part.body;
  }
  EXPECT_TRUE(joined == file);

  for (const auto& range : {total + "-", std::string{"5-4"}, std::string{"0-1,5-6"}}) {
    SCOPED_TRACE(range);
    const auto refused = curl(url(export_clip_id), "-r " + range);
    EXPECT_EQ(refused.code, 416);
    EXPECT_EQ(refused.header("Content-Range"), "bytes */" + total);
    EXPECT_EQ(refused.header("Content-Type"), "");
    EXPECT_EQ(refused.header("X-Frame-Options"), "DENY");
    EXPECT_TRUE(refused.body.empty());
  }
}

TEST_F(rewind_clip_download, PreviewsServeWhileSavingIsOffAndReleasedClipsAnswer410) {
  const auto clip = add(export_clip_id, 3000);
  const auto file = bytes_of(*clip);
  EXPECT_EQ(curl(url(export_clip_id)).code, 409);
  const auto preview = curl(url(export_clip_id, "?preview=1"));
  EXPECT_EQ(preview.code, 200);
  EXPECT_TRUE(preview.body == file);
  EXPECT_EQ(curl(url(export_clip_id, "?preview=true")).code, 409) << "only 1 asks for a preview";

  save_local(true);
  auto code = save_error_e::none;
  std::string error;
  ASSERT_TRUE(rewind_track::save_clip(export_clip_id, "/home/me/Videos/a.mp4", code, error))
      << error;
  const auto released = curl(url(export_clip_id, "?preview=1"));
  EXPECT_EQ(released.code, 410);
  EXPECT_EQ(released.body, export_released_text);
}

// A client that reads slowly: while its reply is under way, the reply holds one slice of locked
// memory beside the clip, never the file; releasing the clip then cuts the reply short.
TEST_F(rewind_clip_download, ARepliesCopyIsOneLockedSliceAndAReleaseCutsIt) {
  save_local(true);
  // Far more than the socket buffers of both ends hold, so the reply has to wait.
  const std::size_t size = 64 * rewind_track::clip_slice_bytes;
  if (rewind_track::secure_buffer_t probe; !probe.reserve(size)) {
    GTEST_SKIP() << "this computer may not lock " << size << " bytes";
  }
  const auto clip = add(export_clip_id, size);
  const auto file = bytes_of(*clip);
  const auto before = rewind_track::locked_bytes();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(server_->port());
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  const std::string ask = "GET /clips/" + export_clip_id + ".mp4 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));

  std::string got;
  std::array<char, 4096> buf{};
  auto read_some = [&] {
    const auto n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n > 0) {
      got.append(buf.data(), static_cast<std::size_t>(n));
    }
    return n;
  };
  while (got.find("\r\n\r\n") == std::string::npos && read_some() > 0) {
  }
  ASSERT_NE(got.find("200 OK"), std::string::npos);
  // The reply is stuck behind the full socket buffers with one slice out.
  for (int i = 0; i < 50 && rewind_track::locked_bytes() == before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rewind_track::locked_bytes() - before,
            rewind_track::round_to_page(rewind_track::clip_slice_bytes));

  {
    std::lock_guard lg{service().mutex};
    rewind_track::release_bytes(*clip);
  }
  while (read_some() > 0) {
  }
  ::close(fd);
  const auto body = got.substr(got.find("\r\n\r\n") + 4);
  EXPECT_LT(body.size(), size);
  EXPECT_TRUE(body == file.substr(0, body.size())) << "the bytes sent are the file's";
  for (int i = 0; i < 100 && rewind_track::locked_bytes() + size > before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rewind_track::locked_bytes() + rewind_track::round_to_page(size), before)
      << "the slice went with the reply";
}

} // namespace
