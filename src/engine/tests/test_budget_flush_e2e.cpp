// What the upload budget learnt in a stream's last seconds outlives the engine: the memory
// file is written at most every 30 s while streams run, and the engine writes what is still
// pending when it ends. A player on the internet (in the test's own network namespace a veth
// gives the engine a public-looking address, which the player reaches it on) streams from an
// engine that remembers a measured upload; a first clean window writes a lower bound, then a
// rate cap on the link congests the stream at the budget and the engine lowers the capacity,
// and SIGTERM ends the engine as users end it, well before the next periodic write.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "engine_host.h"
#include "reference_enet.h"
#include "stream_client.h"

using namespace std::literals;
namespace fs = std::filesystem;

// Named: the test programs are built as one unit, beside other streams' helpers of the same names.
namespace budget_flush {

using e2e_stream::first_match;

constexpr const char* engine_address = "11.84.0.1";
// Remembered before the stream: a measurement above anything the stream sends, whose budget
// (1050 kbps, the measurement less the 5000 kept free, just above the 1000 below which the
// engine does not call congestion its upload's) the synthetic picture's stream fills on any
// machine, well above the cap put on the link. Congestion counts as the budget's only from
// 85 % of it, and what the stream sends is mostly its per-frame packets, so it falls with
// every frame a busy machine drops: with the four parity packets the player asks for (below)
// each frame goes out as five packets, some 3400 kbps at 60 fps, so the stream still fills
// the budget when three frames in four are dropped.
constexpr int remembered_kbps = 6050;
constexpr int link_cap_kbps = 800;

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

// The test's own network namespace with the engine's public-looking address on a veth. What
// goes to that address stays on the namespace's loopback, where the cap is put.
std::string enter_own_network() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    return "needs root for a network namespace";
  }
  const std::string ip = "/usr/sbin/ip ";
  const bool ok = run_quietly(ip + "link set lo up") &&
                  run_quietly(ip + "link add kpfh type veth peer name kpfp") &&
                  run_quietly(ip + "addr add " + engine_address + "/24 dev kpfh") &&
                  run_quietly(ip + "link set kpfh up") && run_quietly(ip + "link set kpfp up");
  return ok ? "" : "could not set up the veth pair";
}

std::string remembered_memory() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return nlohmann::json{{"lower_at", 0},
                        {"lower_kbps", nullptr},
                        {"lower_source", ""},
                        {"measured_at", now},
                        {"measured_kbps", remembered_kbps},
                        {"measured_source", "probe"},
                        {"recover_kbps", nullptr},
                        {"version", 1}}
      .dump();
}

// The lines of a log that hold the text, each with its line end.
std::string lines_with(const std::string& log, const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < log.size();) {
    const auto end = std::min(log.find('\n', at), log.size());
    const auto line = log.substr(at, end - at);
    if (line.find(text) != std::string::npos) {
      out += line + "\n";
    }
    at = end + 1;
  }
  return out;
}

std::optional<nlohmann::json> wait_for_memory(const fs::path& file, const std::string& key,
                                              const std::string& value, std::chrono::seconds timeout) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    auto j = nlohmann::json::parse(read_text(file), nullptr, false);
    if (j.is_object() && j.value(key, "") == value) return j;
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

// The media pings come from where the control connection does: loopback, the only address
// the reliable-UDP library here connects to (the session's path is decided by where it was
// launched from).
using e2e_stream::media_socket_t;

struct budget_engine_t {
  test::engine_host_t host{TF_ENGINE_PATH};
  int base = host.base_port();

  std::string get(const std::string& target) { return e2e_stream::https_get(host, engine_address, target); }

  std::string rtsp(const std::string& command, const std::string& target, int cseq, const std::string& body = {}) {
    return e2e_stream::rtsp_request(engine_address, base + 21, command, target, cseq, body);
  }
};

// The player asks for four parity packets with every frame, as players on lossy links do.
const std::string announce_body =
    e2e_stream::announce_body(60, 10000) + "a=x-nv-vqos[0].fec.minRequiredFecPackets:4\r\n";

