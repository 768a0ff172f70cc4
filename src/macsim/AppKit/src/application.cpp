#include "AppKit/NSApplication.h"

#include <atomic>

namespace {
std::atomic<std::int64_t> recorded_policy{NSApplicationActivationPolicyRegular};
} // namespace

NSApplication& NSApplication::sharedApplication() {
  static NSApplication application;
  return application;
}

bool NSApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
  if (policy < NSApplicationActivationPolicyRegular || policy > NSApplicationActivationPolicyProhibited) {
    return false;
  }
  recorded_policy.store(policy);
  return true;
}

NSApplicationActivationPolicy NSApplication::activationPolicy() const {
  return static_cast<NSApplicationActivationPolicy>(recorded_policy.load());
}
