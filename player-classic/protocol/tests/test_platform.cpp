// The platform layer: threads and events, the ciphers against OpenSSL's command line and
// python3-cryptography, and the socket helpers on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "log_capture.h"
#include "platform.h"
#include "platform_sockets.h"
#include "stub_host.h"

namespace {

using namespace std::chrono;
using bytes_t = std::vector<unsigned char>;

std::string run_trimmed(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

std::string hex(const unsigned char* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

bytes_t pattern(size_t length, unsigned seed) {
  bytes_t out(length);
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<unsigned char>((i * 31 + seed * 7 + 3) & 0xFF);
  }
  return out;
}

sockaddr_storage address_of(const char* text) {
  sockaddr_storage storage{};
  if (std::strchr(text, ':') != nullptr) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
    sin6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &sin6->sin6_addr);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, text, &sin->sin_addr);
  }
  return storage;
}

struct thread_probe_t {
  PLT_THREAD thread;
  steady_clock::time_point ended;
};

void sleeper(void* context) {
  auto* probe = static_cast<thread_probe_t*>(context);
  PltSleepMsInterruptible(&probe->thread, 10000);
  probe->ended = steady_clock::now();
}

void name_reader(void* context) {
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  *static_cast<std::string*>(context) = name;
}

} // namespace

TEST(platform_threads, interrupt_cuts_an_interruptible_sleep_short) {
  thread_probe_t probe;
  ASSERT_EQ(PltCreateThread("TestSleeper", sleeper, &probe, &probe.thread), 0);
  PltSleepMs(100);
  EXPECT_FALSE(PltIsThreadInterrupted(&probe.thread));
  auto interrupted = steady_clock::now();
  PltInterruptThread(&probe.thread);
  PltJoinThread(&probe.thread);
  // One 50 ms step at most, with room for a loaded machine.
  EXPECT_LT(duration_cast<milliseconds>(probe.ended - interrupted).count(), 1000);
}

TEST(platform_threads, thread_carries_its_name) {
  std::string name;
  PLT_THREAD thread;
  ASSERT_EQ(PltCreateThread("ControlRecv", name_reader, &name, &thread), 0);
  PltJoinThread(&thread);
  EXPECT_EQ(name, "ControlRecv");
}

TEST(platform_threads, event_stays_signalled_until_cleared) {
  PLT_EVENT event;
  PltCreateEvent(&event);
  PltSetEvent(&event);
  PltWaitForEvent(&event);
  PltWaitForEvent(&event); // still signalled: returns at once
  EXPECT_TRUE(event.signalled);
  PltClearEvent(&event);
  EXPECT_FALSE(event.signalled);
  PltCloseEvent(&event);
}

TEST(platform_text, safe_strcpy_keeps_or_empties) {
  char small[4] = "xyz";
  EXPECT_TRUE(PltSafeStrcpy(small, sizeof small, "abc"));
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(PltSafeStrcpy(small, sizeof small, "abcd"));
  EXPECT_STREQ(small, "");
}

TEST(platform_clock, microseconds_and_milliseconds_share_one_origin) {
  PltTicksInit();
  uint64_t ms = PltGetMillis();
  uint64_t us = PltGetMicroseconds();
  EXPECT_GE(us / 1000, ms);
  EXPECT_LT(us / 1000 - ms, 1000u);
}

