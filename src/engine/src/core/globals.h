#pragma once
// Process-wide objects shared by the engine's modules: the task pool and the mailbox.

#include "core/thread_pool.h"
#include "core/thread_safe.h"

extern thread_pool_util::ThreadPool task_pool;

namespace mail {
// The process-wide mailbox; made by main before the configuration is parsed.
extern safe::mail_t man;
} // namespace mail
