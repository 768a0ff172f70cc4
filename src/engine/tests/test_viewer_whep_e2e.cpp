// WHEP at the engine's viewer port, as a page posts it: an engine per case in the browser-room
// namespace (the test program runs under run_in_room_netns.sh), enrolled with the suite's link
// server so that the owner can join with a ticket of the fake cloud, with the owner's invites
// in its invites file and the desktop app's lease held. With curl: every status of the
// signalling table and of admission, offers that come at once, the answer's resource and
// headers, which tracks an offer's sections get, and DELETE of a session. Then headless Chromium joins as a guest and as
// the owner, each sending its fake microphone: the connection comes up, the input and rewind
// channels stay open within their counts and a stray one is closed, and only the owner's
// microphone reaches the host's microphone hub. Guests' pages then play the stream: the first
// frame decoded is a key frame, the picture matches the synthetic display's colour bars, two
// guests share one encode that goes with the last of them; on an X desktop with a sound server
// the host's tone reaches the page, and frames keep coming through packet loss on the room's
// link, whose lost packets the page gets again. On public-looking room addresses the host probes
// a guest's path, the viewer page answering each step, and a rate cap ends the probe congested.
// A guest granted keyboard, mouse and gamepad plays from the page on an X desktop: its clicks,
// wheel and keys reach the X server, its pointer lands where it pointed in the picture, and its
// gamepad becomes a virtual pad in a stand-in gamepad broker; a watcher's page sends none of it,
// and what it sends past the page arrives nowhere.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <fake_gamepad_broker.h>
#include <link_server.h>
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <system_broker_place.h>
#include <x_event_recorder.h>
#include <x_session.h>

#include "driver_result.h"
#include "invite_record.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

const std::string open_token = "openOPENopenOPENopenOPENopenOPENopenOPEN123";
const std::string approval_token = "waitWAITwaitWAITwaitWAITwaitWAITwaitWAIT123";
const std::string single_token = "soloSOLOsoloSOLOsoloSOLOsoloSOLOsoloSOLO123";
constexpr int max_viewers = 4;

// An offer this machine's headless Chromium made, as the codec choice's tests keep it.
std::string recorded_offer(const std::string& name) {
  return test::read_text(fs::path{TF_SOURCE_DIR} / "src/engine/src/viewer_server/tests/offers" /
                         (name + ".sdp"));
}

// The offer's session part and its m= sections, each with its own lines.
struct offer_parts_t {
  std::string head;
  std::vector<std::string> sections;

  std::string text() const {
    std::string out = head;
    for (const auto& s : sections) {
      out += s;
    }
    return out;
  }
};

offer_parts_t parts_of(const std::string& sdp) {
  offer_parts_t parts;
  std::istringstream in{sdp};
  std::string line;
  while (std::getline(in, line)) {
    line += "\n";
    if (line.starts_with("m=")) {
      parts.sections.push_back(line);
    } else if (parts.sections.empty()) {
      parts.head += line;
    } else {
      parts.sections.back() += line;
    }
  }
  return parts;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return std::regex_replace(text, std::regex{from}, to);
}

int count_of(const std::string& text, const std::string& pattern) {
  const std::regex re{pattern};
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The direction line of the answer's audio section, or empty without one.
std::string audio_direction(const std::string& answer) {
  std::smatch m;
  if (std::regex_search(answer, m, std::regex{"m=audio[^]*?a=(sendrecv|sendonly|recvonly|inactive)"})) {
    return m[1];
  }
  return {};
}

struct answer_t {
  int status = 0;
  std::string head;
  std::string body;

  json document() const { return json::parse(body, nullptr, false); }
  bool has_header(const std::string& line) const {
    return std::regex_search(head, std::regex{"(^|\r\n)" + line + "\r\n", std::regex::icase});
  }
  std::string header(const std::string& name) const {
    std::smatch m;
    if (std::regex_search(head, m, std::regex{"(?:^|\r\n)" + name + ": ([^\r]*)", std::regex::icase})) {
      return m[1];
    }
    return {};
  }
};

std::ostream& operator<<(std::ostream& out, const answer_t& answer) {
  return out << answer.head << "\r\n\r\n" << answer.body.substr(0, 600);
}

// Each case has an engine of its own: the viewers one case leaves registered count against the
// host's limit in the next.
class viewer_whep_e2e : public ::testing::Test {
protected:
  void SetUp() override { start_host(); }
  void TearDown() override { stop_host(); }

  // display: an X display for the engine to capture instead of its synthetic one.
  // script: members of the link server's script beside the enrolment and the welcome.
  static void start_host(const std::string& display = {},
                         const std::vector<std::string>& options = {},
                         const json& script = json::object()) {
    cloud = std::make_unique<test::fake_cloud_t>();
    link = std::make_unique<test::link_server_t>();
    const std::string code = "KMNPQ-RSTVW";
    json whole{{"enrollment_codes", {code}},
               {"welcome", {{"host", "h-1"}, {"cloud_key", cloud->public_key()}}}};
    whole.update(script);
    link->set_script(whole);
    ASSERT_TRUE(link->start()) << link->output();

    host = std::make_unique<test::engine_host_t>(TF_ENGINE_PATH);
    const fs::path engine_path{TF_ENGINE_PATH};
    const auto link_client = engine_path.parent_path() / "tallowfen-link-client";
    const auto key_file = host->home() / "link" / "host.key";
    const auto ca = link->ca_file().string();
    const auto enrolled = test::shell_output(
        "printf '%s\\n' '" + code + "' | SSL_CERT_FILE='" + ca + "' '" + link_client.string() +
        "' enroll --server '" + link->server_url() + "' --key-file '" + key_file.string() + "'");
    ASSERT_TRUE(fs::exists(key_file)) << enrolled << link->output();

    test::write_text(
        host->home() / "brindlow_webrtc_invites.json",
        json{{"version", 1},
             {"invites",
              {test::invite_record("aaaaaaaaaaaaaaaa", "Open door", open_token, 16, false),
               test::invite_record("bbbbbbbbbbbbbbbb", "Knock first", approval_token, 16, true),
               test::invite_record("cccccccccccccccc", "One seat", single_token, 1, false)}}}
            .dump());
    host->add_environment("SSL_CERT_FILE=" + ca);
    host->add_option("link_server_url=" + link->server_url());
    host->add_option("link_host_key=" + key_file.string());
    host->add_option("webrtc_max_viewers=" + std::to_string(max_viewers));
    for (const auto& option : options) {
      host->add_option(option);
    }
    if (!display.empty()) {
      host->set_display(display);
    }
    start_engine();
  }

  // The engine of the host set up above, started (again) and linked, with the lease held.
  static void start_engine() {
    ASSERT_TRUE(host->start()) << host->output();
    ASSERT_TRUE(tf::testsupport::eventually([&] {
      return test::contains(host->output(), "Kestrove link: online at") &&
             test::contains(host->output(), "WebRTC browser viewer available at");
    })) << host->output()
        << link->output();
    ASSERT_TRUE(host->hold_lease()) << host->output();
  }

  static void stop_host() {
    if (host) {
      host->release_lease();
      host->stop();
    }
    host.reset();
    link.reset();
    cloud.reset();
  }

  static std::string base() { return "https://127.0.0.1:" + std::to_string(host->base_port() + 2); }

  // One request to the viewer port from source (a loopback address); headers as curl takes them.
  static answer_t request(const std::string& method, const std::string& path,
                          const std::vector<std::string>& headers = {},
                          const std::string& body = {}, const std::string& source = "127.0.0.1",
                          const std::string& origin = {}, double max_seconds = 30) {
    std::string command = "curl -sk -i --max-time " + std::to_string(max_seconds) +
                          " --interface " + source + " -X " + method + " -H 'Expect:'";
    for (const auto& h : headers) {
      command += " -H '" + h + "'";
    }
    if (!body.empty()) {
      const auto file = host->home() / ("body" + std::to_string(++bodies));
      test::write_text(file, body);
      command += " --data-binary @" + file.string();
    }
    command += " '" + (origin.empty() ? base() : origin) + path + "' 2>&1";
    const auto raw = test::shell_output(command);
    answer_t answer;
    const auto split = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, split);
    answer.body = split == std::string::npos ? std::string{} : raw.substr(split + 4);
    if (answer.head.starts_with("HTTP/1.1 ") && answer.head.size() >= 12) {
      answer.status = std::stoi(answer.head.substr(9, 3));
    }
    return answer;
  }

  static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

  // A guest of that invite, joined through the guest endpoint: its id.
  static std::string join(const std::string& token, const std::string& name) {
    const auto joined = request("POST", "/guest/join",
                                {bearer(token), "Content-Type: application/json"},
                                json{{"name", name}}.dump());
    EXPECT_EQ(joined.status, 201) << joined;
    return joined.document().value("id", "");
  }

  static std::string owner_ticket(const std::string& guest_id, const std::string& name,
                                  const std::string& jti) {
    const auto now = test::unix_seconds();
    return cloud->ticket(test::guest_ticket_prefix,
                         json{{"v", 1},
                              {"computer", "h-1"},
                              {"guest", {{"id", guest_id}, {"name", name}}},
                              {"owner", true},
                              {"approval", "skip"},
                              {"iat", now - 5},
                              {"exp", now + 600},
                              {"jti", jti},
                              {"permissions", {{"gamepad", true}}}});
  }

  // A guest of the owner's cloud, not the owner, that the ticket grants input.
  static std::string player_ticket(const std::string& guest_id, const std::string& name,
                                   const std::string& jti) {
    const auto now = test::unix_seconds();
    return cloud->ticket(
        test::guest_ticket_prefix,
        json{{"v", 1},
             {"computer", "h-1"},
             {"guest", {{"id", guest_id}, {"name", name}}},
             {"approval", "skip"},
             {"iat", now - 5},
             {"exp", now + 600},
             {"jti", jti},
             {"permissions", {{"keyboard", true}, {"mouse", true}, {"gamepad", true}}}});
  }

  static answer_t whep(const std::string& token, const std::string& guest_id,
                       const std::string& offer, const std::string& source = "127.0.0.1") {
    std::vector<std::string> headers{bearer(token), "Content-Type: application/sdp"};
    if (!guest_id.empty()) {
      headers.push_back("X-Guest-Id: " + guest_id);
    }
    return request("POST", "/whep", headers, offer, source);
  }

  static inline std::unique_ptr<test::fake_cloud_t> cloud;
  static inline std::unique_ptr<test::link_server_t> link;
  static inline std::unique_ptr<test::engine_host_t> host;
  static inline std::atomic<int> bodies = 0;
};

} // namespace