// AES-128-CBC with the library's padding against `openssl enc -nopad` of the padded text.
TEST(platform_crypto, cbc_matches_openssl_enc) {
  bytes_t key = pattern(16, 1);
  bytes_t iv = pattern(16, 2);
  struct case_t {
    size_t length;
    size_t expected;
  };
  for (auto [length, expected] : {case_t{20, 32}, case_t{32, 32}, case_t{1, 16}, case_t{47, 48}}) {
    SCOPED_TRACE(length);
    bytes_t input = pattern(length, 3);
    input.resize(length + 16);
    bytes_t output(length + 16);
    int outLength = 0;
    PPLT_CRYPTO_CONTEXT ctx = PltCreateCryptoContext();
    ASSERT_TRUE(PltEncryptMessage(ctx, ALGORITHM_AES_CBC,
                                  CIPHER_FLAG_PAD_TO_BLOCK_SIZE | CIPHER_FLAG_FINISH, key.data(), 16,
                                  iv.data(), 16, nullptr, 0, input.data(),
                                  static_cast<int>(length), output.data(), &outLength));
    PltDestroyCryptoContext(ctx);
    ASSERT_EQ(static_cast<size_t>(outLength), expected);
    // The padding bytes each hold the count added.
    size_t padding = expected - length;
    for (size_t i = length; i < expected; ++i) {
      EXPECT_EQ(input[i], padding);
    }

    char path[] = "/tmp/tp_cbc_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_EQ(write(fd, input.data(), expected), static_cast<ssize_t>(expected));
    close(fd);
    std::string reference = run_trimmed("openssl enc -aes-128-cbc -nopad -K " + hex(key.data(), 16) +
                                " -iv " + hex(iv.data(), 16) + " -in " + path + " | od -An -v -tx1 | tr -d ' \\n'");
    unlink(path);
    EXPECT_EQ(hex(output.data(), static_cast<size_t>(outLength)), reference);

    // And back again.
    bytes_t clear(expected);
    int clearLength = 0;
    ctx = PltCreateCryptoContext();
    ASSERT_TRUE(PltDecryptMessage(ctx, ALGORITHM_AES_CBC, CIPHER_FLAG_FINISH, key.data(), 16,
                                  iv.data(), 16, nullptr, 0, output.data(), outLength,
                                  clear.data(), &clearLength));
    PltDestroyCryptoContext(ctx);
    EXPECT_EQ(bytes_t(clear.begin(), clear.begin() + clearLength),
              bytes_t(input.begin(), input.begin() + static_cast<long>(expected)));
  }
}

// AES-128-GCM with 12- and 16-byte IVs against python3-cryptography, and a context that keeps
// its key schedule across messages with new IVs.
TEST(platform_crypto, gcm_matches_python_cryptography_and_rejects_a_bad_tag) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      run_trimmed("/usr/bin/python3 -c 'import cryptography; print(1)'") != "1") {
    GTEST_SKIP() << "python3-cryptography is not installed";
  }
  bytes_t key = pattern(16, 9);
  PPLT_CRYPTO_CONTEXT enc = PltCreateCryptoContext();
  PPLT_CRYPTO_CONTEXT dec = PltCreateCryptoContext();
  for (int round = 0; round < 3; ++round) {
    for (int ivLength : {12, 16}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " iv " << ivLength);
      bytes_t iv = pattern(static_cast<size_t>(ivLength), static_cast<unsigned>(round * 5 + ivLength));
      bytes_t input = pattern(37 + static_cast<size_t>(round), static_cast<unsigned>(round));
      bytes_t output(input.size());
      unsigned char tag[16];
      int outLength = 0;
      // The IV length is set when a context (re)starts; the key-reuse path has its own test.
      int flags = CIPHER_FLAG_RESET_IV;
      ASSERT_TRUE(PltEncryptMessage(enc, ALGORITHM_AES_GCM, flags, key.data(), 16, iv.data(),
                                    ivLength, tag, 16, input.data(),
                                    static_cast<int>(input.size()), output.data(), &outLength));
      std::string reference =
          run_trimmed("/usr/bin/python3 -c 'from cryptography.hazmat.primitives.ciphers.aead import "
              "AESGCM; print(AESGCM(bytes.fromhex(\"" + hex(key.data(), 16) + "\")).encrypt("
              "bytes.fromhex(\"" + hex(iv.data(), iv.size()) + "\"), bytes.fromhex(\"" +
              hex(input.data(), input.size()) + "\"), None).hex())'");
      EXPECT_EQ(hex(output.data(), static_cast<size_t>(outLength)) + hex(tag, 16), reference);

      bytes_t clear(input.size());
      int clearLength = 0;
      EXPECT_TRUE(PltDecryptMessage(dec, ALGORITHM_AES_GCM, CIPHER_FLAG_RESET_IV, key.data(), 16,
                                    iv.data(), ivLength, tag, 16, output.data(), outLength,
                                    clear.data(), &clearLength));
      EXPECT_EQ(clear, input);
      tag[5] ^= 0x01;
      EXPECT_FALSE(PltDecryptMessage(dec, ALGORITHM_AES_GCM, CIPHER_FLAG_RESET_IV, key.data(), 16,
                                     iv.data(), ivLength, tag, 16, output.data(), outLength,
                                     clear.data(), &clearLength));
    }
  }
  PltDestroyCryptoContext(enc);
  PltDestroyCryptoContext(dec);
}

