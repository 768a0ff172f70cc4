#pragma once
// The platform layer's shared interface: what the rest of the engine asks of the operating
// system. Child processes are in platform/run_command.h so that Boost.Process stays out of
// this widely included header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/thread_name.h"

namespace platf {

// Base of the guards that the engine's start functions return; destroying one undoes
// what its start function did.
class deinit_t {
public:
  virtual ~deinit_t() = default;
};

// Scheduling classes for the engine's threads, lowest first.
enum class thread_priority_e : int {
  utility = 0,     // background work: the rewind encoder
  standard = 1,    // the default class
  responsive = 2,  // media broadcast, audio encode, capture loops
  interactive = 3, // control broadcast, display and audio capture
};

// Platform start-up check. Empty when screen capture is not allowed (two error lines are
// logged); the engine carries on and waits for the permission.
[[nodiscard]] std::unique_ptr<deinit_t> init();

// The engine's per-user data folder (not created here).
std::filesystem::path appdata();
std::filesystem::path get_xdg_restore_token_path();

// The running executable's full path; empty if it cannot be read.
std::filesystem::path executable_path();

// Opens the URL with the desktop's opener and lets it run on unattended.
void open_url(const std::string& url);

// Acts on the calling thread only.
void adjust_thread_priority(thread_priority_e priority);

// Sleeps for pacing; a timer that reports false is unusable.
class high_precision_timer {
public:
  virtual ~high_precision_timer() = default;
  virtual void sleep_for(const std::chrono::nanoseconds& duration) = 0;
  virtual operator bool() = 0;
};
std::unique_ptr<high_precision_timer> create_high_precision_timer();

// Hooks that other platforms fill.
std::filesystem::path resolve_render_device();
void enable_mouse_keys();
void streaming_will_start();
void streaming_will_stop();

// True when the path is an existing folder that the process may read, write and search.
bool can_access_directory(const std::filesystem::path& path);

// Whether screen capture was found allowed by init; safe to read from any thread.
bool is_screen_capture_allowed();

} // namespace platf

// --- Datagrams, QoS marks and interface addresses -------------------------------------------
// Addresses are Boost.Asio values; callers include <boost/asio/ip/address.hpp> (and
// <netinet/in.h> for the socket address records) themselves.

struct sockaddr;
struct sockaddr_in;
struct sockaddr_in6;
struct ifaddrs;

namespace boost::asio::ip {
class address;
class address_v4;
class address_v6;
} // namespace boost::asio::ip

namespace platf {

// One datagram: header (may be null) then payload, from source_address to the target.
struct send_info_t {
  const char* header;
  std::size_t header_size;
  const char* payload;
  std::size_t payload_size;
  int native_socket;
  const boost::asio::ip::address& target_address;
  std::uint16_t target_port; // host byte order
  const boost::asio::ip::address& source_address;
};

// A run of equal-sized datagrams for one target: block i is header i (when headers is not
// null) and the payload_size bytes at offset i * payload_size of the payloads laid back to
// back over payload_buffers.
struct batched_send_info_t {
  const char* headers;
  std::size_t header_size;
  std::span<const std::span<const char>> payload_buffers;
  std::size_t payload_size;
  std::size_t block_offset;
  std::size_t block_count;
  int native_socket;
  const boost::asio::ip::address& target_address;
  std::uint16_t target_port;
  const boost::asio::ip::address& source_address;
};

enum class qos_data_type_e : int {
  audio = 0,
  video = 1,
};

// Sends one datagram from the source address. While the send buffer is full it waits a
// short, bounded time for room, then drops the datagram (counted, logged once in a while).
// False when it was not sent. Safe from several threads at once.
bool send(send_info_t& send_info);
// Datagrams dropped because their send buffer stayed full, since start.
std::uint64_t dropped_datagram_count();
// Not available here: sends nothing and returns false, and the caller sends block by block.
bool send_batch(const batched_send_info_t& send_info);

// Marks the socket's traffic class for the peer; the marks are undone when the last live
// mark of the process is released. Never null.
[[nodiscard]] std::unique_ptr<deinit_t> enable_socket_qos(int native_socket,
                                                          const boost::asio::ip::address& address,
                                                          std::uint16_t port,
                                                          qos_data_type_e data_type,
                                                          bool dscp_tagging);

// The MAC address ("%02x:...", lower case) of the interface holding the local address text,
// or "00:00:00:00:00:00" (with a warning) when no interface holds it.
std::string get_mac_address(std::string_view address);

// Address text of an IPv4 or IPv6 socket address (IPv6 without a zone suffix); "" for any
// other family.
std::string from_sockaddr(const sockaddr* address);
// Port (host order) and address text; (0, "") for other families.
std::pair<std::uint16_t, std::string> from_sockaddr_ex(const sockaddr* address);

sockaddr_in to_sockaddr(const boost::asio::ip::address_v4& address, std::uint16_t port);
// With the address's zone index as scope id.
sockaddr_in6 to_sockaddr(const boost::asio::ip::address_v6& address, std::uint16_t port);

struct ifaddrs_free_t {
  void operator()(ifaddrs* list) const;
};
using ifaddr_t = std::unique_ptr<ifaddrs, ifaddrs_free_t>;
// The system's interface addresses; empty when they cannot be read.
ifaddr_t get_ifaddrs();

} // namespace platf

namespace dyn {

using apiproc = void (*)();
using handle_t = void*;

// Opens the first of the libraries that loads; nullptr (and one error line) when none does.
handle_t handle(const std::vector<const char*>& libs);

// Fills each slot with its symbol (nullptr when missing). In strict mode every missing
// symbol is logged and makes the result -1; the remaining slots are still filled.
int load(handle_t handle, const std::vector<std::tuple<apiproc*, const char*>>& funcs,
         bool strict = true);

} // namespace dyn