TEST_F(viewer_whep_e2e, every_refusal_has_its_status_and_sentence) {
  const auto offer = recorded_offer("sendrecv");
  ASSERT_FALSE(offer.empty());
  // Padded with attribute lines to exactly the limit, and one byte over it.
  auto at_limit = offer;
  while (at_limit.size() + 12 <= 65536) {
    at_limit += "a=tf-pad:x\r\n";
  }
  at_limit += std::string(65536 - at_limit.size() - 2, 'y') + "\r\n";
  ASSERT_EQ(at_limit.size(), 65536u);
  const auto over_limit = at_limit + "z";

  const auto waiting = join(approval_token, "Pat");
  const auto left = join(open_token, "Lou");
  ASSERT_EQ(request("DELETE", "/guest/" + left).status, 204);
  const auto sdp = "Content-Type: application/sdp";

  const struct {
    const char* what;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string text;
    bool challenge;
  } rows[] = {
      {"no credential", {sdp}, offer, 401, "Missing invite token.", true},
      {"a Basic credential", {"Authorization: Basic dXNlcjpwYXNz", sdp}, offer, 401,
       "Missing invite token.", true},
      {"no content type", {bearer(open_token)}, offer, 415, "Expected application/sdp.", false},
      {"another type", {bearer(open_token), "Content-Type: text/plain"}, offer, 415,
       "Expected application/sdp.", false},
      {"a type that only begins right", {bearer(open_token), "Content-Type: application/sdpx"},
       offer, 415, "Expected application/sdp.", false},
      {"one byte over the limit", {bearer(open_token), sdp}, over_limit, 413, "Offer too large.",
       false},
      // Type and size pass: admission is the first to refuse.
      {"exactly the limit, the type in capitals with a parameter",
       {bearer("nosuchtoken"), "Content-Type: Application/SDP; charset=utf-8"}, at_limit, 401,
       "This invite link is invalid, expired or revoked.", true},
      {"a guest id that is none", {bearer(open_token), sdp, "X-Guest-Id: 0123"}, offer, 400,
       "Invalid guest id.", false},
      {"a guest id in capitals",
       {bearer(open_token), sdp, "X-Guest-Id: 0123456789ABCDEF0123456789ABCDEF"}, offer, 400,
       "Invalid guest id.", false},
      {"an unknown invite", {bearer("nosuchtoken"), sdp}, offer, 401,
       "This invite link is invalid, expired or revoked.", true},
      {"a valid invite without a guest", {bearer(open_token), sdp}, offer, 403,
       "Join from the invite page.", false},
      {"a guest the host has not let in", {bearer(approval_token), sdp, "X-Guest-Id: " + waiting},
       offer, 403, "Waiting for the host to let you in.", false},
      {"a guest that left", {bearer(open_token), sdp, "X-Guest-Id: " + left}, offer, 403,
       "This guest session has ended.", false},
  };
  for (const auto& row : rows) {
    const auto answer = request("POST", "/whep", row.headers, row.body);
    EXPECT_EQ(answer.status, row.status) << row.what << "\n" << answer;
    EXPECT_EQ(answer.body, row.text) << row.what << "\n" << answer;
    EXPECT_TRUE(answer.has_header("Content-Type: text/plain; charset=utf-8")) << row.what;
    EXPECT_TRUE(answer.has_header("Cache-Control: no-store")) << row.what;
    EXPECT_EQ(answer.has_header("WWW-Authenticate: Bearer"), row.challenge) << row.what;
  }

  // Offers that come at once are each answered from the signalling workers, beside a page
  // request; they fill the host, and the next viewer is refused.
  std::vector<std::string> guests;
  for (int i = 0; i < max_viewers; ++i) {
    guests.push_back(join(open_token, "Guest " + std::to_string(i)));
  }
  std::vector<std::future<answer_t>> offers;
  for (const auto& id : guests) {
    offers.push_back(std::async(std::launch::async, [&, id] { return whep(open_token, id, offer); }));
  }
  EXPECT_EQ(request("GET", "/view").status, 200);
  for (auto& answered : offers) {
    const auto got = answered.get();
    EXPECT_EQ(got.status, 201) << got;
  }
  const auto over = whep(open_token, join(open_token, "One more"), offer);
  EXPECT_EQ(over.status, 503) << over;
  EXPECT_EQ(over.body, "The host already has the maximum number of viewers.") << over;

  // Ten wrong tokens from one address, and then even the right one is refused.
  const std::string guesser = "127.0.0.23";
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(whep("wrong" + std::to_string(i), "", offer, guesser).status, 401) << i;
  }
  const auto blocked = whep(open_token, "", offer, guesser);
  EXPECT_EQ(blocked.status, 429) << blocked;
  EXPECT_EQ(blocked.body, "Too many invalid attempts. Try again later.") << blocked;
  EXPECT_FALSE(blocked.has_header("WWW-Authenticate: Bearer")) << blocked;
}

// A flood of offers with wrong tokens from one address: each kind of refusal writes one line
// a while, with the count of those it stands for, however many offers come.
TEST_F(viewer_whep_e2e, the_offer_flood_writes_one_line_per_address_a_while) {
  const auto offer = recorded_offer("sendrecv");
  ASSERT_FALSE(offer.empty());
  const std::string flooder = "127.0.0.31";
  const auto started = std::chrono::steady_clock::now();
  int refused = 0;
  for (int i = 0; i < 60; ++i) {
    const auto answer = whep("wrong" + std::to_string(i), "", offer, flooder);
    refused += answer.status == 401 || answer.status == 429 ? 1 : 0;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_EQ(refused, 60);
  // One more line of a kind is due every 10 seconds the flood goes on.
  const auto allowed = 1 + static_cast<int>(seconds / 10);
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host->output(), "WebRTC viewer [" + flooder + "]: too many invalid");
  })) << host->output();
  const auto out = host->output();
  const auto lines_with = [&](const std::string& text) {
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  const auto invalid =
      lines_with("WebRTC viewer [" + flooder + "]: invalid, expired or revoked invite");
  const auto limited =
      lines_with("WebRTC viewer [" + flooder + "]: too many invalid invite tokens, rejecting");
  EXPECT_GE(invalid, 1) << out;
  EXPECT_LE(invalid, allowed) << out;
  EXPECT_GE(limited, 1) << out;
  EXPECT_LE(limited, allowed) << out;
  // The second line of a kind says how many it stands for once the interval has passed; within
  // it, the first stands alone.
  EXPECT_FALSE(test::contains(out, "invalid, expired or revoked invite (")) << out;
}

