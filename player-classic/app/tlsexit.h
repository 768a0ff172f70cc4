#pragma once
// Qt runs each network manager's requests on a detached thread of its own, and waiting for that
// thread returns before the thread has ended. OpenSSL's clean-up at exit would then run while
// such a thread is still ending: the thread's error and random state is never freed, and OpenSSL
// used after its clean-up is undefined.

// Called first thing in main, before anything loads OpenSSL: it leaves OpenSSL's state to the
// end of the process instead of tearing it down at exit.
void keepTlsStateUntilProcessEnd();
