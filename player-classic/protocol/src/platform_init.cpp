// Platform set-up and tear-down around a connection.

#include "enet/enet.h"
#include "platform.h"
#include "platform_sockets.h"

extern "C" {

int initializePlatform(void) {
  PltTicksInit();
  int err = initializePlatformSockets();
  if (err != 0) {
    return err;
  }
  err = enet_initialize();
  if (err != 0) {
    return err;
  }
  enterLowLatencyMode();
  return 0;
}

void cleanupPlatform(void) {
  exitLowLatencyMode();
  cleanupPlatformSockets();
  enet_deinitialize();
}

} // extern "C"