TEST(platform_crypto, gcm_context_reuses_its_key_for_new_ivs) {
  bytes_t key = pattern(16, 4);
  bytes_t input = pattern(24, 5);
  PPLT_CRYPTO_CONTEXT kept = PltCreateCryptoContext();
  for (unsigned round = 0; round < 4; ++round) {
    bytes_t iv = pattern(12, 20 + round);
    bytes_t a(input.size());
    bytes_t b(input.size());
    unsigned char tagA[16];
    unsigned char tagB[16];
    int length = 0;
    // No re-initialise flag after the first message: only the IV is set.
    ASSERT_TRUE(PltEncryptMessage(kept, ALGORITHM_AES_GCM, 0, key.data(), 16, iv.data(), 12, tagA,
                                  16, input.data(), 24, a.data(), &length));
    PPLT_CRYPTO_CONTEXT fresh = PltCreateCryptoContext();
    ASSERT_TRUE(PltEncryptMessage(fresh, ALGORITHM_AES_GCM, 0, key.data(), 16, iv.data(), 12, tagB,
                                  16, input.data(), 24, b.data(), &length));
    PltDestroyCryptoContext(fresh);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, std::memcmp(tagA, tagB, 16));
  }
  PltDestroyCryptoContext(kept);
}

TEST(platform_sockets, url_safe_address_text) {
  struct case_t {
    const char* address;
    const char* text;
  };
  for (auto [address, text] : {case_t{"::1", "[::1]"}, case_t{"10.0.0.1", "10.0.0.1"},
                               case_t{"fe80::1", "[fe80::1]"}}) {
    auto storage = address_of(address);
    char out[64];
    addrToUrlSafeString(&storage, out, sizeof out);
    EXPECT_STREQ(out, text);
  }
}

TEST(platform_sockets, private_address_table) {
  struct case_t {
    const char* address;
    bool is_private;
  };
  for (auto [address, expected] :
       {case_t{"10.1.2.3", true}, case_t{"172.16.0.1", true}, case_t{"172.31.255.255", true},
        case_t{"172.32.0.1", false}, case_t{"192.168.1.1", true}, case_t{"169.254.0.9", true},
        case_t{"100.64.0.1", false}, case_t{"8.8.8.8", false}, case_t{"127.0.0.1", false},
        case_t{"fd12::1", true}, case_t{"fc00::1", true}, case_t{"fe80::1", true},
        case_t{"febf::1", true}, case_t{"fec0::1", false}, case_t{"2001:db8::1", false}}) {
    SCOPED_TRACE(address);
    auto storage = address_of(address);
    EXPECT_EQ(isPrivateNetworkAddress(&storage), expected);
  }
}

TEST(platform_sockets, subnet_test_reads_bits_most_significant_first) {
  auto storage = address_of("2001:db8:8000::1");
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
  const unsigned char prefix[] = {0x20, 0x01, 0x0d, 0xb8, 0x80};
  EXPECT_TRUE(isInSubnetV6(sin6, prefix, 33));
  const unsigned char other[] = {0x20, 0x01, 0x0d, 0xb8, 0x00};
  EXPECT_TRUE(isInSubnetV6(sin6, other, 32));
  EXPECT_FALSE(isInSubnetV6(sin6, other, 33));
}

// RFC 6052 formats: the well-known answer for ipv4only.arpa under each prefix length, and
// addresses of the same prefix (synthesized) or another (not).
TEST(platform_sockets, nat64_prefix_table) {
  struct case_t {
    const char* well_known;
    const char* address;
    bool synthesized;
  };
  const case_t cases[] = {
      {"64:ff9b::c000:aa", "64:ff9b::a00:1", true},             // /96, 192.0.0.170
      {"64:ff9b::c000:ab", "64:ff9b::a00:1", true},             // /96, 192.0.0.171
      {"64:ff9b::c000:aa", "64:ff9c::a00:1", false},            // another /96 prefix
      {"2001:db8:c000:aa::", "2001:db8:a00:1::", true},         // /32
      {"2001:db8:c000:aa::", "2001:db9:a00:1::", false},
      {"2001:db8:1c0:0:aa::", "2001:db8:10a:0:1::", true},      // /40
      {"2001:db8:122:c000:0:aa00::", "2001:db8:122:a00:0:100::", true}, // /56
      {"2001:db8:122:344:c0:0:aa00:0", "2001:db8:122:344:a:0:100:0", true}, // /64
      {"2001:db8:122:344:c0:0:aa00:0", "2001:db8:122:345:a:0:100:0", false},
      {"2001:db8::1", "2001:db8::1", false},                    // no embedded well-known address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.well_known << " / " << c.address);
    in6_addr well_known{};
    in6_addr address{};
    ASSERT_EQ(inet_pton(AF_INET6, c.well_known, &well_known), 1);
    ASSERT_EQ(inet_pton(AF_INET6, c.address, &address), 1);
    EXPECT_EQ(nat64PrefixMatches(&address, &well_known), c.synthesized);
  }
}

