#include "remote/child_process.h"

#include "platform/child_end.h"

#include <unistd.h>

// getpid runs here in the parent, since in setupChildProcess it would return the child's own pid.
ChildProcess::ChildProcess(QObject* parent) : QProcess(parent), parent_(::getpid()) {
    connect(this, &QProcess::stateChanged, this, &ChildProcess::Track);
}

ChildProcess::~ChildProcess() {
    if (state() != QProcess::NotRunning) {
        kill();
        // Waits at most a second after the kill, so destruction is bounded.
        waitForFinished(1000);
    }
    platform::ForgetChild(static_cast<pid_t>(tracked_));
}

void ChildProcess::setupChildProcess() {
    platform::EndWithParent(parent_);
}

void ChildProcess::Track(QProcess::ProcessState state) {
    if (state == QProcess::Running) {
        tracked_ = processId();
        platform::TrackChild(static_cast<pid_t>(tracked_));
    } else if (state == QProcess::NotRunning && tracked_ != 0) {
        platform::ForgetChild(static_cast<pid_t>(tracked_));
        tracked_ = 0;
    }
}