// A guest ticket is spent once, also when the engine is killed after the spend and started
// again: the ticket stays in the guest's browser history.
TEST_F(viewer_whep_e2e, a_spent_ticket_stays_spent_after_the_engine_is_killed) {
  const auto ticket = player_ticket("0123456789abcdef0123456789abcdef", "Kim", "jti-kept-1");
  const std::vector<std::string> headers{bearer(ticket), "Content-Type: application/json"};
  const auto first = request("POST", "/guest/join", headers, "{}");
  ASSERT_EQ(first.status, 201) << first;
  const auto again = request("POST", "/guest/join", headers, "{}");
  EXPECT_EQ(again.status, 401) << again;
  EXPECT_EQ(again.body, "This link was already used.");

  ASSERT_NE(host->process(), nullptr);
  host->release_lease();
  host->process()->signal(SIGKILL);
  ASSERT_TRUE(host->process()->wait(30s).has_value());
  start_engine();
  const auto after = request("POST", "/guest/join", headers, "{}");
  EXPECT_EQ(after.status, 401) << after;
  EXPECT_EQ(after.body, "This link was already used.") << after;
  // Another ticket is let in as before.
  const auto other =
      request("POST", "/guest/join",
              {bearer(player_ticket("fedcba9876543210fedcba9876543210", "Lee", "jti-kept-2")),
               "Content-Type: application/json"},
              "{}");
  EXPECT_EQ(other.status, 201) << other;
}

// A join named by controls and a right-to-left override only is refused for want of a name.
TEST_F(viewer_whep_e2e, a_name_of_controls_and_bidi_overrides_only_is_no_name) {
  const auto joined =
      request("POST", "/guest/join", {bearer(open_token), "Content-Type: application/json"},
              R"({"name":"\u0000\u0007\u202e\u2066"})");
  EXPECT_EQ(joined.status, 400) << joined;
  EXPECT_EQ(joined.body, "Please enter a name.");
}

// The link server names each guest's address in X-Tallowfen-Client-IP.
class viewer_whep_link_e2e : public viewer_whep_e2e {
protected:
  void SetUp() override { start_host({}, {}, {{"client_header", "X-Tallowfen-Client-IP"}}); }
};

// A local process naming a client address is taken for what it is, this computer: the
// network filter and the guess limit judge it by its own address. The link client's own
// requests keep the addresses the link server names.
TEST_F(viewer_whep_link_e2e, only_the_link_client_names_client_addresses) {
  // An address "lan" refuses, claimed from loopback: ignored.
  const auto claimed = request("GET", "/view", {"X-Tallowfen-Client-IP: 203.0.113.7"});
  EXPECT_EQ(claimed.status, 200) << claimed;
  EXPECT_FALSE(test::contains(host->output(), "[203.0.113.7]: denied by webrtc_allowed"));

  // Twenty claimed addresses share the local process's one count of wrong guesses.
  const auto join_as = [&](const std::string& token, const std::string& claim,
                           const std::string& source, bool through_link) {
    std::vector<std::string> headers{bearer(token), "Content-Type: application/json"};
    if (!claim.empty()) {
      headers.push_back("X-Tallowfen-Client-IP: " + claim);
    }
    return request("POST", "/guest/join", headers, json{{"name", "Gus"}}.dump(), source,
                   through_link ? link->front_url() : std::string{});
  };
  int limited = 0;
  for (int i = 0; i < 20; ++i) {
    const auto answer = join_as("wrong" + std::to_string(i), "198.51.100." + std::to_string(i + 1),
                                "127.0.0.24", false);
    limited += answer.status == 429 ? 1 : 0;
  }
  EXPECT_EQ(limited, 10);

  // Through the link, each guest is its own address: one that guessed wrong ten times is
  // held back, another is not.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(join_as("wrong-link" + std::to_string(i), "", "127.0.0.41", true).status, 401) << i;
  }
  const auto held = join_as(open_token, "", "127.0.0.41", true);
  EXPECT_EQ(held.status, 429) << held;
  const auto other = join_as(open_token, "", "127.0.0.42", true);
  EXPECT_EQ(other.status, 201) << other;
}

// The engine with a desktop session's descriptor limit, listening on the room's own network
// (10.231.0.1) as well as loopback, and 39 addresses of that network that hold half-sent
// heads on the viewer port, one byte every 2 s, opening again what the engine closes.
class viewer_whep_flood_e2e : public viewer_whep_e2e {
protected:
  static constexpr int flooders = 39;
  static constexpr int per_address = 24; // more than each address's share

