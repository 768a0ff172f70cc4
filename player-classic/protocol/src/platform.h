#pragma once
// The library's only contact with the operating system: named threads with a cooperative
// interrupt flag, locks, manual-reset events, the monotonic clock and the AES contexts.

#include <atomic>
#include <cstdint>

#include <pthread.h>

extern "C" {

typedef void (*ThreadEntry)(void* context);

typedef struct _PLT_THREAD {
  pthread_t handle;
  // Set by PltInterruptThread, polled by the thread body; nothing forces a thread to stop.
  std::atomic<bool> interrupted;
} PLT_THREAD;

typedef pthread_mutex_t PLT_MUTEX;
typedef pthread_cond_t PLT_COND;

typedef struct _PLT_EVENT {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  std::atomic<bool> signalled;
} PLT_EVENT;

// 0, -1 when the start record cannot be allocated, or the system error.
int PltCreateThread(const char* name, ThreadEntry entry, void* context, PLT_THREAD* thread);
void PltInterruptThread(PLT_THREAD* thread);
bool PltIsThreadInterrupted(PLT_THREAD* thread);
void PltJoinThread(PLT_THREAD* thread);
void PltDetachThread(PLT_THREAD* thread);
void PltSleepMs(int ms);
// In steps of at most 50 ms, returning early once the thread is interrupted.
void PltSleepMsInterruptible(PLT_THREAD* thread, int ms);

int PltCreateMutex(PLT_MUTEX* mutex);
void PltDeleteMutex(PLT_MUTEX* mutex);
void PltLockMutex(PLT_MUTEX* mutex);
void PltUnlockMutex(PLT_MUTEX* mutex);

int PltCreateEvent(PLT_EVENT* event);
void PltCloseEvent(PLT_EVENT* event);
void PltSetEvent(PLT_EVENT* event);
void PltClearEvent(PLT_EVENT* event);
// Waits until signalled; does not clear it.
void PltWaitForEvent(PLT_EVENT* event);

int PltCreateConditionVariable(PLT_COND* cond, PLT_MUTEX* mutex);
void PltDeleteConditionVariable(PLT_COND* cond);
void PltSignalConditionVariable(PLT_COND* cond);
void PltWaitForConditionVariable(PLT_COND* cond, PLT_MUTEX* mutex);

void PltTicksInit(void);
uint64_t PltGetMicroseconds(void);
uint64_t PltGetMillis(void);

// Copies when the text with its terminator fits, else stores "" and returns false.
bool PltSafeStrcpy(char* dest, size_t destSize, const char* src);

int initializePlatform(void);
void cleanupPlatform(void);
void enterLowLatencyMode(void);
void exitLowLatencyMode(void);

// AES-128 through OpenSSL. A context belongs to one stream and one thread.
#define ALGORITHM_AES_CBC 1
#define ALGORITHM_AES_GCM 2
#define CIPHER_FLAG_RESET_IV 0x01
#define CIPHER_FLAG_FINISH 0x02
#define CIPHER_FLAG_PAD_TO_BLOCK_SIZE 0x04

typedef struct _PLT_CRYPTO_CONTEXT PLT_CRYPTO_CONTEXT, *PPLT_CRYPTO_CONTEXT;

PPLT_CRYPTO_CONTEXT PltCreateCryptoContext(void);
void PltDestroyCryptoContext(PPLT_CRYPTO_CONTEXT ctx);
void PltGenerateRandomData(unsigned char* data, int length);
// With CIPHER_FLAG_PAD_TO_BLOCK_SIZE the input buffer needs room for up to 15 more bytes.
bool PltEncryptMessage(PPLT_CRYPTO_CONTEXT ctx, int algorithm, int flags, unsigned char* key,
                       int keyLength, unsigned char* iv, int ivLength, unsigned char* tag,
                       int tagLength, unsigned char* inputData, int inputDataLength,
                       unsigned char* outputData, int* outputDataLength);
bool PltDecryptMessage(PPLT_CRYPTO_CONTEXT ctx, int algorithm, int flags, unsigned char* key,
                       int keyLength, unsigned char* iv, int ivLength, unsigned char* tag,
                       int tagLength, unsigned char* inputData, int inputDataLength,
                       unsigned char* outputData, int* outputDataLength);

} // extern "C"
