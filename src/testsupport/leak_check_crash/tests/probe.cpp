// A test program whose end the leak-check tests shape, by TF_PROBE_END:
//   "crash-pass", "crash-fail": the case passes or fails, and a thread is left blocked with a
//     page of its stack unreadable, which brings down the tracer that reads it at the leak check;
//   "leak": the case passes and leaves an allocation nothing points to;
// and by TF_PROBE_CHECK=early, the program runs the leak check itself once its cases are done,
// before it returns, as a program does whose libraries' threads must still be waiting then.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t stack_bytes = 1 << 20;

std::atomic<pid_t> g_blocked_tid{0};

// Runs on the thread's alternate stack and never returns: the thread's own stack then holds
// only the frames at its top, and the checker, finding the thread's stack pointer outside that
// stack, reads all of it.
void block_forever(int)
{
  g_blocked_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
  for (;;) {
    ::syscall(SYS_pause);
  }
}

void* take_the_signal(void*)
{
  static char alternate[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = block_forever;
  action.sa_flags = SA_ONSTACK;
  ::sigaction(SIGUSR2, &action, nullptr);
  ::raise(SIGUSR2);
  return nullptr;
}

// True once the thread sits in pause(): from then on it reads nothing of its own stack.
bool in_pause(pid_t tid)
{
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(file >> number) && number == SYS_pause;
}

// A thread blocked for good with a page in the middle of its stack unreadable.
void leave_an_unreadable_thread()
{
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, take_the_signal, nullptr), 0);
  pthread_attr_destroy(&attr);
  while (g_blocked_tid.load() == 0 || !in_pause(g_blocked_tid.load())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pthread_attr_t running;
  ASSERT_EQ(pthread_getattr_np(thread, &running), 0);
  void* base = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&running, &base, &size);
  pthread_attr_destroy(&running);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t middle = (reinterpret_cast<std::uintptr_t>(base) + size / 2) & ~(page - 1);
  ASSERT_EQ(::mprotect(reinterpret_cast<void*>(middle), page, PROT_NONE), 0);
}

void* volatile g_sink = nullptr;

[[gnu::noinline]] void leak()
{
  g_sink = std::malloc(4321);
  g_sink = nullptr;
}

TEST(LeakCheckCrashProbe, Ends)
{
  const char* value = std::getenv("TF_PROBE_END");
  const std::string end = value == nullptr ? "" : value;
  if (end == "crash-pass" || end == "crash-fail") {
    leave_an_unreadable_thread();
  }
  if (end == "leak") {
    leak();
  }
  EXPECT_NE(end, "crash-fail") << "the case fails, as asked";
}

extern "C" void tf_leak_check_at_end(int status);

struct early_check_t : testing::Environment {
  void TearDown() override
  {
    const char* check = std::getenv("TF_PROBE_CHECK");
    if (check != nullptr && std::string(check) == "early") {
      tf_leak_check_at_end(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    }
  }
};

testing::Environment* const g_early_check = testing::AddGlobalTestEnvironment(new early_check_t);

} // namespace
