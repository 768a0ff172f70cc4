#pragma once
// The application object, as far as a windowless program uses it: its activation policy.
//
// Linux has no Dock and no menu bar to leave out, so the stand-in only records the policy;
// tests read it back through activationPolicy().

#include <AppKit/NSAppearance.h>

#include <cstdint>
#include <memory>
#include <string>

// Posted through the default notification center, on the main thread, when the screens
// change (on the stand-in: when the X server reports a RandR change to a program with panels).
inline const std::string NSApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";

enum NSApplicationActivationPolicy : std::int64_t {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

class NSApplication {
public:
  static NSApplication& sharedApplication();

  // True when the policy is one of the three above (and then recorded).
  bool setActivationPolicy(NSApplicationActivationPolicy policy);
  // Regular until a policy is set.
  NSApplicationActivationPolicy activationPolicy() const;
  // The desktop's appearance (the application sets none of its own).
  std::shared_ptr<NSAppearance> effectiveAppearance() const;

private:
  NSApplication() = default;
};