  void SetUp() override {
    // Only inside the test's own namespace: the addresses below belong to it alone.
    if (::if_nametoindex("tfroom1") == 0) {
      GTEST_SKIP() << "not in the room's network namespace";
    }
    for (int a = 0; a < flooders + 4; ++a) {
      test::shell_output("ip addr add " + address(a) + "/32 dev tfroom1 2>&1");
    }
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    rlimit desktop = own;
    desktop.rlim_cur = std::min<rlim_t>(1024, own.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &desktop);
    start_host({}, {"bind_address=0.0.0.0"});
    // The flood itself holds nearly a thousand connections.
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  void TearDown() override {
    stop_flood();
    stop_host();
  }

  // 10.231.0.100 on: the flooders first, then the guests.
  static std::string address(int n) { return "10.231.0." + std::to_string(100 + n); }
  static std::string lan_origin() {
    return "https://10.231.0.1:" + std::to_string(host->base_port() + 2);
  }

  void start_flood() {
    flood_ = std::jthread{[this](std::stop_token stop) { flood(stop); }};
  }
  void stop_flood() { flood_ = {}; }
  std::size_t flood_rounds() const { return rounds_; }
  std::size_t flood_open() const { return open_; }

private:
  struct held_t {
    int fd = -1;
    int from = 0;
    std::chrono::steady_clock::time_point next_byte;
  };

  void flood(const std::stop_token& stop) {
    const int port = host->base_port() + 2;
    std::vector<held_t> held;
    std::vector<int> per(flooders, 0);
    while (!stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(held, [&](held_t& h) {
        char byte;
        const auto got = ::recv(h.fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ::close(h.fd);
          --per[h.from];
          return true;
        }
        if (now >= h.next_byte) {
          // The first bytes of a TLS record that never ends.
          ::send(h.fd, "\x16", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          h.next_byte = now + 2s;
        }
        return false;
      });
      for (int a = 0; a < flooders && !stop.stop_requested(); ++a) {
        while (per[a] < per_address) {
          const int fd = connect_from(address(a), "10.231.0.1", port);
          if (fd < 0) {
            break;
          }
          held.push_back({fd, a, now + 2s});
          ++per[a];
        }
      }
      open_ = held.size();
      ++rounds_;
      std::this_thread::sleep_for(50ms);
    }
    for (auto& h : held) {
      ::close(h.fd);
    }
  }

  static int connect_from(const std::string& from, const std::string& to, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, to.c_str(), &target.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      if (fd >= 0) {
        ::close(fd);
      }
      return -1;
    }
    return fd;
  }

  std::jthread flood_;
  std::atomic<std::size_t> rounds_{0}, open_{0};
};

// Under the flood, each new guest of the local network loads the page, joins and has its offer
// answered, where before it was refused outright; the engine's descriptors stay below its
// limit. The waits are generous, as a loaded test machine stretches every answer: how fast the
// port answers under the flood is printed, not asserted.
TEST_F(viewer_whep_flood_e2e, new_lan_guests_get_in_under_a_slow_head_flood_from_39_addresses) {
  const auto offer = recorded_offer("sendrecv");
  ASSERT_FALSE(offer.empty());
  const auto quiet_from = address(flooders + 3);
  const auto quiet_guest =
      request("POST", "/guest/join", {bearer(open_token), "Content-Type: application/json"},
              json{{"name", "Quiet"}}.dump(), quiet_from, lan_origin());
  ASSERT_EQ(quiet_guest.status, 201) << quiet_guest;
  const auto quiet_start = std::chrono::steady_clock::now();
  const auto quiet = request("POST", "/whep",
                             {bearer(open_token), "Content-Type: application/sdp",
                              "X-Guest-Id: " + quiet_guest.document().value("id", "")},
                             offer, quiet_from, lan_origin());
  ASSERT_EQ(quiet.status, 201) << quiet;
  const std::chrono::duration<double> quiet_time = std::chrono::steady_clock::now() - quiet_start;
  const double offer_bound = std::max(30.0, quiet_time.count() + 1.0);
  start_flood();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host->output(), "http: connection limit reached on port " +
                                              std::to_string(host->base_port() + 2));
  })) << host->output();
  const auto rounds = flood_rounds();
  ASSERT_TRUE(tf::testsupport::eventually([&] { return flood_rounds() > rounds + 5; }));
  ASSERT_GT(flood_open(), 100u);

  const auto engine_descriptors = [&] {
    std::size_t n = 0;
    for (const auto& entry :
         fs::directory_iterator{"/proc/" + std::to_string(host->process()->pid()) + "/fd"}) {
      (void)entry;
      ++n;
    }
    return n;
  };
  // The connections the engine holds open on its viewer port: its descriptors that are TCP
  // sockets of that local port (not those the system still queues for it to accept).
  const auto viewer_port_connections = [&] {
    const auto proc = "/proc/" + std::to_string(host->process()->pid());
    std::set<std::string> inodes;
    for (const auto& entry : fs::directory_iterator{proc + "/fd"}) {
      std::error_code ec;
      const auto target = fs::read_symlink(entry.path(), ec).string();
      if (!ec && target.starts_with("socket:[")) {
        inodes.insert(target.substr(8, target.size() - 9));
      }
    }
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", host->base_port() + 2);
    std::ifstream tcp{proc + "/net/tcp"};
    std::size_t held = 0;
    for (std::string line; std::getline(tcp, line);) {
      std::istringstream fields{line};
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // Connected (not the listening socket, state 0A) and the engine's own.
      if (local.ends_with(port) && state != "0A" && inodes.contains(inode)) {
        ++held;
      }
    }
    return held;
  };
  for (int g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    const auto from = address(flooders + g);
    const auto began = std::chrono::steady_clock::now();
    const auto page = request("GET", "/view", {}, {}, from, lan_origin(), 30);
    EXPECT_EQ(page.status, 200) << page;
    const auto paged = std::chrono::steady_clock::now();
    const auto joined =
        request("POST", "/guest/join", {bearer(open_token), "Content-Type: application/json"},
                json{{"name", "Guest " + std::to_string(g)}}.dump(), from, lan_origin(), 30);
    ASSERT_EQ(joined.status, 201) << joined;
    const auto joined_at = std::chrono::steady_clock::now();
    const auto id = joined.document().value("id", "");
    const auto answered = request(
        "POST", "/whep", {bearer(open_token), "Content-Type: application/sdp", "X-Guest-Id: " + id},
        offer, from, lan_origin(), offer_bound);
    EXPECT_EQ(answered.status, 201) << answered;
    const auto ms = [](auto from_point, auto to_point) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(to_point - from_point).count();
    };
    std::printf("guest %d under the flood: page %lld ms, join %lld ms, offer %lld ms (quiet %.0f ms)\n",
                g, static_cast<long long>(ms(began, paged)), static_cast<long long>(ms(paged, joined_at)),
                static_cast<long long>(ms(joined_at, std::chrono::steady_clock::now())),
                quiet_time.count() * 1000.0);
    EXPECT_LT(engine_descriptors(), 1024u);
    // The viewer port's own cap at that limit: a sixth of what the engine leaves free.
    EXPECT_LE(viewer_port_connections(), (1024u - 128u) / 6u);
    EXPECT_GT(flood_open(), 100u) << "the flood still holds its connections";
  }
}

TEST_F(viewer_whep_e2e, offers_get_their_tracks_and_sessions_their_resource) {
  const auto offer = recorded_offer("sendrecv");
  const auto guest = join(open_token, "Ivy");
  ASSERT_EQ(guest.size(), 32u);

  // A session, its resource and the DELETE of it.
  const auto made = whep(open_token, guest, offer);
  ASSERT_EQ(made.status, 201) << made << host->output();
  const auto where = made.header("Location");
  EXPECT_TRUE(std::regex_match(where, std::regex{"whep/[0-9a-f]{32}"})) << where;
  EXPECT_EQ(made.header("Access-Control-Expose-Headers"), "Location");
  EXPECT_EQ(made.header("Content-Type"), "application/sdp");
  EXPECT_TRUE(made.has_header("X-Content-Type-Options: nosniff"));
  EXPECT_TRUE(made.body.starts_with("v=0")) << made;
  // Every candidate is in the answer: the browser trickles none.
  EXPECT_GE(count_of(made.body, "a=candidate:"), 1) << made.body;
  EXPECT_EQ(count_of(made.body, "a=ssrc:\\d+ msid:brindlow-viewer video"), 1) << made.body;
  EXPECT_EQ(count_of(made.body, "a=ssrc:\\d+ msid:brindlow-viewer audio"), 1) << made.body;
  // A guest that is not the owner sends no microphone.
  EXPECT_EQ(audio_direction(made.body), "sendonly") << made.body;
  const auto ended = request("DELETE", "/" + where);
  EXPECT_EQ(ended.status, 200) << ended;
  EXPECT_EQ(ended.body, "");
  EXPECT_FALSE(ended.has_header("Content-Type: .*")) << ended;
  EXPECT_TRUE(ended.has_header("Referrer-Policy: no-referrer")) << ended;
  const auto unknown = request("DELETE", "/whep/" + std::string(32, '0'));
  EXPECT_EQ(unknown.status, 404) << unknown;
  EXPECT_EQ(unknown.body, "Not Found");

  const auto parts = parts_of(offer);
  ASSERT_EQ(parts.sections.size(), 3u); // video, audio, data channels
  const auto& video = parts.sections[0];
  const auto& audio = parts.sections[1];
  const auto& data = parts.sections[2];
  const auto group = std::regex{"a=group:BUNDLE[^\r\n]*"};
  auto audio_only = parts;
  audio_only.sections = {audio, data};
  auto no_h264 = parts;
  no_h264.sections[0] = replaced(video, "H264/90000", "X264/90000");
  auto two_videos = parts;
  two_videos.head = std::regex_replace(parts.head, group, "a=group:BUNDLE 0 1 2 3");
  two_videos.sections.push_back(replaced(video, "a=mid:0", "a=mid:3"));
  const std::string playout = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
  auto playout_12 = parts;
  playout_12.sections[0] = replaced(video, "a=extmap:5 " + playout, "a=extmap:12 " + playout);
  auto no_playout = parts;
  no_playout.sections[0] = replaced(video, "a=extmap:5 " + playout + "\r?\n", "");
  auto no_opus = parts;
  no_opus.sections[1] = replaced(replaced(audio, "a=(rtpmap|fmtp|rtcp-fb):111 [^\r\n]*\r?\n", ""),
                                 "UDP/TLS/RTP/SAVPF 111 ", "UDP/TLS/RTP/SAVPF ");

  const struct {
    const char* what;
    std::string offer;
    int status;
    std::string text; // of a refusal
    int videos;       // video tracks of an answer
    int audios;
    std::string playout_id; // of the playout-delay extension its video section echoes
  } rows[] = {
      {"only audio", audio_only.text(), 400, "The offer has no video section.", 0, 0, ""},
      {"no H.264", no_h264.text(), 406, "The browser did not offer H.264 (packetization-mode=1).", 0,
       0, ""},
      {"no SDP at all", "hello\r\n", 400, "Invalid SDP offer.", 0, 0, ""},
      {"two sections of one mid", replaced(offer, "a=mid:1", "a=mid:0"), 400, "Invalid SDP offer.",
       0, 0, ""},
      // The stack itself refuses an offer without a DTLS fingerprint.
      {"no fingerprint", replaced(offer, "a=fingerprint:[^\r\n]*\r?\n", ""), 400,
       "Invalid SDP offer.", 0, 0, ""},
      {"two video sections: one track, on the first", two_videos.text(), 201, "", 1, 1, "5"},
      {"no Opus: video only", no_opus.text(), 201, "", 1, 0, "5"},
      {"the playout delay under another id", playout_12.text(), 201, "", 1, 1, "12"},
      {"no playout delay offered", no_playout.text(), 201, "", 1, 1, ""},
  };
  for (const auto& row : rows) {
    const auto answer = whep(open_token, guest, row.offer);
    EXPECT_EQ(answer.status, row.status) << row.what << "\n" << answer;
    if (row.status != 201) {
      EXPECT_EQ(answer.body, row.text) << row.what;
      EXPECT_TRUE(answer.has_header("Content-Type: text/plain; charset=utf-8")) << row.what;
      continue;
    }
    EXPECT_EQ(count_of(answer.body, "a=ssrc:\\d+ msid:brindlow-viewer video"), row.videos)
        << row.what << "\n" << answer.body;
    EXPECT_EQ(count_of(answer.body, "a=ssrc:\\d+ msid:brindlow-viewer audio"), row.audios)
        << row.what << "\n" << answer.body;
    // The track is on the first video section, the one with mid 0.
    const auto first_video = answer.body.substr(answer.body.find("m=video"));
    const auto next = first_video.find("\nm=", 1);
    const auto section = first_video.substr(0, next);
    EXPECT_NE(section.find("a=mid:0"), std::string::npos) << row.what;
    EXPECT_NE(section.find("msid:brindlow-viewer video"), std::string::npos) << row.what;
    EXPECT_EQ(count_of(section, "a=extmap:\\d+ " + playout), row.playout_id.empty() ? 0 : 1)
        << row.what << "\n" << section;
    if (!row.playout_id.empty()) {
      EXPECT_NE(section.find("a=extmap:" + row.playout_id + " " + playout), std::string::npos)
          << row.what << "\n" << section;
    }
  }
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] { return test::contains(host->output(), "]: negotiation failed: "); }))
      << host->output();

  // The owner's audio goes both ways only on a section the browser sends on.
  const std::string owner_id = "fedcba9876543210fedcba9876543210";
  const auto ticket = owner_ticket(owner_id, "Olga", "jti-owner-curl");
  const auto owner_join = request("POST", "/guest/join",
                                  {bearer(ticket), "Content-Type: application/json"}, "{}");
  ASSERT_EQ(owner_join.status, 201) << owner_join;
  const auto session = owner_join.document().value("session_token", "");
  const auto owner_guest = owner_join.document().value("id", "");
  for (const auto& [name, direction] :
       {std::pair{"sendrecv", "sendrecv"}, std::pair{"recvonly", "sendonly"}}) {
    const auto answer = whep(session, owner_guest, recorded_offer(name));
    EXPECT_EQ(answer.status, 201) << name << "\n" << answer;
    EXPECT_EQ(audio_direction(answer.body), direction) << name << "\n" << answer.body;
  }

  // One seat: a viewer of its guest fills the invite, so another viewer is refused before
  // anything else is asked.
  const auto solo = join(single_token, "Solo");
  ASSERT_EQ(whep(single_token, solo, offer).status, 201);
  const auto full = whep(single_token, "", offer);
  EXPECT_EQ(full.status, 503) << full;
  EXPECT_EQ(full.body, "This invite already has the maximum number of viewers.") << full;

  // New guests fill the host up to its limit, and the next one is refused.
  bool refused = false;
  for (int i = 0; i <= max_viewers && !refused; ++i) {
    const auto more = whep(open_token, join(open_token, "Guest " + std::to_string(i)), offer);
    if (more.status == 503) {
      EXPECT_EQ(more.body, "The host already has the maximum number of viewers.") << more;
      refused = true;
    } else {
      EXPECT_EQ(more.status, 201) << i << "\n" << more;
    }
  }
  EXPECT_TRUE(refused);
}

