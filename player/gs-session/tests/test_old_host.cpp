// Hosts below major 5 over TCP, against a python3 host on 127.0.0.2 at the fixed ports: the
// control stream's exchanges (start messages, loss statistics, concurrent requests whose
// replies are never mixed up) and the input connection's sealed packets.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "child_process.h"
#include "eventually.h"
#include "connection_fakes.h"
#include "gs_session/control.h"
#include "gs_session/input.h"

using namespace gs_session;
using namespace std::chrono_literals;

namespace {

const crypto::Key key{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
const std::array<std::uint8_t, 16> iv{2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};

struct old_host_t {
  old_host_t() {
    process.emplace("/usr/bin/python3",
                    std::vector<std::string>{TF_OLD_HOST_SCRIPT, dir.path().string()},
                    std::vector<std::string>{}, dir.path() / "out");
    for (int i = 0; i < 250 && !ready(); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ~old_host_t() {
    process->signal(SIGTERM);
    process->wait(10s);
  }
  bool ready() const { return std::filesystem::exists(dir.path() / "ready"); }
  std::vector<std::pair<std::string, std::string>> control() const {
    std::ifstream in{dir.path() / "control.log"};
    std::vector<std::pair<std::string, std::string>> out;
    std::string type, payload;
    while (in >> type) {
      std::getline(in, payload);
      out.emplace_back(type, payload.empty() ? "" : payload.substr(1));
    }
    return out;
  }
  std::vector<std::uint8_t> input() const {
    std::ifstream in{dir.path() / "input.bin", std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
  }
  std::string output() const { return process->output(); }

  test::temp_dir_t dir;
  std::optional<test::child_process_t> process;
};

using tf::testsupport::eventually;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char two[3];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

} // namespace

TEST(OldHost, ControlAndInputOverTcp) {
  old_host_t host;
  ASSERT_TRUE(host.ready()) << host.output();
  auto listener = std::make_shared<test::stage_listener_t>();
  auto callbacks =
      std::make_shared<listener::Callbacks>(listener, std::make_shared<std::atomic<bool>>(false));
  control::ControlSettings settings;
  settings.version = config::extract_version_quad_from_string("4.1.2.0");
  settings.remote = platform::SocketAddr{*platform::IpAddr::parse("127.0.0.2"), 1};
  settings.control_port = 9; // not used: the TCP port is fixed
  settings.key = key;
  auto stream = control::ControlStream::initialize(
      settings, callbacks,
      std::make_shared<tallowfen::TallowfenSession>(tallowfen::TallowfenConfig{}));
  ASSERT_EQ(stream.start(), 0) << listener->log();

  // Two senders at once: each request and its reply form one exchange.
  auto& shared = *stream.shared();
  std::atomic<int> failures{0};
  auto sender = [&](std::uint8_t mark) {
    const std::vector<std::uint8_t> payload(24, mark);
    for (int i = 0; i < 50; ++i) {
      if (!shared.send_message_and_discard_reply(0x0604, payload, 1)) {
        ++failures;
      }
    }
  };
  std::thread a{sender, 0xAA};
  std::thread b{sender, 0xBB};
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << listener->log();

  ASSERT_TRUE(eventually([&] {
    const auto c = host.control();
    return std::count_if(c.begin(), c.end(), [](const auto& m) { return m.first == "060a"; }) >= 2;
  })) << host.output();
  const auto messages = host.control();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], (std::pair<std::string, std::string>{"0606", "0000"}));
  EXPECT_EQ(messages[1], (std::pair<std::string, std::string>{"0609", "00"}));
  int requests = 0;
  for (const auto& [type, payload] : messages) {
    if (type == "0604") {
      ++requests;
      EXPECT_TRUE(payload == std::string(48, 'a') || payload == std::string(48, 'b')) << payload;
    } else if (type == "060a") {
      EXPECT_EQ(payload.size(), 64u) << "32 bytes of loss statistics";
      EXPECT_EQ(payload.substr(0, 24), "0000000032000000e8030000") << "0 lost, 50 ms, 1000";
    }
  }
  EXPECT_EQ(requests, 100);

  // Input on its own connection, sealed with chained CBC.
  input::InputSettings input_settings;
  input_settings.remote = *platform::IpAddr::parse("127.0.0.2");
  input_settings.version = settings.version;
  input_settings.key = key;
  input_settings.iv = iv;
  auto input_stream = input::initialize_input_stream(input_settings);
  auto runner = input::start_input_stream(input_settings, input_stream, stream.shared(), callbacks);
  ASSERT_TRUE(runner) << listener->log();
  ASSERT_EQ(input_stream->send(gs_input::stream::KeyEvent{0x41, 0, 0, 0}), 0);
  ASSERT_EQ(input_stream->send(gs_input::stream::KeyEvent{0x41, 1, 0, 0}), 0);
  ASSERT_TRUE(eventually([&] { return host.input().size() >= 2 * (4 + 16); })) << host.output();
  const auto sealed = host.input();
  EXPECT_EQ(hex(std::span{sealed}.first(4)), "00000010");
  EXPECT_EQ(hex(std::span{sealed}.subspan(20, 4)), "00000010");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::array<std::uint8_t, 32> plain{};
  std::array<std::uint8_t, 32> cipher{};
  std::copy_n(sealed.begin() + 4, 16, cipher.begin());
  std::copy_n(sealed.begin() + 24, 16, cipher.begin() + 16);
  int n = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), 32), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(hex(std::span{plain}.first(8)), "0000000a03000000") << "key down, chained";
  EXPECT_EQ(hex(std::span{plain}.subspan(16, 8)), "0000000a04000000") << "key up";
  EXPECT_EQ(hex(std::span{plain}.subspan(14, 2)), "0202") << "padded with 2";

  runner.value().stop();
  stream.stop();
  for (const auto& call : listener->calls()) {
    EXPECT_FALSE(call.starts_with("terminated")) << call << listener->log();
  }
}
