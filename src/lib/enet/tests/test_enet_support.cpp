// Addresses, sockets, packets, lists, checksum and set-up of the transport.

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace enet_test;

TEST(enet_support, crc32_is_the_standard_check_value_in_network_order) {
  char first[] = "12345";
  char second[] = "6789";
  ENetBuffer buffers[] = {{first, 5}, {second, 4}};
  EXPECT_EQ(ntohl(enet_crc32(buffers, 2)), 0xCBF43926u);
  EXPECT_EQ(ntohl(enet_crc32(buffers, 0)), 0u);
}

TEST(enet_support, address_equality) {
  auto v6_with = [](uint32_t flow, uint32_t scope) {
    ENetAddress a = make_address("fe80::1", 9);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.address);
    v6->sin6_flowinfo = flow;
    v6->sin6_scope_id = scope;
    return a;
  };
  ENetAddress mapped = make_address("127.0.0.1", 7);
  enet_address_make_v4mapped(&mapped);
  struct case_t {
    const char* name;
    ENetAddress a, b;
    int equal;
  } cases[] = {
      {"same IPv4", make_address("10.0.0.1", 5), make_address("10.0.0.1", 5), 1},
      {"IPv4 other port", make_address("10.0.0.1", 5), make_address("10.0.0.1", 6), 0},
      {"IPv4 other address", make_address("10.0.0.1", 5), make_address("10.0.0.2", 5), 0},
      {"IPv6 flow and scope ignored", v6_with(1, 2), v6_with(3, 4), 1},
      {"IPv6 other port", make_address("::1", 5), make_address("::1", 6), 0},
      {"IPv4 never equals IPv6", make_address("127.0.0.1", 7), mapped, 0},
      {"v4-mapped equals itself", mapped, make_address("::ffff:127.0.0.1", 7), 1},
      {"unset family", ENetAddress{}, ENetAddress{}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enet_address_equal(&c.a, &c.b), c.equal) << c.name;
  }
}

TEST(enet_support, address_wildcard_port_and_set_address) {
  ENetAddress any4 = make_address("0.0.0.0", 1), any6 = make_address("::", 1);
  ENetAddress one = make_address("127.0.0.1", 1), unset{};
  EXPECT_EQ(enet_address_wildcard(&any4), 1);
  EXPECT_EQ(enet_address_wildcard(&any6), 1);
  EXPECT_EQ(enet_address_wildcard(&one), 0);
  EXPECT_EQ(enet_address_wildcard(&unset), 0);

  EXPECT_EQ(enet_address_set_port(&one, 4242), 0);
  EXPECT_EQ(port_of(one), 4242);
  EXPECT_EQ(enet_address_set_port(&unset, 4242), -1);

  ENetAddress kept = make_address("10.1.2.3", 80);
  ENetAddress before = kept;
  sockaddr_storage big{};
  EXPECT_EQ(enet_address_set_address(&kept, reinterpret_cast<sockaddr*>(&big), 129), -1);
  EXPECT_EQ(std::memcmp(&kept, &before, sizeof(kept)), 0);

  ENetAddress resolved{};
  ASSERT_EQ(enet_address_set_host(&resolved, "127.0.0.1"), 0);
  EXPECT_EQ(resolved.address.ss_family, AF_INET);
  EXPECT_EQ(resolved.address_length, sizeof(sockaddr_in));
  EXPECT_EQ(port_of(resolved), 0);
  ENetAddress untouched = kept;
  EXPECT_EQ(enet_address_set_host(&untouched, "no such host.invalid"), -1);
  EXPECT_EQ(std::memcmp(&untouched, &kept, sizeof(kept)), 0);
}

TEST(enet_support, dual_stack_socket_reports_v4_sender_as_mapped_and_local_address) {
  ENetSocket socket = enet_socket_create(AF_INET6, ENET_SOCKET_TYPE_DATAGRAM);
  ASSERT_GE(socket, 0);
  ENetAddress any = make_address("::", 0);
  if (enet_socket_bind(socket, &any) != 0) {
    enet_socket_destroy(socket);
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  ENetAddress bound{};
  ASSERT_EQ(enet_socket_get_address(socket, &bound), 0);

  raw_socket_t sender;
  sender.send_to(port_of(bound), {1, 2, 3});
  uint8_t data[16];
  ENetBuffer buffer{data, sizeof(data)};
  ENetAddress from{}, local{};
  uint32_t condition = ENET_SOCKET_WAIT_RECEIVE;
  ASSERT_EQ(enet_socket_wait(socket, &condition, 2000), 0);
  ASSERT_EQ(enet_socket_receive(socket, &from, &local, &buffer, 1), 3);
  ENetAddress expected = make_address("127.0.0.1", sender.port());
  enet_address_make_v4mapped(&expected);
  EXPECT_EQ(enet_address_equal(&from, &expected), 1);
  EXPECT_EQ(local.address.ss_family, AF_INET6);
  auto* local6 = reinterpret_cast<sockaddr_in6*>(&local.address);
  EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&local6->sin6_addr));

  // The reply names that local address as its source and reaches the sender.
  ENetBuffer reply{data, 2};
  EXPECT_EQ(enet_socket_send(socket, &from, &local, &reply, 1), 2);
  auto answer = sender.receive(2000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 2u);
  enet_socket_destroy(socket);
}