TEST_F(viewer_whep_e2e, chromium_connects_as_guest_and_owner_and_only_the_owner_is_heard) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  const auto ticket = owner_ticket("00112233445566778899aabbccddeeff", "Olga", "jti-owner-page");
  const json sessions = json::array({{{"name", "Wren"}, {"token", open_token}},
                                     {{"name", "Olga"}, {"token", ticket}}});
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/whep_page_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_VIEWER_URL=" + base(), "TF_SESSIONS=" + sessions.dump(), "TF_MIC_MS=3000"},
      host->home() / "page.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + host->output(); };
  ASSERT_TRUE(page.wait(240s).has_value()) << failed();
  const auto out = page.output();
  auto result = test::driver_result(out);
  ASSERT_TRUE(result.is_object()) << failed();

  for (const auto* name : {"Wren", "Olga"}) {
    SCOPED_TRACE(name);
    auto& r = result[name];
    EXPECT_EQ(r["join_status"], 201) << r.dump();
    EXPECT_EQ(r["whep_status"], 201) << r.dump();
    const auto where = r["location"].is_string() ? r["location"].get<std::string>() : "";
    EXPECT_TRUE(std::regex_match(where, std::regex{"whep/[0-9a-f]{32}"})) << r.dump();
    EXPECT_EQ(r["expose"], "Location");
    EXPECT_EQ(r["content_type"], "application/sdp");
    EXPECT_EQ(r["state"], "connected") << failed();
    // Two input channels and one rewind channel stay; the third input channel, the second
    // rewind channel and the stray label are closed by the host.
    EXPECT_EQ(r["open"], json::array({"input-fast", "input-reliable", "tfrw"})) << r.dump();
    EXPECT_EQ(r["closed"], json::array({"input-fast", "stray", "tfrw"})) << r.dump();
    EXPECT_EQ(r["resource"], "/" + where);
    EXPECT_EQ(r["delete_status"], 200);
    EXPECT_EQ(r["unknown_delete_status"], 404);
  }
  EXPECT_EQ(result["Wren"]["answer_audio"], "sendonly");
  EXPECT_EQ(result["Olga"]["answer_audio"], "sendrecv");
  // The hub opens the owner's source with its first packet, once; the guest's never reaches it.
  EXPECT_EQ(count_of(host->output(), "Owner mic: Olga \\(browser\\) connected"), 1) << failed();
  EXPECT_EQ(count_of(host->output(), "Owner mic: Wren"), 0) << failed();
}