TEST(platform_sockets, nat64_test_without_a_nat64_resolver_is_false) {
  test_log::install();
  auto v4 = address_of("10.0.0.1");
  EXPECT_FALSE(isNat64SynthesizedAddress(&v4));
  auto v6 = address_of("64:ff9b::a00:1");
  EXPECT_FALSE(isNat64SynthesizedAddress(&v6));
}

namespace {
std::vector<int> asked_sizes;
int capped_setter(SOCKET, int size) {
  asked_sizes.push_back(size);
  return size <= 262144 ? 0 : -1;
}
int refusing_setter(SOCKET, int size) {
  asked_sizes.push_back(size);
  return -1;
}
} // namespace

TEST(platform_sockets, receive_buffer_falls_back_in_16k_steps) {
  test_log::install();
  asked_sizes.clear();
  EXPECT_EQ(setReceiveBufferWithFallback(-1, 1048576, capped_setter), 0);
  ASSERT_FALSE(asked_sizes.empty());
  EXPECT_EQ(asked_sizes.front(), 1048576);
  EXPECT_EQ(asked_sizes.back(), 262144);
  EXPECT_EQ(asked_sizes.size(), (1048576u - 262144u) / 16384u + 1u);

  asked_sizes.clear();
  EXPECT_EQ(setReceiveBufferWithFallback(-1, 70000, refusing_setter), -1);
  // 70000, 53616, then below 48 KiB the last try is 32767.
  EXPECT_EQ(asked_sizes, (std::vector<int>{70000, 53616, 37232, 32767}));
  EXPECT_TRUE(test_log::contains("Set rcv buffer size failed: "));
}

TEST(platform_sockets, udp_bind_marks_qos_and_keeps_a_working_socket) {
  test_log::install();
  struct case_t {
    int family;
    const char* address;
    int qos;
    int tos;
  };
  for (auto c : {case_t{AF_INET, "127.0.0.1", SOCK_QOS_TYPE_AUDIO, SOCK_TOS_VOICE},
                 case_t{AF_INET, "127.0.0.1", SOCK_QOS_TYPE_VIDEO, SOCK_TOS_VIDEO},
                 case_t{AF_INET6, "::1", SOCK_QOS_TYPE_VIDEO, SOCK_TOS_VIDEO},
                 case_t{AF_INET6, "::1", SOCK_QOS_TYPE_AUDIO, SOCK_TOS_VOICE}}) {
    SCOPED_TRACE(c.address);
    auto local = address_of(c.address);
    socklen_t length = c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    SOCKET s = bindUdpSocket(c.family, &local, length, 1048576, c.qos);
    ASSERT_NE(s, INVALID_SOCKET);
    int value = 0;
    socklen_t valueLength = sizeof value;
    if (c.family == AF_INET) {
      getsockopt(s, IPPROTO_IP, IP_TOS, &value, &valueLength);
    } else {
      getsockopt(s, IPPROTO_IPV6, IPV6_TCLASS, &value, &valueLength);
    }
    EXPECT_EQ(value, c.tos);

    // The receive buffer is whatever the system allows of the request, never more.
    int rmem_max = 0;
    std::ifstream{"/proc/sys/net/core/rmem_max"} >> rmem_max;
    int buffer = 0;
    valueLength = sizeof buffer;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, &valueLength);
    if (rmem_max > 0) {
      EXPECT_LE(buffer, 2 * std::max(rmem_max, 1048576));
    }

    // Bound to the given address with a port of its own, and it receives.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    EXPECT_EQ(bound.ss_family, c.family);
    ASSERT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&bound), boundLength), 1);
    char byte = 0;
    EXPECT_EQ(recvUdpSocket(s, &byte, 1, true), 1);
    closeSocket(s);
  }
  SOCKET s = bindUdpSocket(AF_INET, nullptr, 0, 0, 7);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_TRUE(test_log::contains("Unknown QoS type: 7"));
  closeSocket(s);
}

