#pragma once
// Makes thread starts of this test program fail, as they do when the system is out of threads
// or memory: the test program defines pthread_create itself and passes every call on to the
// system's unless a failure is armed.

namespace webrtc_encodes::test {

// The next `passing` thread starts succeed, the one after fails with EAGAIN; then all pass.
void fail_thread_start_after(int passing);
// Drops an armed failure that has not happened.
void disarm_thread_start_failure();

} // namespace webrtc_encodes::test
