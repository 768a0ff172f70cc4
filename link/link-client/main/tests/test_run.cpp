// `run` as the engine runs it, against the suite's link server and the viewer echo in the
// engine's place: the start without a key, a final refusal, the connected tunnel with the
// engine's presence, the end of standard input, and guests' requests forwarded to the engine.

#include "child_process.h"
#include "link_client_process.h"
#include "link_server.h"
#include "viewer_echo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using link_client_test::live_link_client_t;
using link_client_test::run_link_client;
using nlohmann::json;

namespace {

const std::string code = "ABCDE-FGHJK";
const std::string presence_line =
    R"({"type":"presence","endpoints":[{"kind":"lan","address":"10.0.0.7","https_port":47984,"http_port":47989}],)"
    R"("server_cert_sha256":")" +
    std::string(64, 'a') + "\"}\n";

// `run` as the engine starts it: separate arguments, watching its standard input, the link
// server's CA trusted, and the engine's own further environment.
link_client_test::run_setup_t run_as_engine(const test::link_server_t& server,
                                            const std::filesystem::path& key_file, int engine_port,
                                            const std::filesystem::path& engine_cert,
                                            std::vector<std::string> env = {}) {
  env.insert(env.begin(), "SSL_CERT_FILE=" + server.ca_file().string());
  return {{"run", "--server", server.server_url(), "--key-file", key_file.string(), "--engine-port",
           std::to_string(engine_port), "--engine-cert", engine_cert.string(), "--watch-stdin"},
          std::move(env)};
}