namespace {

// The synthetic display's eight colour bars, left to right, as 0xRRGGBB.
constexpr std::uint32_t synthetic_bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                             0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// A region's median colour against the one expected, coarsely: the picture went through colour
// conversion, scaling and a lossy encode.
testing::AssertionResult colour_near(const json& median, std::uint32_t rgb) {
  if (!median.is_array() || median.size() != 3) {
    return testing::AssertionFailure() << "no colour: " << median.dump();
  }
  for (int c = 0; c < 3; ++c) {
    const int want = static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
    if (std::abs(median[c].get<int>() - want) > 48) {
      return testing::AssertionFailure() << median.dump() << " is not near #" << std::hex << rgb;
    }
  }
  return testing::AssertionSuccess();
}

json region(double x, double y, double width, double height) {
  return json::array({x, y, width, height});
}

// The play driver's run: its RESULT document (null when it printed none) and its output.
struct played_t {
  json result;
  std::string output;
};

std::unique_ptr<test::child_process_t> start_play_driver(const std::string& base,
                                                         const json& sessions, const json& regions,
                                                         const std::vector<std::string>& extra,
                                                         const fs::path& out) {
  std::vector<std::string> environment{
      "NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
      "TF_VIEWER_URL=" + base, "TF_SESSIONS=" + sessions.dump(), "TF_REGIONS=" + regions.dump()};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return std::make_unique<test::child_process_t>(
      TF_NODE_PATH,
      std::vector<std::string>{std::string{TF_SOURCE_DIR} +
                               "/src/engine/tests/web/whep_play_driver.mjs"},
      environment, out);
}

played_t result_of(test::child_process_t& page) {
  played_t played{json{}, {}};
  if (!page.wait(240s).has_value()) {
    played.output = page.output();
    return played;
  }
  played.output = page.output();
  played.result = test::driver_result(played.output);
  return played;
}

// Every match of the pattern's first group, in order.
std::vector<std::string> captures(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re{pattern};
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// A guest's page joined, connected and decoded frames, the first of them a key frame. Taken
// by reference so that a missing entry reads as null and fails the check.
void expect_played(json& r) {
  EXPECT_EQ(r["join_status"], 201) << r.dump();
  EXPECT_EQ(r["whep_status"], 201) << r.dump();
  EXPECT_EQ(r["state"], "connected") << r.dump();
  EXPECT_GE(r["first"]["keyFramesDecoded"], 1) << r.dump();
  EXPECT_GE(r["playing"]["video"]["framesDecoded"], 30) << r.dump();
  EXPECT_EQ(r["delete_status"], 200) << r.dump();
}

} // namespace

TEST_F(viewer_whep_e2e, chromium_guests_play_the_synthetic_picture_from_one_shared_encode) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // The middle of each bar, above the clock's digits.
  json regions = json::array();
  for (int i = 0; i < 8; ++i) {
    regions.push_back(region((i + 0.25) / 8, 0.1, 0.5 / 8, 0.5));
  }
  const json sessions = json::array({{{"name", "Wren"}, {"token", open_token}},
                                     {{"name", "Ash"}, {"token", open_token}}});
  // A third guest once both have gone.
  const json after = json::array({{{"name", "Kit"}, {"token", open_token}}});
  auto page = start_play_driver(base(), sessions, regions,
                                {"TF_AFTER=" + after.dump(), "TF_GAP_MS=2000"},
                                host->home() / "play.out");
  auto played = result_of(*page);
  const auto failed = [&] { return played.output + "\n--- engine ---\n" + host->output(); };
  ASSERT_TRUE(played.result.is_object()) << failed();

  for (const auto* name : {"Wren", "Ash"}) {
    SCOPED_TRACE(name);
    auto& r = played.result[name];
    expect_played(r);
    auto& picture = r["picture"];
    // The whole 16:9 picture, at the size of its tier.
    EXPECT_GT(picture["width"], 0) << r.dump();
    EXPECT_EQ(picture["width"].get<int>() * 9, picture["height"].get<int>() * 16) << r.dump();
    ASSERT_EQ(picture["medians"].size(), 8u) << r.dump();
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(colour_near(picture["medians"][i], synthetic_bars[i])) << "bar " << i;
    }
  }
  expect_played(played.result["Kit"]);
  // The encode went on for the guest that stayed.
  auto& stayed = played.result["Ash"];
  EXPECT_GT(stayed["at_end"]["video"]["framesDecoded"].get<int>(),
            stayed["before_end_of_Wren"]["video"]["framesDecoded"].get<int>() + 20)
      << stayed.dump();

  // Both streamed from one shared encode, started once; it went with the second of them, so
  // that the third guest's viewer started it again.
  const auto gone = [&] { return count_of(host->output(), "\\]: disconnected") >= 3; };
  EXPECT_TRUE(tf::testsupport::eventually(gone)) << failed();
  const auto out = host->output();
  const auto started = captures(out, "WebRTC viewer: started encode (\\S+)");
  ASSERT_EQ(started.size(), 2u) << failed();
  EXPECT_TRUE(started[0].starts_with("tier:")) << started[0];
  EXPECT_EQ(started[1], started[0]);
  EXPECT_EQ(captures(out, "\\]: streaming from encode (\\S+)"),
            std::vector<std::string>(3, started[0]))
      << failed();
  const std::string start_line = "WebRTC viewer: started encode ";
  const auto restarted = out.find(start_line, out.find(start_line) + 1);
  EXPECT_EQ(count_of(out.substr(0, restarted), "\\]: disconnected"), 2) << failed();
}

namespace {

// Packets the loss rule dropped, from its counter; -1 without the rule.
int dropped_packets() {
  const auto listing = test::shell_output("nft list table inet tf_whep_loss 2>/dev/null");
  const auto at = listing.find("counter packets ");
  return at == std::string::npos ? -1 : std::stoi(listing.substr(at + 16));
}

// Four solid blocks over the upper two thirds, each a window of its own (no window manager: no
// frames), as 0xRRGGBB.
constexpr std::uint32_t blocks[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A window over the lower third of the display repainted with random 8 by 8 blocks about 30
// times a second, until stopped.
void paint_noise(const std::string& name, std::stop_token stop) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    return;
  }
  constexpr int width = 1280;
  constexpr int height = 240;
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 480, width,
                                            height, 0, 0, 0);
  XMapWindow(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  std::vector<char> pixels(static_cast<std::size_t>(width) * height * 4);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               pixels.data(), width, height, 32, width * 4);
  std::minstd_rand random{7};
  while (!stop.stop_requested()) {
    for (int by = 0; by < height; by += 8) {
      for (int bx = 0; bx < width; bx += 8) {
        const auto rgb = static_cast<std::uint32_t>(random());
        for (int y = by; y < by + 8; ++y) {
          auto* row = reinterpret_cast<std::uint32_t*>(pixels.data()) + y * width;
          std::fill(row + bx, row + bx + 8, rgb & 0xFFFFFF);
        }
      }
    }
    XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
    XFlush(display);
    std::this_thread::sleep_for(33ms);
  }
  image->data = nullptr; // the vector's
  XDestroyImage(image);
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

} // namespace

// The engine on an X desktop with a sound server, as a user's host has them.
class viewer_whep_desktop_e2e : public viewer_whep_e2e {
protected:
  void SetUp() override {
    desktop = std::make_unique<tf::testsupport::x_session_t>(
        tf::testsupport::x_session_t::options_t{.width = 1280, .height = 720,
                                                .window_manager = false});
    ASSERT_TRUE(desktop->ok()) << desktop->error();
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(desktop->create_window({.x = (i % 2) * 640, .y = (i / 2) * 240, .width = 640,
                                        .height = 240, .rgb = blocks[i],
                                        .title = "block " + std::to_string(i)}),
                0u);
    }
    // Below them a picture that changes all the time, so that frames are large enough for
    // the loss rule.
    noise = std::jthread{[display = desktop->display()](std::stop_token stop) {
      paint_noise(display, stop);
    }};
    pulse = std::make_unique<tf::testsupport::pulse_session_t>();
    ASSERT_TRUE(pulse->ok()) << pulse->error();
    pulse->use_as_default();
    ASSERT_GT(pulse->keep_sink_awake(), 0);
    // The upload a modest home connection sets: a two-core machine encodes that much of a
    // changing picture, and the page decodes it, with time to spare for the resends.
    start_host(desktop->display(), {"webrtc_bitrate_kbps=6000"});
  }
  void TearDown() override {
    stop_host();
    noise = {};
    pulse.reset();
    desktop.reset();
  }

  std::unique_ptr<tf::testsupport::x_session_t> desktop;
  std::jthread noise;
  std::unique_ptr<tf::testsupport::pulse_session_t> pulse;
};

