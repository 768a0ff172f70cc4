#include "pthread/qos.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local qos_class_t current_class = QOS_CLASS_UNSPECIFIED;

// Nice values for the classes; negative ones need privileges and are often refused.
int nice_for(qos_class_t qos_class) {
  switch (qos_class) {
  case QOS_CLASS_USER_INTERACTIVE:
    return -10;
  case QOS_CLASS_USER_INITIATED:
    return -5;
  case QOS_CLASS_UTILITY:
    return 5;
  case QOS_CLASS_BACKGROUND:
    return 10;
  default:
    return 0;
  }
}

bool known(qos_class_t qos_class) {
  switch (qos_class) {
  case QOS_CLASS_USER_INTERACTIVE:
  case QOS_CLASS_USER_INITIATED:
  case QOS_CLASS_DEFAULT:
  case QOS_CLASS_UTILITY:
  case QOS_CLASS_BACKGROUND:
    return true;
  default:
    return false;
  }
}

} // namespace

int pthread_set_qos_class_self_np(qos_class_t qos_class, int relative_priority) {
  if (!known(qos_class) || relative_priority > 0 || relative_priority < QOS_MIN_RELATIVE_PRIORITY) {
    return EINVAL;
  }
  current_class = qos_class;
  // On Linux the nice value of PRIO_PROCESS with a thread id applies to that thread only.
  auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  int saved_errno = errno;
  ::setpriority(PRIO_PROCESS, tid, nice_for(qos_class));
  errno = saved_errno;
  return 0;
}

qos_class_t qos_class_self() {
  return current_class;
}