TEST(budget_flush_e2e, sigterm_writes_the_capacity_learnt_since_the_last_write) {
  std::string why;
  ASSERT_TRUE(enet_reference::available(&why)) << why;
  ASSERT_EQ(enter_own_network(), "");
  budget_engine_t engine;
  engine.host.pair_client("deck");
  engine.host.add_option("bind_address=0.0.0.0");
  engine.host.add_option("stream_remote_limit=enabled");
  const fs::path memory = engine.host.appdata() / "stream_budget.json";
  fs::create_directories(memory.parent_path());
  std::ofstream{memory} << remembered_memory();
  ASSERT_TRUE(engine.host.start()) << engine.host.output();
  auto& process = *engine.host.process();
  ASSERT_TRUE(engine.host.hold_lease()) << engine.host.output();

  const auto apps = engine.get("/applist");
  const auto app_id = first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;
  const auto launch = engine.get("/launch?uniqueid=DECK&rikey=00112233445566778899aabbccddeeff&rikeyid=1&appid=" +
                                 app_id + "&mode=1280x720x60&localAudioPlayMode=0");
  ASSERT_NE(launch.find("<gamesession>1</gamesession>"), std::string::npos) << launch << process.output();
  ASSERT_EQ(engine.rtsp("OPTIONS", "", 1), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  engine.rtsp("DESCRIBE", "", 2);
  const auto audio = engine.rtsp("SETUP", "/streamid=audio", 3);
  const auto video = engine.rtsp("SETUP", "/streamid=video/0/0", 4);
  const auto control = engine.rtsp("SETUP", "/streamid=control/13/0", 5);
  const auto ping_payload = first_match(video, "X-BL-Ping-Payload: ([0-9A-F]{16})\r\n");
  ASSERT_EQ(ping_payload.size(), 16u) << video << audio;
  const auto connect_data = first_match(control, "X-BL-Connect-Data: ([0-9]+)\r\n");
  ASSERT_FALSE(connect_data.empty()) << control;
  ASSERT_EQ(engine.rtsp("ANNOUNCE", "", 6, announce_body), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n") << process.output();
  ASSERT_EQ(engine.rtsp("PLAY", "", 7), "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");

  auto client = enet_reference::host_t::create(false, 1, 0);
  ASSERT_TRUE(client);
  ASSERT_GE(client->connect(static_cast<std::uint16_t>(engine.base + 10), 1,
                            static_cast<std::uint32_t>(std::stoul(connect_data))),
            0);
  enet_reference::event_t event;
  bool connected = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !connected && std::chrono::steady_clock::now() < end;) {
    connected = client->service(event, 50) > 0 && event.kind == enet_reference::event_kind_e::connect;
  }
  ASSERT_TRUE(connected) << process.output();

  // The player's side for the rest of the stream: the control connection answered and kept
  // alive (any message from the player counts, even one the encrypted stream then drops), the
  // media ports pinged and what arrives taken in.
  media_socket_t video_socket{engine.base + 9};
  media_socket_t audio_socket{engine.base + 11};
  std::atomic<bool> stop{false};
  std::thread player{[&] {
    for (std::uint32_t sequence = 1; !stop; ++sequence) {
      if (sequence % 10 == 1) {
        video_socket.ping(ping_payload, sequence);
        audio_socket.ping(ping_payload, sequence);
      }
      if (sequence % 100 == 1) {
        const std::uint8_t periodic_ping[] = {0x00, 0x02, 0x00, 0x00};
        client->send(0, 0, periodic_ping, sizeof periodic_ping, enet_reference::flag_reliable);
      }
      enet_reference::event_t e;
      while (client->service(e, 0) > 0) {
      }
      video_socket.drain();
      audio_socket.drain();
      std::this_thread::sleep_for(10ms);
    }
  }};
  struct joiner_t {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~joiner_t() {
      stop = true;
      thread.join();
    }
  } joiner{stop, player};
  EXPECT_TRUE(process.wait_for_output("Stream budget: deck route internet", 30s)) << process.output();

  // A first clean window is written at once; the cap then congests the stream at the budget.
  const auto clean = wait_for_memory(memory, "lower_source", "throughput", 90s);
  ASSERT_TRUE(clean) << read_text(memory) << process.output();
  // A busy machine may congest the stream on its own before the cap: only what the cap
  // brings counts.
  const auto before_cap = process.output().size();
  ASSERT_TRUE(run_quietly("/usr/sbin/tc qdisc replace dev lo root tbf rate " + std::to_string(link_cap_kbps) +
                          "kbit burst 32kbit latency 400ms"));
  const std::regex lowered{"Stream budget: remote streams congested at the budget \\([^)]*\\); upload "
                           "capacity is now ([0-9]+) kbps"};
  std::smatch m;
  std::string log;
  for (auto end = std::chrono::steady_clock::now() + 90s;
       !std::regex_search(log, m, lowered) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(250ms);
    log = process.output().substr(before_cap);
  }
  ASSERT_FALSE(m.empty()) << log << "\nthe budget's lines:\n"
                          << lines_with(process.output(), "Stream budget") << "memory: " << read_text(memory);
  const int capacity = std::stoi(m[1].str());
  const auto congested_at = before_cap + static_cast<std::size_t>(m.position(0));
  ASSERT_TRUE(run_quietly("/usr/sbin/tc qdisc del dev lo root"));
  // The engine logs each write of the file. Read before the log: when the log has no write
  // since the congestion, the file read before it cannot hold the new measurement.
  const std::string wrote = "Stream budget: wrote " + memory.string();
  const auto pending = nlohmann::json::parse(read_text(memory), nullptr, false);
  if (process.output().find(wrote, congested_at) == std::string::npos) {
    ASSERT_TRUE(pending.is_object()) << read_text(memory);
    ASSERT_FALSE(pending.value("measured_source", "") == "congestion" &&
                 pending.value("measured_kbps", 0) <= capacity)
        << capacity << " " << pending;
  }

  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(60s), 0) << process.output();
  // Written at most every 30 s while streams run: unless the congestion came that long after
  // the last write (a busy machine), the new measurement was still only in the engine when
  // it was told to end, and its end wrote it.
  const auto ended = process.output();
  const auto terminated = ended.find("Terminate handler called", congested_at);
  ASSERT_NE(terminated, std::string::npos) << ended;
  const auto written = ended.find(wrote, congested_at);
  ASSERT_NE(written, std::string::npos) << "never written\n" << lines_with(ended, "Stream budget");
  if (written < terminated) {
    std::cout << "The periodic write took the congestion before the end: the engine's end had "
                 "nothing left to write\n";
  }
  const auto file = nlohmann::json::parse(read_text(memory), nullptr, false);
  ASSERT_TRUE(file.is_object()) << read_text(memory);
  EXPECT_EQ(file.value("measured_source", ""), "congestion") << file;
  EXPECT_EQ(file.value("recover_kbps", nlohmann::json()), remembered_kbps) << file;
  ASSERT_TRUE(file["measured_kbps"].is_number_integer()) << file;
  EXPECT_LE(file["measured_kbps"].get<int>(), capacity) << file;
  EXPECT_EQ(file.value("lower_source", ""), "throughput") << file;
  engine.host.release_lease();
}

} // namespace budget_flush
