#pragma once
// What a process tap captures: here always every process's output mixed down to stereo
// (less the excluded processes, which the stand-in cannot tell apart), with its name,
// UUID, visibility and whether the taped processes stay audible.

#include <CoreAudio/CoreAudio.h>

#include <string>
#include <utility>
#include <vector>

enum CATapMuteBehavior : long {
  CATapUnmuted = 0,
  CATapMuted = 1,
  CATapMutedWhenTapped = 2,
};

class CATapDescription {
public:
  static CATapDescription*
  initStereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> excluded) {
    auto* d = new CATapDescription;
    d->excluded_ = std::move(excluded);
    return d;
  }
  void release() { delete this; }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // The UUID in its usual text form; empty when none was set.
  const std::string& UUID() const { return uuid_; }
  void setUUID(std::string uuid) { uuid_ = std::move(uuid); }
  bool isPrivate() const { return private_; }
  void setPrivate(bool value) { private_ = value; }
  CATapMuteBehavior muteBehavior() const { return mute_; }
  void setMuteBehavior(CATapMuteBehavior mute) { mute_ = mute; }
  bool isMono() const { return false; }
  const std::vector<AudioObjectID>& excludedProcesses() const { return excluded_; }

private:
  CATapDescription() = default;
  std::vector<AudioObjectID> excluded_;
  std::string name_;
  std::string uuid_;
  bool private_ = false;
  CATapMuteBehavior mute_ = CATapUnmuted;
};

// A new random UUID in its usual text form (upper-case hex, 8-4-4-4-12).
std::string macsim_new_uuid_string();