TEST_F(viewer_whep_desktop_e2e, chromium_guest_hears_the_host_and_plays_on_through_loss) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // The loss rule must never reach the machine's own network.
  if (if_nametoindex("tfroom0") == 0) {
    GTEST_SKIP() << "not in the browser-room namespace";
  }
  const json regions = json::array({region(0.1, 0.05, 0.3, 0.23), region(0.6, 0.05, 0.3, 0.23),
                                    region(0.1, 0.38, 0.3, 0.23), region(0.6, 0.38, 0.3, 0.23)});
  const json sessions = json::array({{{"name", "Wren"}, {"token", open_token}}});
  const auto go = host->home() / "go";
  auto page = start_play_driver(base(), sessions, regions,
                                {"TF_GO_FILE=" + go.string(), "TF_QUIET_MS=2000",
                                 "TF_HOLD_MS=6000", "TF_LATE_FRAMES=11"},
                                host->home() / "play.out");
  const auto failed = [&] { return page->output() + "\n--- engine ---\n" + host->output(); };
  ASSERT_TRUE(page->wait_for_output("WAITING_FOR_GO", 120s)) << failed();

  // A tone on the host, and a tenth of the larger packets (video) lost on the room's link.
  const auto tone = pulse->play_tone(440, 12, 0.5);
  ASSERT_GT(tone, 0);
  test::shell_output("nft add table inet tf_whep_loss && "
                     "nft add chain inet tf_whep_loss out '{ type filter hook output priority 0; }' && "
                     "nft add rule inet tf_whep_loss out udp length '>' 600 numgen random mod 10 == 0 "
                     "counter drop");
  EXPECT_GE(dropped_packets(), 0) << "the loss rule was not added";
  test::write_text(go, "go");
  auto played = result_of(*page);
  const int dropped = dropped_packets();
  test::shell_output("nft delete table inet tf_whep_loss 2>/dev/null");
  pulse->stop(tone);
  const auto why = [&] { return played.output + "\n--- engine ---\n" + host->output(); };
  ASSERT_TRUE(played.result.is_object()) << why();

  auto& r = played.result["Wren"];
  expect_played(r);
  ASSERT_EQ(r["picture"]["medians"].size(), 4u) << r.dump();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(colour_near(r["picture"]["medians"][i], blocks[i])) << "block " << i;
  }
  // Silence, then the tone: the track's energy rises with it.
  const double quiet = r["quiet"]["energy"].get<double>();
  const double loud = r["loud"]["energy"].get<double>();
  EXPECT_GT(r["quiet"]["packets"], 50) << r.dump();
  EXPECT_GT(loud, 0.05) << r.dump();
  EXPECT_GT(loud, 20 * quiet) << r.dump();
  // Through the loss, frames keep decoding and the dropped packets come again. The page takes
  // its late counts once eleven more frames have decoded and a packet more was asked for
  // again, however long a busy machine takes: a stall shows as fewer when the page gives up.
  auto& early = r["early"]["video"];
  auto& late = r["late"]["video"];
  EXPECT_GT(late["framesDecoded"].get<int>(), early["framesDecoded"].get<int>() + 10) << why();
  EXPECT_GE(dropped, 10) << r.dump();
  EXPECT_GT(late["nackCount"].get<int>(), early["nackCount"].get<int>()) << r.dump();
  EXPECT_LT(late["packetsLost"].get<int>() - early["packetsLost"].get<int>(), dropped / 2)
      << dropped << " " << r.dump();
}

namespace {

// The engine's UDP ports in the room: below the ephemeral range, so that none of Chromium's
// sockets has one, and 64 of them, so that one u32 match with a mask picks them all.
constexpr int engine_udp_port_min = 28672;
constexpr int engine_udp_port_max = 28735;

// The room's link with public-looking addresses in place of its private ones, so that the
// host counts a guest's path as a remote one and holds it to the upload budget.
class viewer_whep_probe_e2e : public viewer_whep_e2e {
protected:
  void SetUp() override {
    if (if_nametoindex("tfroom0") == 0) {
      GTEST_SKIP() << "not in the browser-room namespace";
    }
    test::shell_output("ip addr add 198.51.100.1/24 dev tfroom0 && "
                       "ip addr add 198.51.100.2/24 dev tfroom1 && "
                       "ip addr del 10.231.0.1/24 dev tfroom0 && "
                       "ip addr del 10.231.0.2/24 dev tfroom1 && "
                       "ip route replace default dev tfroom0 2>&1");
    start_host({}, {"stream_remote_limit=true",
                    "webrtc_udp_port_min=" + std::to_string(engine_udp_port_min),
                    "webrtc_udp_port_max=" + std::to_string(engine_udp_port_max)});
  }
  void TearDown() override {
    test::shell_output("tc qdisc del dev lo root 2>/dev/null");
    stop_host();
  }
};

} // namespace

// The viewer page answers every step of the host's path probe; a rate cap on the host's upload
// ends it congested, and the budget lowers what the upload may carry.
TEST_F(viewer_whep_probe_e2e, chromium_page_answers_the_path_probe_and_a_rate_cap_congests_it) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // Between the room's own addresses everything goes over loopback. Only what the engine's UDP
  // ports send is capped, as on a guest's path, where the host's upload is the narrow part: the
  // page's reports come back beside the queue that the probe builds, not behind it. The small
  // bucket lets no step pass that is much above the cap, so the step that congests is the first
  // one above it, and its end waits behind little of its own filler. The queue holds more than
  // any step leaves in it: a step end dropped there would come again only after the data
  // channel's retransmission timeout, later than the probe waits for the page.
  static_assert(engine_udp_port_max - engine_udp_port_min == 63 && engine_udp_port_min % 64 == 0);
  const auto capped = test::shell_output(
      "tc qdisc add dev lo root handle 1: htb && "
      "tc class add dev lo parent 1: classid 1:1 htb rate 100mbit quantum 60000 && "
      "tc qdisc add dev lo parent 1:1 tbf rate 3mbit burst 16kb limit 256kb && "
      "tc filter add dev lo parent 1: protocol ip u32 match ip protocol 17 0xff match ip sport " +
      std::to_string(engine_udp_port_min) + " 0xffc0 flowid 1:1 2>&1 && echo capped");
  ASSERT_TRUE(test::contains(capped, "capped")) << capped;
  const auto go = host->home() / "go";
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/whep_probe_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_VIEWER_URL=" + base(), "TF_NAME=Wren", "TF_TOKEN=" + open_token,
       "TF_GO_FILE=" + go.string(), "TF_HOLD_MS=120000"},
      host->home() / "probe.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + host->output(); };
  // The page stays until the probe has ended with its line, however long a busy machine takes
  // to get there, unless it is done before.
  const bool ended = tf::testsupport::eventually(
      [&] {
        const auto said = page.output();
        return test::contains(host->output(), "]: path probe ") ||
               test::contains(said, "RESULT ") || test::contains(said, "DRIVER_ERROR");
      },
      150s, 100ms);
  test::write_text(go, "go");
  ASSERT_TRUE(page.wait(240s).has_value()) << failed();
  EXPECT_TRUE(ended) << failed();
  const auto out = page.output();
  auto r = test::driver_result(out);
  ASSERT_TRUE(r.is_object()) << failed();
  EXPECT_EQ(r["whep_status"], 201) << r.dump();
  EXPECT_EQ(r["state"], "connected") << failed();

  const auto log = host->output();
  EXPECT_EQ(count_of(log, "\\]: probing its path up to [0-9]+ kbps"), 1) << failed();
  // Every step: packets of 1000 bytes on the fast channel at the step's rate, its end on the
  // reliable one, and the page's report of it.
  ASSERT_FALSE(r["ends"].empty()) << failed();
  for (const auto& end : r["ends"]) {
    SCOPED_TRACE(end.dump());
    EXPECT_EQ(end["length"], 6);
    EXPECT_EQ(end["channel"], "input-reliable");
    const auto key = std::to_string(end["probe"].get<int>()) + ":" +
                     std::to_string(end["step"].get<int>());
    auto& step = r["steps"][key];
    EXPECT_EQ(step["channel"], "input-fast") << r.dump();
    EXPECT_EQ(step["sizes"], json::array({1000})) << r.dump();
    EXPECT_EQ(step["count"], end["count"]);
    EXPECT_EQ(step["count"].get<int>(), std::max(step["rate"].get<int>() / 32, 2));
  }
  EXPECT_EQ(r["reports"].size(), r["ends"].size()) << r.dump();
  EXPECT_EQ(count_of(log, "\\]: path probe congested at [0-9]+ kbps \\(delivered [0-9]+ kbps, "
                          "lost [0-9]+ %, delay rise -?[0-9]+ ms\\)"),
            1)
      << failed();
  EXPECT_EQ(count_of(log, "path probe clean up to"), 0) << failed();
  EXPECT_EQ(count_of(log, "path probe inconclusive"), 0) << failed();
  EXPECT_EQ(count_of(log, "Stream budget: the only remote stream's path probe congested at"), 1)
      << failed();
}

namespace {

// Where the X server has its pointer, in root coordinates.
std::pair<int, int> pointer_at(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    return {-1, -1};
  }
  Window root = 0;
  Window child = 0;
  int x = -1;
  int y = -1;
  int wx = 0;
  int wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(display);
  return {x, y};
}

} // namespace

