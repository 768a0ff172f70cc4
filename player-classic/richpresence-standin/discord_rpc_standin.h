#pragma once
// What the stand-in of the rich-presence library was asked, and events to hand out at the next
// Discord_RunCallbacks as the library would; for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace richpresence_standin {

struct record_t {
  std::vector<std::string> calls; // function names in call order
  std::string applicationId;
  bool initialized = false;
  bool hasPresence = false;
  std::string state;
  int64_t startTimestamp = 0;
  std::string largeImageKey;
};

record_t snapshot();
void reset();

// Queued until the next Discord_RunCallbacks after Discord_Initialize.
void postReady(const std::string& username);
void postDisconnected(int errorCode, const std::string& message);
void postErrored(int errorCode, const std::string& message);

} // namespace richpresence_standin
