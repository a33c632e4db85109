// ChildProcess: a QProcess whose program never outlives the adapter. The child asks the kernel to
// be killed with its parent before it runs the program, and the running child is tracked for the
// adapter's own ending signals (platform/child_end.h).
#pragma once

#include <QProcess>

#include <sys/types.h>

class ChildProcess : public QProcess {
    Q_OBJECT

public:
    explicit ChildProcess(QObject* parent = nullptr);
    // Kills a program that still runs, as QProcess would, and stops tracking it.
    ~ChildProcess() override;

protected:
    // Runs in the child, between fork and exec.
    void setupChildProcess() override;

private:
    void Track(QProcess::ProcessState state);

    pid_t parent_;
    qint64 tracked_ = 0;
};
