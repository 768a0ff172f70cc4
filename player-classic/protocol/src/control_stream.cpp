// The control stream's stages: message tables by host version, initialisation, the connect of
// stage 8 with its threads, and the teardown.

#include "control_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection_state.h"
#include "control_internal.h"
#include "helpers.h"
#include "log.h"
#include "tf_internal.h"

control_state_t ctl;

namespace {

constexpr uint16_t none = CONTROL_TYPE_NONE;
constexpr int invalidation_queue_bound = 20;
constexpr int fec_status_queue_bound = 8;
constexpr int async_callback_queue_bound = 30;
constexpr unsigned short tcp_control_port = 47995;
constexpr int control_connect_timeout_s = 10;
constexpr uint32_t enet_connect_timeout_ms = 10000;
constexpr uint32_t disconnect_linger_ms = 2000;

const control_table_t gen3_table = {
    {0x1407, 0x1410, 0x1404, 0x140C, 0x1417, none, none, none, none, none, none, none, none},
    {2, 16, 24, 32, 64},
    {0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0}};
const control_table_t gen4_table = {
    {0x0606, 0x0609, 0x0604, 0x060A, 0x0611, none, none, none, none, none, none, none, none},
    {2, 1, 24, 32, 64},
    {0, 0},
    {0}};
const control_table_t gen5_table = {
    {0x0305, 0x0307, 0x0301, 0x0201, 0x0204, 0x0207, none, none, none, none, none, none, none},
    {2, 1, 24, 32, 80},
    {0, 0},
    {0}};
const control_table_t gen7_table = {
    {0x0305, 0x0307, 0x0301, 0x0201, 0x0204, 0x0206, 0x010B, 0x0100, 0x010E, none, none, none,
     none},
    {2, 1, 24, 32, 80},
    {0, 0},
    {0}};
const control_table_t gen7_new_table = {
    {0x0302, 0x0307, 0x0301, 0x0201, 0x0204, 0x0206, 0x010B, 0x0109, 0x010E, 0x5500, 0x5501,
     0x5502, 0x5503},
    {2, 1, 24, 32, 80},
    {0, 0},
    {0}};

void stop_queues_and_threads(bool receiveStarted, bool lossStarted, bool idrStarted,
                             bool asyncStarted) {
  ctl.stopping = true;
  PltSetEvent(&ctl.idrFrameRequired);
  LbqSignalQueueShutdown(&ctl.invalidationQueue);
  LbqSignalQueueShutdown(&ctl.fecStatusQueue);
  LbqSignalQueueShutdown(&ctl.asyncCallbackQueue);
  PLT_THREAD* threads[] = {receiveStarted ? &ctl.receiveThread : nullptr,
                           lossStarted ? &ctl.lossStatsThread : nullptr,
                           idrStarted ? &ctl.requestIdrThread : nullptr,
                           asyncStarted ? &ctl.asyncCallbackThread : nullptr};
  for (PLT_THREAD* thread : threads) {
    if (thread != nullptr) {
      PltInterruptThread(thread);
    }
  }
  if (ctl.ctlSock != INVALID_SOCKET) {
    shutdownTcpSocket(ctl.ctlSock);
  }
  for (PLT_THREAD* thread : threads) {
    if (thread != nullptr) {
      PltJoinThread(thread);
    }
  }
}

void drop_transport() {
  if (ctl.peer != nullptr) {
    enet_peer_disconnect_now(ctl.peer, 0);
    ctl.peer = nullptr;
  }
  if (ctl.client != nullptr) {
    enet_host_destroy(ctl.client);
    ctl.client = nullptr;
  }
  if (ctl.ctlSock != INVALID_SOCKET) {
    closeSocket(ctl.ctlSock);
    ctl.ctlSock = INVALID_SOCKET;
  }
}

int connect_enet() {
  ENetAddress localAddress;
  ENetAddress* bindAddress = nullptr;
  if (LocalAddrLen != 0) {
    enet_address_set_address(&localAddress, reinterpret_cast<sockaddr*>(&LocalAddr), LocalAddrLen);
    enet_address_set_port(&localAddress, 0);
    bindAddress = &localAddress;
  }
  ctl.client = enet_host_create(RemoteAddr.ss_family, bindAddress, 1, CTRL_CHANNEL_COUNT, 0, 0);
  if (ctl.client == nullptr) {
    ctl.stopping = true;
    return -1;
  }
  ctl.client->intercept = controlDisconnectInterceptor;
  enet_socket_set_option(ctl.client->socket, ENET_SOCKOPT_QOS, 1);

  ENetAddress remoteAddress;
  enet_address_set_address(&remoteAddress, reinterpret_cast<sockaddr*>(&RemoteAddr), AddrLen);
  enet_address_set_port(&remoteAddress, ControlPortNumber);
  ctl.peer = enet_host_connect(ctl.client, &remoteAddress, CTRL_CHANNEL_COUNT, ControlConnectData);
  if (ctl.peer == nullptr) {
    drop_transport();
    ctl.stopping = true;
    return -1;
  }

  ENetEvent event;
  int rc = serviceEnetHost(ctl.client, &event, enet_connect_timeout_ms);
  if (rc <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
    int err;
    if (rc < 0) {
      err = LastSocketFail();
      QbLog("Failed to establish ENet connection on UDP port %u: error %d\n", ControlPortNumber,
            err);
    } else if (rc == 0) {
      err = ETIMEDOUT;
      QbLog("Failed to establish ENet connection on UDP port %u: timed out\n", ControlPortNumber);
    } else {
      // The transport's own give-up (a disconnect event) leaves no meaningful error number.
      err = -1;
      QbLog("Failed to establish ENet connection on UDP port %u: unexpected event %d (error: %d)\n",
            ControlPortNumber, static_cast<int>(event.type), errno);
    }
    enet_peer_reset(ctl.peer);
    ctl.peer = nullptr;
    enet_host_destroy(ctl.client);
    ctl.client = nullptr;
    ctl.stopping = true;
    return err;
  }
  enet_host_flush(ctl.client);
  // Two missed acknowledgements and ten seconds of silence end the connection.
  enet_peer_timeout(ctl.peer, 2, control_timeout_ms, control_timeout_ms);
  return 0;
}

} // namespace