// What the network or a firewall refuses counts as nothing sent, so the transport retransmits
// and its own time-out decides; only a call that can never work is a failure.
TEST(enet_support, refused_send_counts_as_nothing_sent_and_a_bad_socket_fails) {
  ENetSocket socket = enet_socket_create(AF_INET, ENET_SOCKET_TYPE_DATAGRAM);
  ASSERT_GE(socket, 0);
  ENetAddress address = make_address("127.0.0.1", 0);
  ASSERT_EQ(enet_socket_bind(socket, &address), 0);
  raw_socket_t receiver;
  ENetAddress to = make_address("127.0.0.1", receiver.port());
  // Larger than any datagram: the kernel refuses it (EMSGSIZE) before anything leaves.
  bytes_t huge(70'000, 1);
  ENetBuffer big{huge.data(), huge.size()};
  EXPECT_EQ(enet_socket_send(socket, &to, nullptr, &big, 1), 0);
  EXPECT_FALSE(receiver.receive(200));
  enet_socket_destroy(socket);
  uint8_t byte = 0;
  ENetBuffer one{&byte, 1};
  EXPECT_EQ(enet_socket_send(ENET_SOCKET_NULL, &to, nullptr, &one, 1), -1);
}

TEST(enet_support, truncated_datagram_is_skipped_and_wait_times_out) {
  ENetSocket socket = enet_socket_create(AF_INET, ENET_SOCKET_TYPE_DATAGRAM);
  ENetAddress address = make_address("127.0.0.1", 0);
  ASSERT_EQ(enet_socket_bind(socket, &address), 0);
  ASSERT_EQ(enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1), 0);
  ENetAddress bound{};
  enet_socket_get_address(socket, &bound);

  uint32_t condition = ENET_SOCKET_WAIT_RECEIVE;
  EXPECT_EQ(enet_socket_wait(socket, &condition, 0), 0);
  EXPECT_EQ(condition, static_cast<uint32_t>(ENET_SOCKET_WAIT_NONE));

  raw_socket_t sender;
  sender.send_to(port_of(bound), bytes_t(100, 7));
  sender.send_to(port_of(bound), bytes_t(4, 8));
  uint8_t data[16];
  ENetBuffer buffer{data, sizeof(data)};
  condition = ENET_SOCKET_WAIT_RECEIVE;
  ASSERT_EQ(enet_socket_wait(socket, &condition, 2000), 0);
  EXPECT_EQ(condition, static_cast<uint32_t>(ENET_SOCKET_WAIT_RECEIVE));
  EXPECT_EQ(enet_socket_receive(socket, nullptr, nullptr, &buffer, 1), -2);
  condition = ENET_SOCKET_WAIT_RECEIVE;
  ASSERT_EQ(enet_socket_wait(socket, &condition, 2000), 0);
  EXPECT_EQ(enet_socket_receive(socket, nullptr, nullptr, &buffer, 1), 4);
  EXPECT_EQ(data[0], 8);
  EXPECT_EQ(enet_socket_receive(socket, nullptr, nullptr, &buffer, 1), 0);
  enet_socket_destroy(socket);
}

