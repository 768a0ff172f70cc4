#pragma once
// A tools bar host that records every callback it gets, as one line each, and answers from a
// snapshot the test fills in.

#include "toolsbar.h"

#include <string>
#include <vector>

namespace toolsbar_test {

struct Recorder {
  Tools::Snapshot facts;
  bool clipAsked = true; // what requestClip answers
  bool hintWasSeen = false;
  std::vector<std::string> calls;

  Tools::Host host() {
    Tools::Host h;
    h.snapshot = [this] { return facts; };
    h.setTool = [this](Coach::Tool tool) {
      calls.push_back(std::string("setTool ") + Coach::toolName(tool));
      facts.tool = tool;
    };
    h.clearMarks = [this] { calls.push_back("clearMarks"); };
    h.askToDraw = [this] { calls.push_back("askToDraw"); };
    h.perform = [this](Tools::Action action) {
      calls.push_back("perform " + std::to_string(static_cast<int>(action)));
    };
    h.setCapture = [this](bool on) {
      calls.push_back(std::string("setCapture ") + (on ? "1" : "0"));
      facts.capture = on;
    };
    h.setQuality = [this](int height, int fps, int kbps) {
      calls.push_back("setQuality " + std::to_string(height) + " " + std::to_string(fps) + " " +
                      std::to_string(kbps));
    };
    h.requestClip = [this] {
      calls.push_back("requestClip");
      return clipAsked;
    };
    h.cancelClip = [this] { calls.push_back("cancelClip"); };
    h.saveClip = [this] { calls.push_back("saveClip"); };
    h.editClip = [this] { calls.push_back("editClip"); };
    h.setVolume = [this](double volume) {
      calls.push_back("setVolume " + std::to_string(volume));
      facts.volume = volume;
    };
    h.setControls = [this](bool controller, bool mouseKeys) {
      calls.push_back(std::string("setControls ") + (controller ? "1" : "0") +
                      (mouseKeys ? "1" : "0"));
    };
    h.hintSeen = [this] { return hintWasSeen; };
    h.markHintSeen = [this] { calls.push_back("markHintSeen"); };
    return h;
  }

  // The calls since the last take.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

using Calls = std::vector<std::string>;

inline std::string perform(Tools::Action action) {
  return "perform " + std::to_string(static_cast<int>(action));
}

} // namespace toolsbar_test