const control_table_t* selectControlTable() {
  switch (hostGeneration()) {
  case 3:
    return &gen3_table;
  case 4:
    return &gen4_table;
  case 5:
    return &gen5_table;
  default:
    return isNewHost() ? &gen7_new_table : &gen7_table;
  }
}

void controlTerminate(int error) {
  ListenerCallbacks.connectionTerminated(error);
}

void freeQueueItems(PLINKED_BLOCKING_QUEUE_ENTRY entry) {
  while (entry != nullptr) {
    PLINKED_BLOCKING_QUEUE_ENTRY next = entry->flink;
    std::free(entry->data);
    entry = next;
  }
}

extern "C" {

int initializeControlStream(void) {
  ctl.stopping = false;
  tfInitializeSession();
  PltCreateEvent(&ctl.idrFrameRequired);
  LbqInitializeLinkedBlockingQueue(&ctl.invalidationQueue, invalidation_queue_bound);
  LbqInitializeLinkedBlockingQueue(&ctl.fecStatusQueue, fec_status_queue_bound);
  LbqInitializeLinkedBlockingQueue(&ctl.asyncCallbackQueue, async_callback_queue_bound);
  PltCreateMutex(&ctl.enetMutex);
  PltCreateMutex(&ctl.hdrMutex);

  ctl.table = selectControlTable();
  ctl.encrypted = isNewHost();
  ctl.idrWithIndex0 = hostGeneration() == 3 || hostGeneration() == 4 || isNewHost();
  ctl.periodicPing = hostAtLeast(7, 1, 415);

  ctl.client = nullptr;
  ctl.peer = nullptr;
  ctl.ctlSock = INVALID_SOCKET;
  ctl.lastGoodFrame = 0;
  ctl.lastSeenFrame = 0;
  ctl.sawFrame = false;
  ctl.intervalGoodFrames = 0;
  ctl.intervalTotalFrames = 0;
  ctl.intervalStartTimeMs = 0;
  ctl.lastIntervalLossPercentage = 0;
  ctl.firstFrameTimeMs = 0;
  ctl.connectionPoor = false;
  ctl.disconnectPending = false;
  ctl.interceptorRemoved = false;
  ctl.sendSequence = 0;
  ctl.hdrEnabled = false;
  std::memset(&ctl.hdrMetadata, 0, sizeof(ctl.hdrMetadata));
  ctl.invalidateThreadStarted = false;

  ctl.encryptionCtx = PltCreateCryptoContext();
  ctl.decryptionCtx = PltCreateCryptoContext();
  return 0;
}

void destroyControlStream(void) {
  PltDestroyCryptoContext(ctl.encryptionCtx);
  PltDestroyCryptoContext(ctl.decryptionCtx);
  ctl.encryptionCtx = nullptr;
  ctl.decryptionCtx = nullptr;
  PltCloseEvent(&ctl.idrFrameRequired);
  freeQueueItems(LbqDestroyLinkedBlockingQueue(&ctl.invalidationQueue));
  freeQueueItems(LbqDestroyLinkedBlockingQueue(&ctl.fecStatusQueue));
  freeQueueItems(LbqDestroyLinkedBlockingQueue(&ctl.asyncCallbackQueue));
  PltDeleteMutex(&ctl.enetMutex);
  PltDeleteMutex(&ctl.hdrMutex);
}

int startControlStream(void) {
  int err;
  if (hostGeneration() < 5) {
    ctl.ctlSock = connectTcpSocket(&RemoteAddr, AddrLen, tcp_control_port, control_connect_timeout_s);
    if (ctl.ctlSock == INVALID_SOCKET) {
      ctl.stopping = true;
      return LastSocketFail();
    }
    enableNoDelay(ctl.ctlSock);
  } else {
    err = connect_enet();
    if (err != 0) {
      return err;
    }
  }

  err = PltCreateThread("ControlRecv", controlReceiveThreadProc, nullptr, &ctl.receiveThread);
  if (err != 0) {
    stop_queues_and_threads(false, false, false, false);
    drop_transport();
    return err;
  }

  if (!sendControlRequest(ctl.table->types[IDX_START_A], ctl.table->payloadLengths[IDX_START_A],
                          ctl.table->startA, 0)) {
    err = LastSocketFail();
    QbLog("Start A failed: %d\n", err);
    stop_queues_and_threads(true, false, false, false);
    drop_transport();
    return err;
  }
  if (!sendControlRequest(ctl.table->types[IDX_START_B], ctl.table->payloadLengths[IDX_START_B],
                          ctl.table->startB, 0)) {
    err = LastSocketFail();
    QbLog("Start B failed: %d\n", err);
    stop_queues_and_threads(true, false, false, false);
    drop_transport();
    return err;
  }

  err = PltCreateThread("LossStats", lossStatsThreadProc, nullptr, &ctl.lossStatsThread);
  if (err != 0) {
    stop_queues_and_threads(true, false, false, false);
    drop_transport();
    return err;
  }
  err = PltCreateThread("ReqIdrFrame", requestIdrFrameThreadProc, nullptr, &ctl.requestIdrThread);
  if (err != 0) {
    stop_queues_and_threads(true, true, false, false);
    drop_transport();
    return err;
  }
  err = PltCreateThread("CtrlAsyncCb", asyncCallbackThreadProc, nullptr, &ctl.asyncCallbackThread);
  if (err != 0) {
    stop_queues_and_threads(true, true, true, false);
    drop_transport();
    return err;
  }
  if (isReferenceFrameInvalidationEnabled()) {
    err = PltCreateThread("InvRefFrames", invalidateRefFramesThreadProc, nullptr,
                          &ctl.invalidateRefFramesThread);
    if (err != 0) {
      stop_queues_and_threads(true, true, true, true);
      drop_transport();
      return err;
    }
    ctl.invalidateThreadStarted = true;
  }

  if (isExtensionHost() && tfStartTimingThread() != 0) {
    QbLog("Tallowfen timing thread could not be started; latency stats unavailable\n");
  }
  return 0;
}

void stopControlStream(void) {
  ctl.stopping = true;
  tfStopTimingThread();

  LbqSignalQueueShutdown(&ctl.invalidationQueue);
  LbqSignalQueueShutdown(&ctl.fecStatusQueue);
  LbqSignalQueueDrain(&ctl.asyncCallbackQueue);
  PltSetEvent(&ctl.idrFrameRequired);
  if (ctl.ctlSock != INVALID_SOCKET) {
    shutdownTcpSocket(ctl.ctlSock);
  }

  PltInterruptThread(&ctl.lossStatsThread);
  PltInterruptThread(&ctl.requestIdrThread);
  PltInterruptThread(&ctl.receiveThread);
  PltInterruptThread(&ctl.asyncCallbackThread);
  if (ctl.invalidateThreadStarted) {
    PltInterruptThread(&ctl.invalidateRefFramesThread);
  }
  PltJoinThread(&ctl.lossStatsThread);
  PltJoinThread(&ctl.requestIdrThread);
  PltJoinThread(&ctl.receiveThread);
  PltJoinThread(&ctl.asyncCallbackThread);
  if (ctl.invalidateThreadStarted) {
    PltJoinThread(&ctl.invalidateRefFramesThread);
    ctl.invalidateThreadStarted = false;
  }

  PltLockMutex(&ctl.enetMutex);
  if (ctl.peer != nullptr) {
    gracefullyDisconnectEnetPeer(ctl.client, ctl.peer, disconnect_linger_ms);
    ctl.peer = nullptr;
  }
  if (ctl.client != nullptr) {
    enet_host_destroy(ctl.client);
    ctl.client = nullptr;
  }
  PltUnlockMutex(&ctl.enetMutex);
  if (ctl.ctlSock != INVALID_SOCKET) {
    closeSocket(ctl.ctlSock);
    ctl.ctlSock = INVALID_SOCKET;
  }
}

bool QbGetEstimatedRttInfo(uint32_t* estimatedRtt, uint32_t* estimatedRttVariance) {
  bool ok = false;
  PltLockMutex(&ctl.enetMutex);
  if (ctl.peer != nullptr && ctl.peer->state == ENET_PEER_STATE_CONNECTED) {
    if (estimatedRtt != nullptr) {
      *estimatedRtt = ctl.peer->round_trip_time;
    }
    if (estimatedRttVariance != nullptr) {
      *estimatedRttVariance = ctl.peer->round_trip_time_variance;
    }
    ok = true;
  }
  PltUnlockMutex(&ctl.enetMutex);
  return ok;
}

bool QbGetCurrentHostDisplayHdrMode(void) {
  return ctl.hdrEnabled;
}

bool QbGetHdrMetadata(PHDR_METADATA metadata) {
  if (!isExtensionHost() || !ctl.hdrEnabled) {
    return false;
  }
  PltLockMutex(&ctl.hdrMutex);
  *metadata = ctl.hdrMetadata;
  PltUnlockMutex(&ctl.hdrMutex);
  return true;
}

} // extern "C"