TEST(platform_sockets, udp_receive_waits_100ms_then_reports_nothing) {
  SOCKET s = bindUdpSocket(AF_INET, nullptr, 0, 0, 0);
  char buffer[8];
  auto start = steady_clock::now();
  EXPECT_EQ(recvUdpSocket(s, buffer, sizeof buffer, true), 0);
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 90);
  // With a receive time-out instead of a poll, a time-out is also 0.
  ASSERT_EQ(setNonFatalRecvTimeoutMs(s, 100), 0);
  EXPECT_EQ(recvUdpSocket(s, buffer, sizeof buffer, false), 0);
  closeSocket(s);
}

TEST(platform_sockets, tcp_connect_refused_then_accepted) {
  test_log::install();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t length = sizeof sin;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &length);
  uint16_t port = ntohs(sin.sin_port);
  auto target = address_of("127.0.0.1");

  // Bound but not listening: refused.
  SOCKET s = connectTcpSocket(&target, sizeof(sockaddr_in), port, 3);
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_TRUE(test_log::contains("connect() failed: 111"));

  listen(listener, 1);
  s = connectTcpSocket(&target, sizeof(sockaddr_in), port, 3);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(enableNoDelay(s), 0);
  closeSocket(s);
  close(listener);
}

// Each send of a sequenced-packet pair is one record, so the pieces are visible.
TEST(platform_sockets, mtu_safe_send_uses_536_byte_pieces) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  std::vector<char> data(1300, 'a');
  EXPECT_EQ(sendMtuSafe(pair[0], data.data(), static_cast<int>(data.size())), 1300);
  char buffer[2048];
  std::vector<ssize_t> pieces;
  while (isSocketReadable(pair[1])) {
    pieces.push_back(recv(pair[1], buffer, sizeof buffer, 0));
  }
  EXPECT_EQ(pieces, (std::vector<ssize_t>{536, 536, 228}));
  close(pair[1]);
  EXPECT_EQ(sendMtuSafe(pair[0], data.data(), 10), -1);
  close(pair[0]);
}

TEST(platform_sockets, local_address_by_udp_connect) {
  auto target = address_of("127.0.0.1");
  sockaddr_storage local{};
  socklen_t length = 0;
  ASSERT_EQ(getLocalAddressByUdpConnect(&target, sizeof(sockaddr_in), 48010, &local, &length), 0);
  char text[64];
  addrToUrlSafeString(&local, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
}

// A name with two addresses: the first (as the resolver orders them) refuses the probe port,
// so the second is the one returned; a single address is taken without a probe.
TEST(platform_sockets, resolve_probes_in_order_and_takes_the_first_that_connects) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &sin.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  listen(listener, 4);
  socklen_t length = sizeof sin;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &length);
  int port = ntohs(sin.sin_port);

  auto status = stub::run_with_hosts_file(
      "127.0.0.1 twohomes.test\n127.0.0.2 twohomes.test\n127.0.0.3 onehome.test\n", [port] {
        // The resolver sorts 127.0.0.1 first; nothing listens there on this port.
        sockaddr_storage out{};
        socklen_t outLength = 0;
        if (resolveHostName("twohomes.test", AF_UNSPEC, port, &out, &outLength) != 0) {
          return 1;
        }
        char text[64];
        addrToUrlSafeString(&out, text, sizeof text);
        if (std::strcmp(text, "127.0.0.2") != 0) {
          return 2;
        }
        // One address, no probe (nothing listens on 127.0.0.3).
        if (resolveHostName("onehome.test", AF_UNSPEC, port, &out, &outLength) != 0) {
          return 3;
        }
        // Forced probe of a single address that refuses: no working address.
        if (resolveHostName("onehome.test", AF_UNSPEC, TCP_PORT_FLAG_ALWAYS_TEST | port, &out,
                            &outLength) != -1) {
          return 4;
        }
        return 0;
      });
  close(listener);
  if (!status) {
    GTEST_SKIP() << "no private mount namespace for a hosts file";
  }
  EXPECT_EQ(*status, 0);
}
