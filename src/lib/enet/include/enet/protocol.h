#pragma once
// Wire format of the reliable-UDP transport: the datagram header, the command header and the
// twelve commands. Every multi-byte field is big-endian on the wire, except the connect ID,
// which is an opaque 4-byte value that each side stores and echoes unchanged. The structs are
// packed images of the wire bytes; never bind a reference or pointer to one of their fields.

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr uint32_t ENET_PROTOCOL_MINIMUM_MTU = 576;
inline constexpr uint32_t ENET_PROTOCOL_MAXIMUM_MTU = 4096;
inline constexpr uint32_t ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS = 32;
inline constexpr uint32_t ENET_PROTOCOL_MINIMUM_WINDOW_SIZE = 4096;
inline constexpr uint32_t ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE = 65536;
inline constexpr uint32_t ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT = 1;
inline constexpr uint32_t ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT = 255;
inline constexpr uint32_t ENET_PROTOCOL_MAXIMUM_PEER_ID = 0xFFF;
inline constexpr uint32_t ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT = 1024 * 1024;

// Command numbers (bits 0-3 of the command byte).
typedef uint8_t ENetProtocolCommand;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_NONE = 0;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_ACKNOWLEDGE = 1;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_CONNECT = 2;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_VERIFY_CONNECT = 3;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_DISCONNECT = 4;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_PING = 5;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_SEND_RELIABLE = 6;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE = 7;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_SEND_FRAGMENT = 8;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED = 9;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT = 10;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE = 11;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT = 12;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_COUNT = 13;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_MASK = 0x0F;

// Flags of the command byte.
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE = 1 << 7;
inline constexpr uint8_t ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED = 1 << 6;

// Flags and session id of the datagram header's peer field.
inline constexpr uint16_t ENET_PROTOCOL_HEADER_FLAG_COMPRESSED = 1 << 14;
inline constexpr uint16_t ENET_PROTOCOL_HEADER_FLAG_SENT_TIME = 1 << 15;
inline constexpr uint16_t ENET_PROTOCOL_HEADER_FLAG_MASK =
    ENET_PROTOCOL_HEADER_FLAG_COMPRESSED | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;
inline constexpr uint16_t ENET_PROTOCOL_HEADER_SESSION_MASK = 3 << 12;
inline constexpr uint16_t ENET_PROTOCOL_HEADER_SESSION_SHIFT = 12;

#define ENET_PACKED __attribute__((packed))

typedef struct ENET_PACKED _ENetProtocolHeader {
  uint16_t peer_id;
  uint16_t sent_time;
} ENetProtocolHeader;

typedef struct ENET_PACKED _ENetProtocolCommandHeader {
  uint8_t command;
  uint8_t channel_id;
  uint16_t reliable_sequence_number;
} ENetProtocolCommandHeader;

typedef struct ENET_PACKED _ENetProtocolAcknowledge {
  ENetProtocolCommandHeader header;
  uint16_t received_reliable_sequence_number;
  uint16_t received_sent_time;
} ENetProtocolAcknowledge;

typedef struct ENET_PACKED _ENetProtocolConnect {
  ENetProtocolCommandHeader header;
  uint16_t outgoing_peer_id;
  uint8_t incoming_session_id;
  uint8_t outgoing_session_id;
  uint32_t mtu;
  uint32_t window_size;
  uint32_t channel_count;
  uint32_t incoming_bandwidth;
  uint32_t outgoing_bandwidth;
  uint32_t packet_throttle_interval;
  uint32_t packet_throttle_acceleration;
  uint32_t packet_throttle_deceleration;
  uint32_t connect_id;
  uint32_t data;
} ENetProtocolConnect;

typedef struct ENET_PACKED _ENetProtocolVerifyConnect {
  ENetProtocolCommandHeader header;
  uint16_t outgoing_peer_id;
  uint8_t incoming_session_id;
  uint8_t outgoing_session_id;
  uint32_t mtu;
  uint32_t window_size;
  uint32_t channel_count;
  uint32_t incoming_bandwidth;
  uint32_t outgoing_bandwidth;
  uint32_t packet_throttle_interval;
  uint32_t packet_throttle_acceleration;
  uint32_t packet_throttle_deceleration;
  uint32_t connect_id;
} ENetProtocolVerifyConnect;

