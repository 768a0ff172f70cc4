// The small shared pieces: the blocking queue, the byte buffer, the version parser, the
// transport waits and the port-flag vocabulary.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "byte_buffer.h"
#include "connection_state.h"
#include "enet/enet.h"
#include "helpers.h"
#include "lbq.h"
#include "log_capture.h"
#include "protocol/qb_protocol.h"

namespace {

using namespace std::chrono;

struct item_t {
  LINKED_BLOCKING_QUEUE_ENTRY entry;
  int value;
};

} // namespace

TEST(lbq, bounded_offers_peek_and_poll) {
  LINKED_BLOCKING_QUEUE q;
  ASSERT_EQ(LbqInitializeLinkedBlockingQueue(&q, 1), 0);
  item_t a{{}, 1};
  item_t b{{}, 2};
  void* data = nullptr;
  EXPECT_EQ(LbqPollQueueElement(&q, &data), LBQ_EMPTY);
  EXPECT_EQ(LbqOfferQueueItem(&q, &a, &a.entry), LBQ_OK);
  EXPECT_EQ(LbqOfferQueueItem(&q, &b, &b.entry), LBQ_FULL);
  EXPECT_EQ(LbqGetItemCount(&q), 1);
  EXPECT_EQ(LbqPeekQueueElement(&q, &data), LBQ_OK);
  EXPECT_EQ(data, &a);
  EXPECT_EQ(LbqGetItemCount(&q), 1);
  EXPECT_EQ(LbqPollQueueElement(&q, &data), LBQ_OK);
  EXPECT_EQ(data, &a);
  EXPECT_EQ(LbqGetItemCount(&q), 0);
  EXPECT_EQ(LbqDestroyLinkedBlockingQueue(&q), nullptr);
}

TEST(lbq, drain_hands_out_what_is_queued_then_stops) {
  LINKED_BLOCKING_QUEUE q;
  LbqInitializeLinkedBlockingQueue(&q, 10);
  item_t items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  LbqOfferQueueItem(&q, &items[0], &items[0].entry);
  LbqOfferQueueItem(&q, &items[1], &items[1].entry);
  LbqSignalQueueDrain(&q);
  EXPECT_EQ(LbqOfferQueueItem(&q, &items[2], &items[2].entry), LBQ_STOPPED);
  void* data = nullptr;
  EXPECT_EQ(LbqWaitForQueueElement(&q, &data), LBQ_OK);
  EXPECT_EQ(static_cast<item_t*>(data)->value, 1);
  EXPECT_EQ(LbqWaitForQueueElement(&q, &data), LBQ_OK);
  EXPECT_EQ(static_cast<item_t*>(data)->value, 2);
  EXPECT_EQ(LbqWaitForQueueElement(&q, &data), LBQ_STOPPED);
  EXPECT_EQ(LbqPeekQueueElement(&q, &data), LBQ_STOPPED);
  LbqDestroyLinkedBlockingQueue(&q);
}

TEST(lbq, shutdown_stops_takers_even_with_items_and_flush_returns_them) {
  LINKED_BLOCKING_QUEUE q;
  LbqInitializeLinkedBlockingQueue(&q, 10);
  item_t items[2] = {{{}, 1}, {{}, 2}};
  LbqOfferQueueItem(&q, &items[0], &items[0].entry);
  LbqOfferQueueItem(&q, &items[1], &items[1].entry);
  LbqSignalQueueShutdown(&q);
  void* data = nullptr;
  EXPECT_EQ(LbqWaitForQueueElement(&q, &data), LBQ_STOPPED);
  EXPECT_EQ(LbqPollQueueElement(&q, &data), LBQ_STOPPED);
  PLINKED_BLOCKING_QUEUE_ENTRY head = LbqFlushQueueItems(&q);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(static_cast<item_t*>(head->data)->value, 1);
  ASSERT_NE(head->flink, nullptr);
  EXPECT_EQ(static_cast<item_t*>(head->flink->data)->value, 2);
  EXPECT_EQ(head->flink->flink, nullptr);
  EXPECT_EQ(LbqGetItemCount(&q), 0);
  LbqDestroyLinkedBlockingQueue(&q);
}