TEST(enet_support, socket_options) {
  ENetSocket socket = enet_socket_create(AF_INET6, ENET_SOCKET_TYPE_DATAGRAM);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(enet_socket_set_option(socket, ENET_SOCKOPT_BROADCAST, 1), -1);
  EXPECT_EQ(enet_socket_set_option(socket, ENET_SOCKOPT_ERROR, 1), -1);
  EXPECT_EQ(enet_socket_set_option(socket, ENET_SOCKOPT_QOS, 1), 0);
  int traffic_class = -1;
  socklen_t length = sizeof(traffic_class);
  getsockopt(socket, IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, &length);
  EXPECT_EQ(traffic_class, 0xB9);
  EXPECT_EQ(enet_socket_set_option(socket, ENET_SOCKOPT_QOS, 0), 0);
  getsockopt(socket, IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, &length);
  EXPECT_EQ(traffic_class, 0);
  int value = -1;
  EXPECT_EQ(enet_socket_get_option(socket, ENET_SOCKOPT_ERROR, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(enet_socket_get_option(socket, ENET_SOCKOPT_RCVBUF, &value), -1);
  EXPECT_EQ(enet_socket_set_option(socket, static_cast<ENetSocketOption>(99), 1), -1);
  enet_socket_destroy(socket);
}

TEST(enet_support, packets) {
  const uint8_t source[4] = {1, 2, 3, 4};
  ENetPacket* copy = enet_packet_create(source, 4, ENET_PACKET_FLAG_RELIABLE);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, source);
  EXPECT_EQ(copy->reference_count, 0u);
  uint8_t* block = copy->data;
  EXPECT_EQ(enet_packet_resize(copy, 2), 0);
  EXPECT_EQ(copy->data, block); // shrinking keeps the block
  EXPECT_EQ(enet_packet_resize(copy, 100), 0);
  EXPECT_EQ(copy->data_length, 100u);
  EXPECT_EQ(copy->data[1], 2);
  enet_packet_destroy(copy);

  uint8_t owned[8] = {};
  ENetPacket* borrowed = enet_packet_create(owned, sizeof(owned), ENET_PACKET_FLAG_NO_ALLOCATE);
  EXPECT_EQ(borrowed->data, owned);
  EXPECT_EQ(enet_packet_resize(borrowed, 4), 0);
  EXPECT_EQ(borrowed->data, owned);
  static int freed = 0;
  borrowed->free_callback = [](ENetPacket*) { ++freed; };
  enet_packet_destroy(borrowed);
  EXPECT_EQ(freed, 1);

  ENetPacket* empty = enet_packet_create(nullptr, 0, 0);
  EXPECT_EQ(empty->data, nullptr);
  enet_packet_destroy(empty);
  enet_packet_destroy(nullptr);
}

TEST(enet_support, lists) {
  struct item_t {
    ENetListNode node;
    int value;
  } items[4] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}};
  ENetList list;
  enet_list_clear(&list);
  EXPECT_TRUE(enet_list_empty(&list));
  for (auto& item : items) {
    enet_list_insert(enet_list_end(&list), &item);
  }
  EXPECT_EQ(enet_list_size(&list), 4u);
  ENetList other;
  enet_list_clear(&other);
  enet_list_move(enet_list_end(&other), &items[1], &items[2]);
  EXPECT_EQ(enet_list_size(&list), 2u);
  EXPECT_EQ(enet_list_size(&other), 2u);
  EXPECT_EQ(reinterpret_cast<item_t*>(enet_list_front(&other))->value, 1);
  EXPECT_EQ(reinterpret_cast<item_t*>(enet_list_back(&list))->value, 3);
  enet_list_remove(&items[0].node);
  EXPECT_EQ(reinterpret_cast<item_t*>(enet_list_front(&list))->value, 3);
}

TEST(enet_support, initialize_with_callbacks) {
  EXPECT_EQ(enet_linked_version(), 0x10311u);
  ENetCallbacks none{};
  EXPECT_EQ(enet_initialize_with_callbacks(ENET_VERSION_CREATE(1, 2, 9), &none), -1);
  ENetCallbacks half{std::malloc, nullptr, nullptr};
  EXPECT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &half), -1);
  ENetCallbacks both{std::malloc, std::free, nullptr};
  EXPECT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &both), 0);
  EXPECT_EQ(enet_initialize(), 0);
}

TEST(enet_support, host_creation_limits_and_random) {
  ENetAddress address = make_address("127.0.0.1", 0);
  EXPECT_EQ(enet_host_create(AF_INET, &address, 4096, 0, 0, 0), nullptr);
  host_ptr host(enet_host_create(AF_INET, &address, 3, 0, 0, 0));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->channel_limit, 255u);
  EXPECT_EQ(host->mtu, 900u);
  EXPECT_NE(port_of(host->address), 0);
  EXPECT_EQ(host->bound_to_wildcard, 0);
  for (size_t i = 0; i < host->peer_count; ++i) {
    EXPECT_EQ(host->peers[i].incoming_peer_id, i);
    EXPECT_EQ(host->peers[i].outgoing_session_id, 0xFF);
    EXPECT_EQ(host->peers[i].state, ENET_PEER_STATE_DISCONNECTED);
  }
  // The port is taken now.
  ENetAddress taken = host->address;
  EXPECT_EQ(enet_host_create(AF_INET, &taken, 1, 0, 0, 0), nullptr);

  host->random_seed = 0;
  // Mulberry32 from seed 0.
  EXPECT_EQ(enet_host_random(host.get()), 0x4434B462u);
  enet_host_channel_limit(host.get(), 300);
  EXPECT_EQ(host->channel_limit, 255u);
  enet_host_destroy(nullptr);
}

} // namespace
