#pragma once
// Reliable-UDP transport of the control channel: a C-style library (plain records, unmangled
// enet_ functions, integer results, no logging) whose peers speak the ENet wire protocol, with
// dual-stack IPv6 addresses and replies sent from the local address the peer wrote to.
//
// One thread at a time owns a host and its peers:
//   enet_initialize();
//   ENetHost* host = enet_host_create(AF_INET6, &address, 128, 0, 0, 0);
//   ENetEvent event;
//   while (enet_host_service(host, &event, 100) >= 0) { ... }
//   enet_host_destroy(host);

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "enet/list.h"
#include "enet/protocol.h"

extern "C" {

#define ENET_VERSION_MAJOR 1
#define ENET_VERSION_MINOR 3
#define ENET_VERSION_PATCH 17
#define ENET_VERSION_CREATE(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define ENET_VERSION ENET_VERSION_CREATE(ENET_VERSION_MAJOR, ENET_VERSION_MINOR, ENET_VERSION_PATCH)

typedef uint32_t ENetVersion;

// ---------------------------------------------------------------------------------------------
// Addresses, buffers and sockets

// One endpoint: a socket address (IPv4 or IPv6) exactly as the socket calls take it, and the
// number of meaningful bytes (0 when unset).
typedef struct _ENetAddress {
  uint32_t address_length;
  struct sockaddr_storage address;
} ENetAddress;

// Laid out as struct iovec, so an array goes to sendmsg/recvmsg unchanged.
typedef struct _ENetBuffer {
  void* data;
  size_t data_length;
} ENetBuffer;

typedef int ENetSocket;
#define ENET_SOCKET_NULL -1

typedef fd_set ENetSocketSet;
#define ENET_SOCKETSET_EMPTY(sockset) FD_ZERO(&(sockset))
#define ENET_SOCKETSET_ADD(sockset, socket) FD_SET(socket, &(sockset))
#define ENET_SOCKETSET_REMOVE(sockset, socket) FD_CLR(socket, &(sockset))
#define ENET_SOCKETSET_CHECK(sockset, socket) FD_ISSET(socket, &(sockset))

typedef enum _ENetSocketType {
  ENET_SOCKET_TYPE_STREAM = 1,
  ENET_SOCKET_TYPE_DATAGRAM = 2
} ENetSocketType;

typedef enum _ENetSocketWait {
  ENET_SOCKET_WAIT_NONE = 0,
  ENET_SOCKET_WAIT_SEND = (1 << 0),
  ENET_SOCKET_WAIT_RECEIVE = (1 << 1),
  ENET_SOCKET_WAIT_INTERRUPT = (1 << 2)
} ENetSocketWait;

typedef enum _ENetSocketOption {
  ENET_SOCKOPT_NONBLOCK = 1,
  ENET_SOCKOPT_BROADCAST = 2,
  ENET_SOCKOPT_RCVBUF = 3,
  ENET_SOCKOPT_SNDBUF = 4,
  ENET_SOCKOPT_REUSEADDR = 5,
  ENET_SOCKOPT_RCVTIMEO = 6,
  ENET_SOCKOPT_SNDTIMEO = 7,
  ENET_SOCKOPT_ERROR = 8,
  ENET_SOCKOPT_NODELAY = 9,
  ENET_SOCKOPT_TTL = 10,
  ENET_SOCKOPT_QOS = 11
} ENetSocketOption;

typedef enum _ENetSocketShutdown {
  ENET_SOCKET_SHUTDOWN_READ = 0,
  ENET_SOCKET_SHUTDOWN_WRITE = 1,
  ENET_SOCKET_SHUTDOWN_READ_WRITE = 2
} ENetSocketShutdown;

// ---------------------------------------------------------------------------------------------
// Memory hooks and packets

typedef struct _ENetCallbacks {
  void* (*malloc)(size_t size);
  void (*free)(void* memory);
  void (*no_memory)(void);
} ENetCallbacks;

typedef enum _ENetPacketFlag {
  ENET_PACKET_FLAG_RELIABLE = (1 << 0),
  ENET_PACKET_FLAG_UNSEQUENCED = (1 << 1),
  // The data belongs to the caller: it is neither copied nor freed.
  ENET_PACKET_FLAG_NO_ALLOCATE = (1 << 2),
  // A packet too large for one datagram goes out as unreliable fragments.
  ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT = (1 << 3),
  // Set by the transport just before it destroys a packet it has finished sending.
  ENET_PACKET_FLAG_SENT = (1 << 8)
} ENetPacketFlag;

struct _ENetPacket;
typedef void (*ENetPacketFreeCallback)(struct _ENetPacket*);

typedef struct _ENetPacket {
  size_t reference_count;
  uint32_t flags;
  uint8_t* data;
  size_t data_length;
  ENetPacketFreeCallback free_callback;
  void* user_data;
} ENetPacket;

// ---------------------------------------------------------------------------------------------
// Connections

inline constexpr uint32_t ENET_HOST_RECEIVE_BUFFER_SIZE = 256 * 1024;
inline constexpr uint32_t ENET_HOST_SEND_BUFFER_SIZE = 256 * 1024;
inline constexpr uint32_t ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL = 1000;
inline constexpr uint32_t ENET_HOST_DEFAULT_MTU = 900;
inline constexpr uint32_t ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE = 32 * 1024 * 1024;
inline constexpr uint32_t ENET_HOST_DEFAULT_MAXIMUM_WAITING_DATA = 32 * 1024 * 1024;

inline constexpr uint32_t ENET_PEER_DEFAULT_ROUND_TRIP_TIME = 500;
inline constexpr uint32_t ENET_PEER_DEFAULT_PACKET_THROTTLE = 32;
inline constexpr uint32_t ENET_PEER_PACKET_THROTTLE_SCALE = 32;
inline constexpr uint32_t ENET_PEER_PACKET_THROTTLE_COUNTER = 7;
inline constexpr uint32_t ENET_PEER_PACKET_THROTTLE_ACCELERATION = 2;
inline constexpr uint32_t ENET_PEER_PACKET_THROTTLE_DECELERATION = 2;
inline constexpr uint32_t ENET_PEER_PACKET_THROTTLE_INTERVAL = 5000;
inline constexpr uint32_t ENET_PEER_PACKET_LOSS_SCALE = (1 << 16);
inline constexpr uint32_t ENET_PEER_PACKET_LOSS_INTERVAL = 10000;
inline constexpr uint32_t ENET_PEER_WINDOW_SIZE_SCALE = 64 * 1024;
inline constexpr uint32_t ENET_PEER_TIMEOUT_LIMIT = 32;
inline constexpr uint32_t ENET_PEER_TIMEOUT_MINIMUM = 5000;
inline constexpr uint32_t ENET_PEER_TIMEOUT_MAXIMUM = 30000;
inline constexpr uint32_t ENET_PEER_PING_INTERVAL = 500;
inline constexpr uint32_t ENET_PEER_UNSEQUENCED_WINDOWS = 64;
inline constexpr uint32_t ENET_PEER_UNSEQUENCED_WINDOW_SIZE = 1024;
inline constexpr uint32_t ENET_PEER_FREE_UNSEQUENCED_WINDOWS = 32;
inline constexpr uint32_t ENET_PEER_RELIABLE_WINDOWS = 16;
inline constexpr uint32_t ENET_PEER_RELIABLE_WINDOW_SIZE = 0x1000;
inline constexpr uint32_t ENET_PEER_FREE_RELIABLE_WINDOWS = 8;

// Times are 32-bit millisecond counts that wrap; a difference of this size or more counts as
// negative.
#define ENET_TIME_OVERFLOW 86400000u

typedef enum _ENetPeerState {
  ENET_PEER_STATE_DISCONNECTED = 0,
  ENET_PEER_STATE_CONNECTING = 1,
  ENET_PEER_STATE_ACKNOWLEDGING_CONNECT = 2,
  ENET_PEER_STATE_CONNECTION_PENDING = 3,
  ENET_PEER_STATE_CONNECTION_SUCCEEDED = 4,
  ENET_PEER_STATE_CONNECTED = 5,
  ENET_PEER_STATE_DISCONNECT_LATER = 6,
  ENET_PEER_STATE_DISCONNECTING = 7,
  ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT = 8,
  ENET_PEER_STATE_ZOMBIE = 9
} ENetPeerState;

inline constexpr uint16_t ENET_PEER_FLAG_NEEDS_DISPATCH = 1 << 0;
inline constexpr uint16_t ENET_PEER_FLAG_CONTINUE_SENDING = 1 << 1;

typedef struct _ENetAcknowledgement {
  ENetListNode acknowledgement_list;
  uint32_t sent_time;
  ENetProtocol command;
} ENetAcknowledgement;

typedef struct _ENetOutgoingCommand {
  ENetListNode outgoing_command_list;
  uint16_t reliable_sequence_number;
  uint16_t unreliable_sequence_number;
  uint32_t sent_time;
  uint32_t round_trip_timeout;
  uint32_t queue_time;
  uint32_t fragment_offset;
  uint16_t fragment_length;
  uint16_t send_attempts;
  ENetProtocol command;
  ENetPacket* packet;
} ENetOutgoingCommand;

typedef struct _ENetIncomingCommand {
  ENetListNode incoming_command_list;
  uint16_t reliable_sequence_number;
  uint16_t unreliable_sequence_number;
  ENetProtocol command;
  uint32_t fragment_count;
  uint32_t fragments_remaining;
  uint32_t* fragments;
  ENetPacket* packet;
} ENetIncomingCommand;

typedef struct _ENetChannel {
  uint16_t outgoing_reliable_sequence_number;
  uint16_t outgoing_unreliable_sequence_number;
  uint16_t used_reliable_windows;
  uint16_t reliable_windows[ENET_PEER_RELIABLE_WINDOWS];
  uint16_t incoming_reliable_sequence_number;
  uint16_t incoming_unreliable_sequence_number;
  ENetList incoming_reliable_commands;
  ENetList incoming_unreliable_commands;
} ENetChannel;

struct _ENetHost;

typedef struct _ENetPeer {
  ENetListNode dispatch_list;
  struct _ENetHost* host;
  uint16_t outgoing_peer_id;
  uint16_t incoming_peer_id;
  uint32_t connect_id;
  uint8_t outgoing_session_id;
  uint8_t incoming_session_id;
  ENetAddress address;       // remote endpoint; follows the sender of the latest datagram
  ENetAddress local_address; // local endpoint the peer's datagrams arrive at
  // Where the peer has settled (the endpoint it connected from, or one it stayed at long
  // enough), and the service time at which the address moved away from it (0: it is there).
  ENetAddress settled_address;
  uint32_t address_moved_time;
  void* data;                // for the application
  ENetPeerState state;
  ENetChannel* channels;
  size_t channel_count;
  uint32_t incoming_bandwidth;
  uint32_t outgoing_bandwidth;
  uint32_t incoming_bandwidth_throttle_epoch;
  uint32_t outgoing_bandwidth_throttle_epoch;
  uint32_t incoming_data_total;
  uint32_t outgoing_data_total;
  uint32_t last_send_time;
  uint32_t last_receive_time;
  uint32_t next_timeout;
  uint32_t earliest_timeout;
  uint32_t packet_loss_epoch;
  uint32_t packets_sent;
  uint32_t packets_lost;
  uint32_t packet_loss; // mean packet loss of reliable packets, as a ratio of
                        // ENET_PEER_PACKET_LOSS_SCALE
  uint32_t packet_loss_variance;
  uint32_t packet_throttle;
  uint32_t packet_throttle_limit;
  uint32_t packet_throttle_counter;
  uint32_t packet_throttle_epoch;
  uint32_t packet_throttle_acceleration;
  uint32_t packet_throttle_deceleration;
  uint32_t packet_throttle_interval;
  uint32_t ping_interval;
  uint32_t timeout_limit;
  uint32_t timeout_minimum;
  uint32_t timeout_maximum;
  uint32_t last_round_trip_time;
  uint32_t lowest_round_trip_time;
  uint32_t last_round_trip_time_variance;
  uint32_t highest_round_trip_time_variance;
  uint32_t round_trip_time; // mean round trip time (RTT) in milliseconds
  uint32_t round_trip_time_variance;
  uint32_t mtu;
  uint32_t window_size;
  uint32_t reliable_data_in_transit;
  uint16_t outgoing_reliable_sequence_number;
  ENetList acknowledgements;
  ENetList sent_reliable_commands;
  ENetList outgoing_send_reliable_commands;
  ENetList outgoing_commands;
  ENetList dispatched_commands;
  uint16_t flags;
  uint16_t reserved;
  uint16_t incoming_unsequenced_group;
  uint16_t outgoing_unsequenced_group;
  uint32_t unsequenced_window[ENET_PEER_UNSEQUENCED_WINDOW_SIZE / 32];
  uint32_t event_data;
  size_t total_waiting_data;
} ENetPeer;

typedef struct _ENetCompressor {
  void* context;
  size_t (*compress)(void* context, const ENetBuffer* in_buffers, size_t in_buffer_count,
                     size_t in_limit, uint8_t* out_data, size_t out_limit);
  size_t (*decompress)(void* context, const uint8_t* in_data, size_t in_limit, uint8_t* out_data,
                       size_t out_limit);
  void (*destroy)(void* context);
} ENetCompressor;

typedef uint32_t (*ENetChecksumCallback)(const ENetBuffer* buffers, size_t buffer_count);

typedef enum _ENetEventType {
  ENET_EVENT_TYPE_NONE = 0,
  ENET_EVENT_TYPE_CONNECT = 1,
  ENET_EVENT_TYPE_DISCONNECT = 2,
  ENET_EVENT_TYPE_RECEIVE = 3
} ENetEventType;

typedef struct _ENetEvent {
  ENetEventType type;
  ENetPeer* peer;
  uint8_t channel_id;
  uint32_t data;
  ENetPacket* packet; // receive events only; the application destroys it
} ENetEvent;

typedef int (*ENetInterceptCallback)(struct _ENetHost* host, ENetEvent* event);

inline constexpr size_t ENET_BUFFER_MAXIMUM = 1 + 2 * ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS;

typedef struct _ENetHost {
  ENetSocket socket;
  int bound_to_wildcard; // every send then names the peer's local address as its source
  ENetAddress address;
  uint32_t incoming_bandwidth;
  uint32_t outgoing_bandwidth;
  uint32_t bandwidth_throttle_epoch;
  uint32_t mtu;
  uint32_t random_seed;
  int recalculate_bandwidth_limits;
  ENetPeer* peers;
  size_t peer_count;
  size_t channel_limit;
  uint32_t service_time;
  ENetList dispatch_queue;
  uint32_t total_queued;
  size_t packet_size;
  uint16_t header_flags;
  ENetProtocol commands[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
  size_t command_count;
  ENetBuffer buffers[ENET_BUFFER_MAXIMUM];
  size_t buffer_count;
  ENetChecksumCallback checksum;
  ENetCompressor compressor;
  uint8_t packet_data[2][ENET_PROTOCOL_MAXIMUM_MTU];
  ENetAddress received_address;
  ENetAddress received_local_address;
  uint8_t* received_data;
  size_t received_data_length;
  uint32_t total_sent_data;
  uint32_t total_sent_packets;
  uint32_t total_received_data;
  uint32_t total_received_packets;
  ENetInterceptCallback intercept;
  size_t connected_peers;
  size_t bandwidth_limited_peers;
  size_t duplicate_peers;
  size_t maximum_packet_size;
  size_t maximum_waiting_data;
} ENetHost;

// ---------------------------------------------------------------------------------------------
// Set-up, memory, time

int enet_initialize(void);
int enet_initialize_with_callbacks(ENetVersion version, const ENetCallbacks* inits);
void enet_deinitialize(void);
ENetVersion enet_linked_version(void);
void* enet_malloc(size_t size);
void enet_free(void* memory);
uint32_t enet_time_get(void);
void enet_time_set(uint32_t new_time_base);
uint32_t enet_host_random_seed(void);

// Addresses
void enet_address_make_v4mapped(ENetAddress* address);
int enet_address_equal(const ENetAddress* address1, const ENetAddress* address2);
int enet_address_wildcard(const ENetAddress* address);
int enet_address_set_port(ENetAddress* address, uint16_t port);
int enet_address_set_address(ENetAddress* address, const struct sockaddr* addr, socklen_t length);
int enet_address_set_host(ENetAddress* address, const char* host_name);

// Sockets
ENetSocket enet_socket_create(int family, ENetSocketType type);
int enet_socket_bind(ENetSocket socket, const ENetAddress* address);
int enet_socket_get_address(ENetSocket socket, ENetAddress* address);
int enet_socket_listen(ENetSocket socket, int backlog);
ENetSocket enet_socket_accept(ENetSocket socket, ENetAddress* address);
int enet_socket_connect(ENetSocket socket, const ENetAddress* address);
int enet_socket_send(ENetSocket socket, const ENetAddress* peer_address,
                     const ENetAddress* local_address, const ENetBuffer* buffers,
                     size_t buffer_count);
int enet_socket_receive(ENetSocket socket, ENetAddress* peer_address, ENetAddress* local_address,
                        ENetBuffer* buffers, size_t buffer_count);
int enet_socket_wait(ENetSocket socket, uint32_t* condition, uint32_t timeout);
int enet_socket_set_option(ENetSocket socket, ENetSocketOption option, int value);
int enet_socket_get_option(ENetSocket socket, ENetSocketOption option, int* value);
int enet_socket_shutdown(ENetSocket socket, ENetSocketShutdown how);
void enet_socket_destroy(ENetSocket socket);
int enet_socketset_select(ENetSocket max_socket, ENetSocketSet* read_set, ENetSocketSet* write_set,
                          uint32_t timeout);

// Packets and checksum
ENetPacket* enet_packet_create(const void* data, size_t data_length, uint32_t flags);
void enet_packet_destroy(ENetPacket* packet);
int enet_packet_resize(ENetPacket* packet, size_t data_length);
uint32_t enet_crc32(const ENetBuffer* buffers, size_t buffer_count);

// Hosts
ENetHost* enet_host_create(int family, const ENetAddress* address, size_t peer_count,
                           size_t channel_limit, uint32_t incoming_bandwidth,
                           uint32_t outgoing_bandwidth);
void enet_host_destroy(ENetHost* host);
ENetPeer* enet_host_connect(ENetHost* host, const ENetAddress* address, size_t channel_count,
                            uint32_t data);
int enet_host_check_events(ENetHost* host, ENetEvent* event);
int enet_host_service(ENetHost* host, ENetEvent* event, uint32_t timeout);
void enet_host_flush(ENetHost* host);
void enet_host_compress(ENetHost* host, const ENetCompressor* compressor);
void enet_host_channel_limit(ENetHost* host, size_t channel_limit);
void enet_host_bandwidth_limit(ENetHost* host, uint32_t incoming_bandwidth,
                               uint32_t outgoing_bandwidth);
void enet_host_bandwidth_throttle(ENetHost* host);
uint32_t enet_host_random(ENetHost* host);

// Peers
int enet_peer_send(ENetPeer* peer, uint8_t channel_id, ENetPacket* packet);
ENetPacket* enet_peer_receive(ENetPeer* peer, uint8_t* channel_id);
void enet_peer_ping(ENetPeer* peer);
void enet_peer_ping_interval(ENetPeer* peer, uint32_t ping_interval);
void enet_peer_timeout(ENetPeer* peer, uint32_t timeout_limit, uint32_t timeout_minimum,
                       uint32_t timeout_maximum);
void enet_peer_reset(ENetPeer* peer);
void enet_peer_disconnect(ENetPeer* peer, uint32_t data);
void enet_peer_disconnect_now(ENetPeer* peer, uint32_t data);
void enet_peer_disconnect_later(ENetPeer* peer, uint32_t data);
void enet_peer_throttle_configure(ENetPeer* peer, uint32_t interval, uint32_t acceleration,
                                  uint32_t deceleration);
int enet_peer_throttle(ENetPeer* peer, uint32_t rtt);
void enet_peer_reset_queues(ENetPeer* peer);
int enet_peer_has_outgoing_commands(ENetPeer* peer);
void enet_peer_setup_outgoing_command(ENetPeer* peer, ENetOutgoingCommand* outgoing_command);
ENetOutgoingCommand* enet_peer_queue_outgoing_command(ENetPeer* peer, const ENetProtocol* command,
                                                      ENetPacket* packet, uint32_t offset,
                                                      uint16_t length);
ENetIncomingCommand* enet_peer_queue_incoming_command(ENetPeer* peer, const ENetProtocol* command,
                                                      const void* data, size_t data_length,
                                                      uint32_t flags, uint32_t fragment_count);
ENetAcknowledgement* enet_peer_queue_acknowledgement(ENetPeer* peer, const ENetProtocol* command,
                                                     uint16_t sent_time);
void enet_peer_dispatch_incoming_unreliable_commands(ENetPeer* peer, ENetChannel* channel,
                                                     ENetIncomingCommand* queued_command);
void enet_peer_dispatch_incoming_reliable_commands(ENetPeer* peer, ENetChannel* channel,
                                                   ENetIncomingCommand* queued_command);
void enet_peer_on_connect(ENetPeer* peer);
void enet_peer_on_disconnect(ENetPeer* peer);

} // extern "C"

// Wrap-aware comparisons of transport times.
inline bool enet_time_less(uint32_t a, uint32_t b) {
  return a - b >= ENET_TIME_OVERFLOW;
}
inline bool enet_time_greater(uint32_t a, uint32_t b) {
  return b - a >= ENET_TIME_OVERFLOW;
}
inline bool enet_time_less_equal(uint32_t a, uint32_t b) {
  return !enet_time_greater(a, b);
}
inline bool enet_time_greater_equal(uint32_t a, uint32_t b) {
  return !enet_time_less(a, b);
}
inline uint32_t enet_time_difference(uint32_t a, uint32_t b) {
  return a - b >= ENET_TIME_OVERFLOW ? b - a : a - b;
}