typedef struct ENET_PACKED _ENetProtocolBandwidthLimit {
  ENetProtocolCommandHeader header;
  uint32_t incoming_bandwidth;
  uint32_t outgoing_bandwidth;
} ENetProtocolBandwidthLimit;

typedef struct ENET_PACKED _ENetProtocolThrottleConfigure {
  ENetProtocolCommandHeader header;
  uint32_t packet_throttle_interval;
  uint32_t packet_throttle_acceleration;
  uint32_t packet_throttle_deceleration;
} ENetProtocolThrottleConfigure;

typedef struct ENET_PACKED _ENetProtocolDisconnect {
  ENetProtocolCommandHeader header;
  uint32_t data;
} ENetProtocolDisconnect;

typedef struct ENET_PACKED _ENetProtocolPing {
  ENetProtocolCommandHeader header;
} ENetProtocolPing;

typedef struct ENET_PACKED _ENetProtocolSendReliable {
  ENetProtocolCommandHeader header;
  uint16_t data_length;
} ENetProtocolSendReliable;

typedef struct ENET_PACKED _ENetProtocolSendUnreliable {
  ENetProtocolCommandHeader header;
  uint16_t unreliable_sequence_number;
  uint16_t data_length;
} ENetProtocolSendUnreliable;

typedef struct ENET_PACKED _ENetProtocolSendUnsequenced {
  ENetProtocolCommandHeader header;
  uint16_t unsequenced_group;
  uint16_t data_length;
} ENetProtocolSendUnsequenced;

typedef struct ENET_PACKED _ENetProtocolSendFragment {
  ENetProtocolCommandHeader header;
  uint16_t start_sequence_number;
  uint16_t data_length;
  uint32_t fragment_count;
  uint32_t fragment_number;
  uint32_t total_length;
  uint32_t fragment_offset;
} ENetProtocolSendFragment;

typedef union ENET_PACKED _ENetProtocol {
  ENetProtocolCommandHeader header;
  ENetProtocolAcknowledge acknowledge;
  ENetProtocolConnect connect;
  ENetProtocolVerifyConnect verify_connect;
  ENetProtocolDisconnect disconnect;
  ENetProtocolPing ping;
  ENetProtocolSendReliable send_reliable;
  ENetProtocolSendUnreliable send_unreliable;
  ENetProtocolSendUnsequenced send_unsequenced;
  ENetProtocolSendFragment send_fragment;
  ENetProtocolBandwidthLimit bandwidth_limit;
  ENetProtocolThrottleConfigure throttle_configure;
} ENetProtocol;

// Size in bytes of a command (header included), indexed by the command byte; 0 for numbers
// that name no command.
size_t enet_protocol_command_size(uint8_t command_number);

} // extern "C"

static_assert(sizeof(ENetProtocolHeader) == 4);
static_assert(sizeof(ENetProtocolCommandHeader) == 4);
static_assert(sizeof(ENetProtocolAcknowledge) == 8);
static_assert(sizeof(ENetProtocolConnect) == 48);
static_assert(sizeof(ENetProtocolVerifyConnect) == 44);
static_assert(sizeof(ENetProtocolDisconnect) == 8);
static_assert(sizeof(ENetProtocolPing) == 4);
static_assert(sizeof(ENetProtocolSendReliable) == 6);
static_assert(sizeof(ENetProtocolSendUnreliable) == 8);
static_assert(sizeof(ENetProtocolSendFragment) == 24);
static_assert(sizeof(ENetProtocolSendUnsequenced) == 8);
static_assert(sizeof(ENetProtocolBandwidthLimit) == 12);
static_assert(sizeof(ENetProtocolThrottleConfigure) == 16);
static_assert(sizeof(ENetProtocol) == 48);
