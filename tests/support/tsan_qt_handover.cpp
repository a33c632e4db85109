// Linked into the test programs that run the standard-input reader thread (QThread) and hand
// its bytes to the main thread through queued signals. Debian's Qt is not built for
// ThreadSanitizer: the locks inside it (the event queue's, the connection lists', QThread::wait's)
// are invisible to it, so each posted byte, each connection the reader's emit touches and the
// destruction of the thread after wait() look like races. TSan cannot judge what passes through
// Qt, so reports with Qt on the stack are suppressed in these programs; the project's own locks
// and atomics are checked in the tests of the modules that have them.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so.5\n";
}
