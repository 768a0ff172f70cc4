#pragma once
// Quality-of-service classes of threads.

// The scheduler's view of what a thread does, from background work to what the user is
// waiting for right now.
enum qos_class_t : unsigned {
  QOS_CLASS_USER_INTERACTIVE = 0x21,
  QOS_CLASS_USER_INITIATED = 0x19,
  QOS_CLASS_DEFAULT = 0x15,
  QOS_CLASS_UTILITY = 0x11,
  QOS_CLASS_BACKGROUND = 0x09,
  QOS_CLASS_UNSPECIFIED = 0x00,
};

inline constexpr int QOS_MIN_RELATIVE_PRIORITY = -15;

// Sets the calling thread's class. Returns 0, or EINVAL for an unknown class or a relative
// priority outside QOS_MIN_RELATIVE_PRIORITY..0. Applying the class to the Linux scheduler
// is best effort: a nice value the process may not take is left as it was.
int pthread_set_qos_class_self_np(qos_class_t qos_class, int relative_priority);

// The calling thread's class (unspecified until set).
qos_class_t qos_class_self();