// The engine on an X desktop of its own with a stand-in gamepad broker where the engine looks
// for the system's, and a recording window over nearly all of the screen.
class viewer_whep_input_e2e : public viewer_whep_e2e {
protected:
  void SetUp() override {
    if (const auto why = test::system_broker_unavailable(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    place = std::make_unique<test::system_broker_place_t>();
    broker = std::make_unique<test::fake_gamepad_broker_t>(test::system_broker_socket);
    desktop = std::make_unique<tf::testsupport::x_session_t>(
        tf::testsupport::x_session_t::options_t{.width = 1280, .height = 720,
                                                .window_manager = false});
    ASSERT_TRUE(desktop->ok()) << desktop->error();
    recorder = std::make_unique<tf::testsupport::x_event_recorder_t>(desktop->display(), 1280, 720);
    ASSERT_TRUE(recorder->ok());
    // Without a rewind recording the host leaves the cursor out of the picture once the page
    // draws it, and the page's rewind bar says rewind is off.
    start_host(desktop->display(), {"rewind_seconds=0"});
  }
  void TearDown() override {
    stop_host();
    recorder.reset();
    desktop.reset();
    broker.reset();
    place.reset();
  }

  std::unique_ptr<test::system_broker_place_t> place;
  std::unique_ptr<test::fake_gamepad_broker_t> broker;
  std::unique_ptr<tf::testsupport::x_session_t> desktop;
  std::unique_ptr<tf::testsupport::x_event_recorder_t> recorder;
};

TEST_F(viewer_whep_input_e2e, chromium_guest_plays_with_its_rights_and_a_watcher_reaches_nothing) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  if (if_nametoindex("tfroom0") == 0) {
    GTEST_SKIP() << "not in the browser-room namespace";
  }
  const auto play_token =
      player_ticket("4455667788990011aabbccddeeff0011", "Pia", "jti-player-page");
  const json guests = json::array(
      {{{"name", "Pia"}, {"token", play_token}, {"point", {0.25, 0.5}}, {"raw", false}},
       {{"name", "Wren"}, {"token", open_token}, {"point", {0.75, 0.25}}, {"raw", true}}});
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/page_input_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_VIEWER_URL=" + base(), "TF_GUESTS=" + guests.dump(),
       "TF_GO_DIR=" + host->home().string()},
      host->home() / "input.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + host->output(); };
  const auto done = [&](const std::string& name) {
    const auto out = page.output();
    const auto at = out.find("DONE " + name + " ");
    if (at == std::string::npos) {
      return json{};
    }
    const auto from = at + 6 + name.size();
    return json::parse(out.substr(from, out.find('\n', from) - from), nullptr, false);
  };

  // The player: a click and a key in the recorder where it pointed, and its pad at the broker.
  ASSERT_TRUE(page.wait_for_output("DONE Pia", 150s)) << failed();
  const auto pia = done("Pia");
  ASSERT_TRUE(pia.is_object()) << failed();
  EXPECT_EQ(pia["whep_status"], 201) << pia.dump();
  // The host lets a left release in absolute pointing wait a moment on its task pool, so on a
  // busy machine it may land after the wheel and the key: each device keeps its own order.
  auto events = recorder->take(6, 10s);
  const auto left_up = std::find(events.begin(), events.end(), "button 1 up");
  ASSERT_NE(left_up, events.end()) << failed();
  EXPECT_NE(std::find(events.begin(), left_up, "button 1 down"), left_up) << failed();
  events.erase(left_up);
  EXPECT_EQ(events, (std::vector<std::string>{"button 1 down", "button 4 down", "button 4 up",
                                              "press a", "release a"}))
      << failed();
  const auto [x, y] = pointer_at(desktop->display());
  EXPECT_NEAR(x, 320, 8) << failed();
  EXPECT_NEAR(y, 360, 8) << failed();
  EXPECT_TRUE(broker->wait_for([&] { return broker->created().size() == 1; })) << failed();
  // The pad's Bluetooth report (sticks centred, triggers off, no hat) with A pressed, and its
  // newest one with A let go again.
  EXPECT_TRUE(broker->wait_for([&] {
    return test::has_report(broker->reports(), "01 0080 0080 0080 0080 0000 0000 00 01");
  })) << test::last_report(broker->reports());
  EXPECT_TRUE(broker->wait_for([&] {
    return test::newest_report_is(broker->reports(), 0x01, "01 0080 0080 0080 0080 0000 0000 00 00");
  })) << test::last_report(broker->reports());
  const auto& sent = pia["sent"];
  EXPECT_EQ(sent.value("1", 0), 2) << sent.dump();  // key down and up
  EXPECT_EQ(sent.value("4", 0), 2) << sent.dump();  // button down and up
  EXPECT_EQ(sent.value("5", 0), 1) << sent.dump();  // the wheel
  EXPECT_GE(sent.value("3", 0), 1) << sent.dump();  // pointer positions
  EXPECT_EQ(sent.value("7", 0), 1) << sent.dump();  // the pad's arrival
  EXPECT_GE(sent.value("8", 0), 3) << sent.dump();  // neutral, A down, A up
  EXPECT_EQ(sent.value("22", 0), 1) << sent.dump(); // the page's capabilities
  EXPECT_EQ(sent.value("12", 0), 1) << sent.dump(); // that it is seen
  EXPECT_GE(sent.value("11", 0), 1) << sent.dump(); // and how large
  // The page draws the host's cursor itself: it said so, got the shape and the states, and
  // shows the shape where the X server's pointer is, in the picture.
  const auto& got = pia["received"];
  EXPECT_EQ(sent.value("23", 0), 1) << pia.dump();
  EXPECT_GE(got.value("139", 0), 1) << pia.dump();
  EXPECT_GE(got.value("140", 0), 1) << pia.dump();
  ASSERT_TRUE(pia["cursor"].is_object()) << pia.dump();
  const auto& drawn = pia["cursor"];
  const auto& pointed = pia["pointed"];
  EXPECT_GE(pointed[0].get<double>(), drawn["left"].get<double>()) << pia.dump();
  EXPECT_LE(pointed[0].get<double>(), drawn["left"].get<double>() + drawn["width"].get<double>())
      << pia.dump();
  EXPECT_GE(pointed[1].get<double>(), drawn["top"].get<double>()) << pia.dump();
  EXPECT_LE(pointed[1].get<double>(), drawn["top"].get<double>() + drawn["height"].get<double>())
      << pia.dump();
  // The coach's roster reached the page, which speaks the coach's messages.
  EXPECT_GE(got.value("144", 0), 1) << pia.dump();
  // The page asked the host's rewind for its state, and its bar says why there is none here.
  EXPECT_GE(sent.value("25", 0), 1) << pia.dump();
  EXPECT_GE(got.value("143", 0), 1) << pia.dump();
  EXPECT_EQ(pia["rewind"], "Rewind is off on this host.") << pia.dump();
  test::write_text(host->home() / "Pia", "go");

  // The watcher: its page sends no input, and the input it sends past the page reaches
  // neither the X server nor the broker.
  ASSERT_TRUE(page.wait_for_output("DONE Wren", 150s)) << failed();
  auto wren = done("Wren");
  ASSERT_TRUE(wren.is_object()) << failed();
  EXPECT_EQ(wren["whep_status"], 201) << wren.dump();
  auto& watched = wren["sent"];
  EXPECT_GE(watched.value("11", 0), 1) << wren.dump();
  watched.erase("11");
  // Besides its visibility and capabilities, only that it draws the host's cursor, that it
  // sees the coach's marks (its mode, once its channel opened) and its asks for the rewind's
  // state.
  EXPECT_GE(watched.value("25", 0), 1) << wren.dump();
  watched.erase("25");
  // And its clock pings, which time the picture it shows.
  EXPECT_GE(watched.value("31", 0), 1) << wren.dump();
  watched.erase("31");
  EXPECT_EQ(watched, (json{{"12", 1}, {"22", 1}, {"23", 1}, {"29", 1}})) << wren.dump();
  EXPECT_EQ(recorder->take(1, 1500ms), std::vector<std::string>{}) << failed();
  EXPECT_EQ(pointer_at(desktop->display()), std::make_pair(x, y));
  EXPECT_EQ(broker->created().size(), 1u);
  test::write_text(host->home() / "Wren", "go");

  ASSERT_TRUE(page.wait(60s).has_value()) << failed();
  EXPECT_TRUE(test::contains(page.output(), "RESULT ")) << failed();
}
