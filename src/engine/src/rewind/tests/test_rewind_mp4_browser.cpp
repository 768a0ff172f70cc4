// The fragmented form as a browser's Media Source Extensions take it: an initialisation
// segment and fragments, served from loopback to headless Chromium, play without an error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mp4_media.h"
#include "rewind/rewind_mp4.h"

namespace {

using rewind_test::bytes_t;

// A small HTTP server on loopback: GET of a known path answers its bytes, POST /result keeps
// the body. One request per connection.
class page_server_t {
public:
  explicit page_server_t(std::map<std::string, std::pair<std::string, bytes_t>> files)
      : files_(std::move(files)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~page_server_t() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  int port() const { return port_; }

  std::optional<std::string> wait_result(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return result_.has_value(); });
    return result_;
  }

private:
  void serve() {
    while (!stop_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) {
        continue;
      }
      answer(client);
      close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[8192];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      const auto got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        return;
      }
      request.append(buffer, static_cast<std::size_t>(got));
      header_end = request.find("\r\n\r\n");
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    const std::string method = request.substr(0, first_space);
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    if (method == "POST") {
      std::size_t length = 0;
      const auto at = request.find("Content-Length: ");
      if (at != std::string::npos) {
        length = std::stoul(request.substr(at + 16));
      }
      while (request.size() < header_end + 4 + length) {
        const auto got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) {
          break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
      }
      reply(client, "text/plain", {});
      std::lock_guard lock(mutex_);
      result_ = request.substr(header_end + 4, length);
      changed_.notify_all();
      return;
    }
    const auto file = files_.find(path);
    if (file == files_.end()) {
      const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(client, missing.data(), missing.size(), MSG_NOSIGNAL);
      return;
    }
    reply(client, file->second.first, file->second.second);
  }

  static void reply(int client, const std::string& type, const bytes_t& body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    send(client, head.data(), head.size(), MSG_NOSIGNAL);
    std::size_t sent = 0;
    while (sent < body.size()) {
      const auto n = send(client, body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
  }

  std::map<std::string, std::pair<std::string, bytes_t>> files_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> result_;
};

// The page appends the init segment then every fragment, plays, and posts what it saw as soon
// as the picture's time moves (or an error or exception ends it).
std::string page(const std::string& codecs, std::size_t fragments) {
  return R"(<!doctype html><html><body><script>
const codecs = ')" + codecs + R"(';
const fragments = )" + std::to_string(fragments) + R"(;
const report = (r) => fetch('/result', {method: 'POST', body: JSON.stringify(r)});
(async () => {
  try {
    const supported = MediaSource.isTypeSupported(codecs);
    if (!supported) { report({supported}); return; }
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    const source = new MediaSource();
    video.src = URL.createObjectURL(source);
    await new Promise((r) => source.addEventListener('sourceopen', r, {once: true}));
    const buffer = source.addSourceBuffer(codecs);
    let errors = 0;
    buffer.addEventListener('error', () => errors++);
    video.addEventListener('error', () => errors++);
    const append = (bytes) => new Promise((r) => {
      buffer.addEventListener('updateend', r, {once: true});
      buffer.appendBuffer(bytes);
    });
    const names = ['init'];
    for (let i = 1; i <= fragments; i++) names.push('fragment' + i);
    for (const name of names) {
      const bytes = await (await fetch('/' + name)).arrayBuffer();
      await append(bytes);
      if (errors > 0) break;
    }
    const buffered = buffer.buffered.length ? buffer.buffered.end(0) : -1;
    const ranges = buffer.buffered.length;
    source.endOfStream();
    const start = video.currentTime;
    video.addEventListener('error', () => report({supported, errors, code: video.error.code}));
    video.addEventListener('timeupdate', () => {
      if (video.currentTime > start) {
        report({supported, errors, start, now: video.currentTime, buffered, ranges});
      }
    });
    await video.play();
  } catch (e) {
    report({exception: String(e)});
  }
})();
</script></body></html>)";
}

class browser_t {
public:
  explicit browser_t(const std::string& url) {
    const std::string profile = rewind_test::temp_dir();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      // The browser's own chatter goes to its profile folder, out of the test's output.
      const std::string log = profile + "/browser.log";
      if (FILE* out = std::freopen(log.c_str(), "w", stderr)) {
        dup2(fileno(out), STDOUT_FILENO);
      }
      const std::string data_dir = "--user-data-dir=" + profile;
      execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--mute-audio", "--autoplay-policy=no-user-gesture-required",
             data_dir.c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~browser_t() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      kill(pid_, SIGTERM);
      // What the browser left in its group goes once it has ended, before it is reaped: until
      // then the group's id cannot pass to another program's group.
      siginfo_t ended{};
      waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT);
      kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

private:
  pid_t pid_ = -1;
};

TEST(RewindMp4Browser, InitSegmentAndFragmentsPlayThroughMediaSource) {
  const auto stream =
      rewind_test::make_h264("320x240", 60, 30, "-preset veryfast -profile:v high -g 15");
  const auto sound = rewind_test::make_aac(2.0, 440);
  const auto info = rewind_test::stream_info(stream, &sound);
  const auto sps = rewind_mp4::parse_sps(info.sps);
  ASSERT_TRUE(sps.has_value());
  const std::string codecs =
      "video/mp4; codecs=\"" + rewind_mp4::avc_codec_string(*sps) + ", mp4a.40.2\"";

  std::map<std::string, std::pair<std::string, bytes_t>> files;
  files["/init"] = {"video/mp4", rewind_mp4::init_segment(info)};
  ASSERT_FALSE(files["/init"].second.empty());
  const std::uint64_t base = 50'000'000;
  const auto video = rewind_test::video_samples(stream, 30, base);
  const auto audio = rewind_test::audio_samples(sound, base);
  std::size_t ai = 0;
  std::size_t fragments = 0;
  for (std::size_t first = 0; first < video.size(); first += 15) {
    const std::uint64_t end = base + (first + 15) * 1'000'000 / 30;
    std::size_t count = 0;
    while (ai + count < audio.size() && audio[ai + count].pts_us < end) {
      ++count;
    }
    ++fragments;
    files["/fragment" + std::to_string(fragments)] = {
        "video/mp4", rewind_mp4::fragment(static_cast<std::uint32_t>(fragments), base,
                                          {video.data() + first, 15}, end,
                                          {audio.data() + ai, count})};
    ai += count;
  }
  const std::string html = page(codecs, fragments);
  files["/"] = {"text/html", bytes_t(html.begin(), html.end())};

  page_server_t server(files);
  browser_t browser("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  const auto result = server.wait_result(std::chrono::seconds(90));
  ASSERT_TRUE(result.has_value()) << "the page never reported";
  std::cout << "page: " << *result << "\n";
  const auto json = nlohmann::json::parse(*result);
  ASSERT_FALSE(json.contains("exception")) << *result;
  ASSERT_TRUE(json.at("supported").get<bool>()) << codecs;
  EXPECT_EQ(json.at("errors").get<int>(), 0) << *result;
  ASSERT_TRUE(json.contains("now")) << *result;
  EXPECT_GT(json.at("now").get<double>(), json.at("start").get<double>()) << *result;
  // All fragments joined into one buffered range of about the two seconds sent.
  EXPECT_EQ(json.at("ranges").get<int>(), 1) << *result;
  EXPECT_GT(json.at("buffered").get<double>(), 1.9) << *result;
}

}  // namespace