TEST(lbq, user_wake_releases_one_blocked_wait_once) {
  LINKED_BLOCKING_QUEUE q;
  LbqInitializeLinkedBlockingQueue(&q, 10);
  int first = -1;
  std::thread taker([&] {
    void* data = nullptr;
    first = LbqWaitForQueueElement(&q, &data);
  });
  std::this_thread::sleep_for(50ms);
  LbqSignalQueueUserWake(&q);
  taker.join();
  EXPECT_EQ(first, LBQ_WOKEN);

  // The wake was consumed: the next wait blocks until an item arrives.
  item_t item{{}, 7};
  int second = -1;
  void* got = nullptr;
  std::thread again([&] { second = LbqWaitForQueueElement(&q, &got); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(second, -1);
  LbqOfferQueueItem(&q, &item, &item.entry);
  again.join();
  EXPECT_EQ(second, LBQ_OK);
  EXPECT_EQ(got, &item);
  LbqDestroyLinkedBlockingQueue(&q);
}

TEST(byte_buffer, reads_in_either_order_and_fails_without_moving) {
  char data[] = {0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  BYTE_BUFFER bb;
  BbInitializeWrappedBuffer(&bb, data, 0, 2, BYTE_ORDER_BIG);
  uint16_t s = 0;
  EXPECT_TRUE(BbGet16(&bb, &s));
  EXPECT_EQ(s, 0x1234);
  BbInitializeWrappedBuffer(&bb, data, 0, 2, BYTE_ORDER_LITTLE);
  EXPECT_TRUE(BbGet16(&bb, &s));
  EXPECT_EQ(s, 0x3412);

  BbInitializeWrappedBuffer(&bb, data, 4, 8, BYTE_ORDER_LITTLE);
  uint64_t l = 0;
  EXPECT_TRUE(BbGet64(&bb, &l));
  EXPECT_EQ(l, 0x0807060504030201ull);
  BbRewindBuffer(&bb);
  EXPECT_TRUE(BbAdvanceBuffer(&bb, 7));
  s = 0xFFFF;
  EXPECT_FALSE(BbGet16(&bb, &s)); // at length - 1
  EXPECT_EQ(s, 0);
  EXPECT_EQ(bb.position, 7u);
  uint32_t u = 0xFFFFFFFF;
  EXPECT_FALSE(BbGet32(&bb, &u));
  EXPECT_EQ(u, 0u);
  uint8_t bytes[4] = {9, 9, 9, 9};
  EXPECT_FALSE(BbGetBytes(&bb, bytes, 4));
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
  EXPECT_TRUE(BbAdvanceBuffer(&bb, 1)); // exactly the rest
  EXPECT_EQ(bb.position, 8u);
  EXPECT_FALSE(BbAdvanceBuffer(&bb, 1));
  EXPECT_EQ(bb.position, 8u);
}

TEST(byte_buffer, writes_in_either_order_and_a_failed_put_changes_nothing) {
  char data[8] = {};
  BYTE_BUFFER bb;
  BbInitializeWrappedBuffer(&bb, data, 0, sizeof data, BYTE_ORDER_BIG);
  EXPECT_TRUE(BbPut32(&bb, 0x80030023));
  EXPECT_EQ(std::memcmp(data, "\x80\x03\x00\x23", 4), 0);
  BbInitializeWrappedBuffer(&bb, data, 4, 4, BYTE_ORDER_LITTLE);
  EXPECT_TRUE(BbPut16(&bb, 0x0109));
  EXPECT_TRUE(BbPut8(&bb, 0xAA));
  EXPECT_FALSE(BbPut16(&bb, 0xBBBB));
  EXPECT_EQ(bb.position, 3u);
  EXPECT_EQ(std::memcmp(data + 4, "\x09\x01\xAA\x00", 4), 0);
  const uint8_t more[2] = {1, 2};
  EXPECT_FALSE(BbPutBytes(&bb, more, 2));
  EXPECT_TRUE(BbPutBytes(&bb, more, 1));
  EXPECT_FALSE(BbPut64(&bb, 1));
}

TEST(version_quad, table) {
  struct case_t {
    const char* text;
    int quad[4];
  };
  const case_t cases[] = {
      {"7.1.431.-1", {7, 1, 431, -1}}, {"7.1", {7, 1, 0, 0}},
      {"7.1.403.0", {7, 1, 403, 0}},   {"3.2.1.9", {3, 2, 1, 9}},
      {"", {0, 0, 0, 0}},              {"12.0.5.-3", {12, 0, 5, -3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int quad[4] = {9, 9, 9, 9};
    EXPECT_EQ(extractVersionQuadFromString(c.text, quad), 0);
    EXPECT_EQ(std::vector<int>(quad, quad + 4), std::vector<int>(c.quad, c.quad + 4));
  }
}

TEST(enet_waits, service_slices_until_the_time_out_and_stops_on_interrupt) {
  ASSERT_EQ(enet_initialize(), 0);
  test_log::install();
  ENetHost* host = enet_host_create(AF_INET, nullptr, 1, 1, 0, 0);
  ASSERT_NE(host, nullptr);
  ConnectionInterrupted = false;
  ENetEvent event;
  auto start = steady_clock::now();
  EXPECT_EQ(serviceEnetHost(host, &event, 250), 0);
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 240);

  ConnectionInterrupted = true;
  EXPECT_EQ(serviceEnetHost(host, &event, 5000), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(test_log::contains("ENet wait interrupted\n"));
  ConnectionInterrupted = false;
  enet_host_destroy(host);
}

TEST(enet_waits, graceful_disconnect_is_acknowledged_or_times_out) {
  ASSERT_EQ(enet_initialize(), 0);
  test_log::install();
  ENetAddress any;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  enet_address_set_address(&any, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  ENetHost* server = enet_host_create(AF_INET, &any, 1, 1, 0, 0);
  ENetHost* client = enet_host_create(AF_INET, nullptr, 1, 1, 0, 0);
  ENetAddress target = server->address;
  ENetPeer* peer = enet_host_connect(client, &target, 1, 0);
  ENetEvent event;
  // Both ends connected: the server has its connect event too.
  bool clientConnected = false;
  bool serverConnected = false;
  for (int i = 0; i < 400 && !(clientConnected && serverConnected); ++i) {
    if (enet_host_service(server, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
      serverConnected = true;
    }
    if (enet_host_service(client, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
      clientConnected = true;
    }
  }
  ASSERT_TRUE(clientConnected && serverConnected);

  // The server answers from its own thread while the client lingers.
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    ENetEvent e;
    while (!stop) {
      enet_host_service(server, &e, 5);
    }
  });
  EXPECT_EQ(gracefullyDisconnectEnetPeer(client, peer, 2000), 0);
  EXPECT_TRUE(test_log::contains("ENet peer acknowledged disconnection\n"));
  stop = true;
  serving.join();

  // Already disconnected: dropped at once.
  EXPECT_EQ(gracefullyDisconnectEnetPeer(client, peer, 2000), 0);
  EXPECT_TRUE(test_log::contains("ENet peer is already disconnected\n"));
  enet_host_destroy(client);
  enet_host_destroy(server);
}

TEST(port_flags, stages_codes_and_texts) {
  EXPECT_EQ(QbGetPortFlagsFromStage(STAGE_RTSP_HANDSHAKE), 0xC04u);
  EXPECT_EQ(QbGetPortFlagsFromStage(STAGE_CONTROL_STREAM_START), 0x200u);
  EXPECT_EQ(QbGetPortFlagsFromStage(STAGE_NAME_RESOLUTION), 0u);
  EXPECT_EQ(QbGetPortFlagsFromTerminationErrorCode(ML_ERROR_NO_VIDEO_TRAFFIC), 0x500u);
  EXPECT_EQ(QbGetPortFlagsFromTerminationErrorCode(-1), 0u);

  struct case_t {
    int index;
    int protocol;
    unsigned short port;
  };
  for (auto c : {case_t{0, 6, 47984}, case_t{1, 6, 47989}, case_t{2, 6, 48010}, case_t{3, 6, 0},
                 case_t{8, 17, 47998}, case_t{9, 17, 47999}, case_t{10, 17, 48000},
                 case_t{11, 17, 48010}, case_t{12, 17, 0}, case_t{31, 17, 0}}) {
    EXPECT_EQ(QbGetProtocolFromPortFlagIndex(c.index), c.protocol) << c.index;
    EXPECT_EQ(QbGetPortFromPortFlagIndex(c.index), c.port) << c.index;
  }

  char text[128];
  QbStringifyPortFlags(0xC04, ", ", text, sizeof text);
  EXPECT_STREQ(text, "TCP 48010, UDP 48000, UDP 48010");
  QbStringifyPortFlags(0x0003, nullptr, text, sizeof text);
  EXPECT_STREQ(text, "TCP 47984TCP 47989");
  QbStringifyPortFlags(0, ", ", text, sizeof text);
  EXPECT_STREQ(text, "");
  // A full buffer stops the text at the last entry that fit.
  char small[12];
  QbStringifyPortFlags(0xC04, ", ", small, sizeof small);
  EXPECT_STREQ(small, "TCP 48010");
}

TEST(port_flags, flags_outside_the_testable_set_need_no_test) {
  EXPECT_EQ(QbTestClientConnectivity("127.0.0.1", 1, 0x1000), 0);
  EXPECT_EQ(QbTestClientConnectivity("127.0.0.1", 1, 0), 0);
}
