// ClientProcess: the program a launch starts (the desktop client, or the web client's
// navigator), which never outlives the adapter and never writes to the DAP channel.
//
// It runs as the leader of a process group of its own under the guard (platform/child_guard.h),
// in a PID namespace of the guard's where the system allows one: the whole group (the program and
// whatever it started; in a namespace everything there) ends when the object ends it or goes, on
// the adapter's ending signals (platform/child_end.h), when the adapter is gone however it went,
// and when the guard is. The guard is watched from a thread of its own
// (platform/child_watch.h), so that its end is acted on whatever the owner's thread is doing; the
// owner hears of the program's end through its event loop. Its standard output and error are
// read through pipes, without ever blocking the adapter, into the last lines of each, which a
// report of its end can show.
#pragma once

#include "platform/child_spawn.h"
#include "platform/child_watch.h"
#include "remote/output_tail.h"

#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

class ClientProcess : public QObject {
    Q_OBJECT

public:
    explicit ClientProcess(QObject* parent = nullptr);
    // Ends the group, emitting nothing, and waits three seconds at most: up to a second for the
    // guard to end it, a second more for the guard to go (killed, if it has not ended by then),
    // and one for what is left to be reaped. After Terminate it waits for nothing: the guard
    // keeps the program's grace, and its watch goes on without this object
    // (ChildWatch::KeepWatching), killing a guard that overstays it.
    ~ClientProcess() override;
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    void SetWorkingDirectory(const QString& folder) { folder_ = folder; }
    QString WorkingDirectory() const { return folder_; }

    // Starts the program with its arguments in the working folder and waits up to waitMs for
    // the start. False when it did not start, with the reason in FailureText(). One start per
    // object.
    bool Start(const QString& program, const QStringList& arguments, int waitMs);
    // Why the start failed, in the system's words ("<program>: not found (...)"); empty after
    // a start.
    QString FailureText() const { return failure_; }

    // The program has started and has not ended.
    bool IsRunning() const { return pid_ > 0 && !ended_; }
    qint64 ProcessId() const { return pid_; }

    // Asks every process of the group to end (SIGTERM), and has the group ended (as Kill does)
    // once the program has ended or its grace (platform::guardwire::kTerminateGraceMs) has run
    // out, whatever this process does meanwhile: a Kill, this object's end or the adapter's end,
    // by its input or by a signal, leave the grace as it is. A guard that has not ended a second
    // after the grace (one that is stopped) is killed while this process runs, and the group
    // with it. Returns at once.
    void Terminate();
    // Ends every process of the group at once (SIGKILL), the program's own children too, also
    // after the program itself has ended; after Terminate, once the grace it gave is over.
    void Kill();
    // Waits up to ms for the program's end (emitting Finished); true once it has ended.
    bool WaitForFinished(int ms);

    // After the end: the exit code (the signal's number for a program a signal ended, as
    // QProcess gives it), whether it exited by itself, and both in words ("exit status 3",
    // "signal 9 (Killed)").
    int ExitCode() const { return exitCode_; }
    QProcess::ExitStatus ExitStatus() const { return exitStatus_; }
    QString EndText() const;

    // The last lines (OutputTail::kLines at most) of its standard error and output.
    QStringList ErrorTail() const;
    QStringList OutputTail() const;

signals:
    // The program has ended. Its group may live on until Kill or the object's end.
    void Finished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    struct Stream {
        int* fd;
        ::OutputTail tail;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    void Watch(Stream* stream);
    // Reads what the stream holds, up to budget bytes; false once it has ended.
    bool ReadStream(Stream* stream, std::size_t budget);
    // What the guard's watch has learnt since the last look.
    void OnNews();
    void OnEnded(int status);
    void Release();

    QString folder_;
    QString failure_;
    platform::GuardedChild child_;
    // Holds the guard and its reports once it has started.
    std::unique_ptr<platform::ChildWatch> watch_;
    qint64 pid_ = 0;
    bool ended_ = false;
    bool guardGone_ = false;
    bool terminating_ = false;
    int exitCode_ = 0;
    QProcess::ExitStatus exitStatus_ = QProcess::NormalExit;
    Stream output_{&child_.output, {}, nullptr};
    Stream error_{&child_.error, {}, nullptr};
    std::unique_ptr<QSocketNotifier> news_;
};