// Enrols a new key the way the engine does, so the fake knows it.
void enrol(const test::link_server_t& server, const std::filesystem::path& key_file) {
  const auto r =
      run_link_client({{"enroll", "--server", server.server_url(), "--key-file", key_file.string()},
                       {"SSL_CERT_FILE=" + server.ca_file().string()},
                       code + "\n"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A start that ends the program: its one event line, its status, and whether the link server
// saw a tunnel request at all.
TEST(LinkClientRun, AComputerNotLetInEndsWithOneRejectedEvent) {
  const struct {
    const char* name;
    bool enrolled;
    json attempts;
    std::string event;
    std::size_t upgrades;
  } cases[] = {
      {"no host key", false, json::array({json::object()}),
       R"({"event":"rejected","reason":"unknown_key","message":"not enrolled"})", 0},
      {"bad signature", true,
       json::array(
           {json::object(),
            {{"verdict",
              {{"type", "rejected"}, {"reason", "bad_signature"}, {"message", "forged"}}}}}),
       R"({"event":"rejected","reason":"bad_signature","message":"forged"})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::link_server_t server;
    // The first attempt is the enrolment's when there is one.
    server.set_script({{"enrollment_codes", {code}}, {"attempts", c.attempts}});
    ASSERT_TRUE(server.start()) << server.output();
    test::temp_dir_t home;
    const auto key_file = home.path() / "host.key";
    if (c.enrolled) {
      enrol(server, key_file);
    }
    const auto before = server.upgrades().size();
    // As the engine runs it: watching its input, which stays open; the refusal ends it.
    live_link_client_t client{run_as_engine(server, key_file, 1, home.path() / "engine.pem")};
    EXPECT_EQ(client.wait_exit(), 3) << client.err();
    EXPECT_EQ(client.out(), c.event + "\n") << client.err();
    EXPECT_EQ(server.upgrades().size() - before, c.upgrades) << server.output();
  }
}

// A key file others may read is refused before the link server is asked anything.
TEST(LinkClientRun, AKeyOthersMayReadIsRefusedWithItsModeNamed) {
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::temp_dir_t home;
  const auto key_file = home.path() / "host.key";
  enrol(server, key_file);
  std::filesystem::permissions(key_file, static_cast<std::filesystem::perms>(0666));
  const auto before = server.upgrades().size();
  live_link_client_t client{run_as_engine(server, key_file, 1, home.path() / "engine.pem")};
  EXPECT_EQ(client.wait_exit(), 2) << client.err();
  EXPECT_NE(client.err().find("permissions 0666 of " + key_file.string()), std::string::npos)
      << client.err();
  EXPECT_EQ(client.out(), "");
  EXPECT_EQ(server.upgrades().size(), before) << server.output();
}

// A welcome whose public URL is no https: URL, or holds a line break, is not passed on, and
// its host and label lose their control characters and what is over their limits; one line
// tells what was refused.
TEST(LinkClientRun, AHostileWelcomeIsCleanedBeforeTheEngineSeesIt) {
  const std::string long_label(60000, 'L');
  const struct {
    const char* name;
    json welcome;
    json connected;
    std::string refused;
  } cases[] = {
      {"a script URL",
       {{"host", "desk"}, {"label", "Desk"}, {"public_url", "javascript:alert(document.cookie)//"}},
       {{"event", "connected"}, {"host", "desk"}, {"label", "Desk"}, {"public_url", ""}},
       "public_url refused (not an https: URL)"},
      {"a forged log line",
       {{"host", "desk"},
        {"label", "Desk"},
        {"public_url", "https://desk.link.example/\n[2027-01-01 00:00:00]: Info: Kestrove: hosting on"}},
       {{"event", "connected"}, {"host", "desk"}, {"label", "Desk"}, {"public_url", ""}},
       "public_url refused (control characters)"},
      {"plain http", {{"host", "desk"}, {"label", "Desk"}, {"public_url", "http://desk.link.example"}},
       {{"event", "connected"}, {"host", "desk"}, {"label", "Desk"}, {"public_url", ""}},
       "public_url refused (not an https: URL)"},
      {"controls and a label of 60,000 characters",
       {{"host", "desk\x1b[2J\u0085one\r\n"}, {"label", long_label}, {"public_url", "https://desk.link.example"}},
       {{"event", "connected"},
        {"host", "desk[2Jone"},
        {"label", long_label.substr(0, 256)},
        {"public_url", "https://desk.link.example"}},
       "host: control characters dropped; label: 60000 bytes cut to 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::link_server_t server;
    server.set_script({{"enrollment_codes", {code}}, {"welcome", c.welcome}});
    ASSERT_TRUE(server.start()) << server.output();
    test::temp_dir_t home;
    const auto key_file = home.path() / "host.key";
    enrol(server, key_file);
    live_link_client_t client{run_as_engine(server, key_file, 1, home.path() / "engine.pem")};
    ASSERT_TRUE(client.wait_for_out("\n")) << client.err();
    const auto out = client.out();
    EXPECT_EQ(json::parse(out.substr(0, out.find('\n')), nullptr, false), c.connected) << out;
    ASSERT_TRUE(client.wait_for_err("refused parts of the link server's welcome")) << client.err();
    const auto err = client.err();
    std::size_t lines = 0;
    for (auto at = err.find("refused parts"); at != std::string::npos; at = err.find("refused parts", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find(c.refused), std::string::npos) << err;
    EXPECT_EQ(err.find("Kestrove: hosting on"), std::string::npos) << err;
    client.close_stdin();
    EXPECT_EQ(client.wait_exit(), 0) << client.err();
  }
}

// Up, the engine's presence carried as Meta, and the end of standard input ending the program
// with status 0 while the tunnel is up.
TEST(LinkClientRun, ConnectsCarriesPresenceAndEndsWithItsInput) {
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::temp_dir_t home;
  const auto key_file = home.path() / "host.key";
  enrol(server, key_file);

  live_link_client_t client{run_as_engine(server, key_file, 1, home.path() / "engine.pem")};
  ASSERT_TRUE(client.wait_for_out("\n")) << client.err();
  EXPECT_EQ(client.out(), R"({"event":"connected","host":"desk-one","label":"Desk one",)"
                          R"("public_url":"https://desk-one.link.example"})"
                          "\n");
  // The certificate is not there yet: a warning, and the tunnel stays.
  EXPECT_TRUE(client.wait_for_err("engine certificate not readable yet")) << client.err();

  client.write_stdin(presence_line);
  ASSERT_TRUE(server.wait_for_records("meta", 1)) << server.output() << client.err();
  const auto meta = json::parse(server.metas().at(0));
  EXPECT_EQ(meta.at("endpoints").at(0).at("address"), "10.0.0.7") << server.metas().at(0);

  client.close_stdin();
  EXPECT_EQ(client.wait_exit(), 0) << client.err();
  EXPECT_NE(client.err().find("stdin closed; exiting"), std::string::npos) << client.err();
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in{file, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

// Guests through the fake's front reach the engine's viewer as they sent it, plain requests
// and a WebSocket alike, and the log names the path without its query.
TEST(LinkClientRun, GuestsReachTheEngineThroughTheTunnel) {
  test::viewer_echo_t viewer;
  ASSERT_TRUE(viewer.start()) << viewer.output();
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::temp_dir_t home;
  const auto key_file = home.path() / "host.key";
  enrol(server, key_file);

  // The secret the engine starts it with goes with every request it forwards.
  const std::string secret(64, '7');
  live_link_client_t client{run_as_engine(
      server, key_file, viewer.port(), viewer.cert_file(),
      {"TALLOWFEN_LINK_LOG=info,link_client::engine=debug", "TALLOWFEN_LINK_SECRET=" + secret})};
  ASSERT_TRUE(client.wait_for_out("\"connected\"")) << client.err();
  EXPECT_TRUE(client.wait_for_err("engine certificate pinned")) << client.err();
  EXPECT_NE(client.err().find("cert_sha256=" + viewer.cert_sha256()), std::string::npos)
      << client.err();
  // Other processes of the user read what the kernel shows of its environment: the secret is
  // not there, and the rest of the environment is.
  const auto environ_block = read_file("/proc/" + std::to_string(client.pid()) + "/environ");
  EXPECT_NE(environ_block.find("TALLOWFEN_LINK_LOG=info"), std::string::npos);
  EXPECT_EQ(environ_block.find(secret), std::string::npos);

  std::string every_byte;
  for (int i = 0; i < 256; ++i) {
    every_byte.push_back(static_cast<char>(i));
  }
  const auto body_file = home.path() / "body.bin";
  std::ofstream{body_file, std::ios::binary} << every_byte;
  // Many more Data messages than the tunnel's reads run ahead of the link client's reader.
  std::string many_frames;
  for (std::size_t i = 0; i < (std::size_t{3} << 19); ++i) {
    many_frames.push_back(static_cast<char>((i * 131 + i / 4099) & 0xff));
  }
  const auto large_file = home.path() / "large.bin";
  std::ofstream{large_file, std::ios::binary} << many_frames;

  const struct {
    const char* name;
    std::vector<std::string> curl_args;
    std::string method;
    std::string path;
    std::string body;
  } cases[] = {
      {"GET", {}, "GET", "/view?t=abc", ""},
      {"a guest sending a secret of its own",
       {"-H", "X-Tallowfen-Link-Secret: guessed"},
       "GET",
       "/view",
       ""},
      {"chunked POST",
       {"-X", "POST", "-H", "Transfer-Encoding: chunked", "--data-binary",
        "@" + body_file.string()},
       "POST",
       "/upload",
       every_byte},
      {"GET with a body", {"-X", "GET", "--data-binary", "hello"}, "GET", "/echo", "hello"},
      {"POST of 1.5 MiB",
       {"-X", "POST", "--data-binary", "@" + large_file.string()},
       "POST",
       "/upload",
       many_frames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer_file = home.path() / "answer.json";
    std::vector<std::string> args{"-sS", "-o", answer_file.string()};
    args.insert(args.end(), c.curl_args.begin(), c.curl_args.end());
    args.push_back(server.front_url() + c.path);
    test::child_process_t curl{"/usr/bin/curl", args, {}, home.path() / "curl.out"};
    ASSERT_EQ(curl.wait(std::chrono::seconds{60}), 0) << curl.output() << client.err();
    const auto echoed = json::parse(read_file(answer_file));
    EXPECT_EQ(echoed.at("method"), c.method);
    EXPECT_EQ(echoed.at("path"), c.path);
    EXPECT_EQ(test::viewer_echo_t::decode_body(echoed.at("body")), c.body);
    std::vector<std::string> secrets;
    for (const auto& header : echoed.at("headers")) {
      if (header.at(0).get<std::string>() == "X-Tallowfen-Link-Secret") {
        secrets.push_back(header.at(1).get<std::string>());
      }
    }
    EXPECT_EQ(secrets, std::vector<std::string>{secret}) << echoed.dump();
  }
  EXPECT_NE(client.err().find("forwarded method=GET path=/view status=200"), std::string::npos)
      << client.err();
  EXPECT_EQ(client.err().find("t=abc"), std::string::npos) << client.err();

  // A WebSocket guest: one message there and back over the upgraded stream.
  const std::string guest =
      "const WebSocket = require('ws');"
      "const ws = new WebSocket(process.argv[1]);"
      "ws.on('open', () => ws.send('through the tunnel'));"
      "ws.on('message', (data) => { console.log('echo:' + data.toString()); ws.close(); "
      "process.exit(0); });"
      "ws.on('error', (e) => { console.log('error:' + e.message); process.exit(1); });";
  std::string ws_url = server.front_url();
  ws_url.replace(0, 4, "ws");
  test::child_process_t node{"/usr/bin/node",
                             {"-e", guest, ws_url + "/ws"},
                             {"NODE_PATH=/usr/share/nodejs"},
                             home.path() / "node.out"};
  ASSERT_EQ(node.wait(std::chrono::seconds{60}), 0) << node.output() << client.err();
  EXPECT_NE(node.output().find("echo:through the tunnel"), std::string::npos) << node.output();
}

} // namespace
