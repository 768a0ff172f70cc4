#include "core/globals.h"

thread_pool_util::ThreadPool task_pool;

namespace mail {
safe::mail_t man;
} // namespace mail
