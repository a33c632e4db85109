#include "remote/client_process.h"

#include "platform/child_adopt.h"
#include "platform/child_end.h"
#include "platform/exec_failure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::guardwire::Report;
using platform::guardwire::ReportKind;

// What one wake of the event loop reads from a stream: a program that writes without pause
// cannot keep the adapter from its other work.
constexpr std::size_t kReadBudget = 64 * 1024;
// What the program's end reads at most from each stream, for the last lines it wrote: bounded,
// since its children may still be writing.
constexpr std::size_t kFinalBudget = 1024 * 1024;
// How long the end of the object waits for the guard to end the group.
constexpr int kReleaseMs = 1000;

QStringList Texts(const std::vector<std::string>& lines) {
    QStringList texts;
    for (const std::string& line : lines)
        texts.append(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
    return texts;
}

int MsLeft(const QElapsedTimer& timer, int ms) {
    return static_cast<int>(std::max<qint64>(0, ms - timer.elapsed()));
}

void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

} // namespace

ClientProcess::ClientProcess(QObject* parent) : QObject(parent) {}

ClientProcess::~ClientProcess() {
    blockSignals(true);
    Release();
}

bool ClientProcess::Start(const QString& program, const QStringList& arguments, int waitMs) {
    failure_.clear();
    // Qt file names: their bytes are what the locale codec gives back.
    std::vector<std::string> argv{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments) argv.push_back(argument.toLocal8Bit().toStdString());
    const QString shown = QString::fromUtf8(argv[0].c_str());
    if (child_.guard > 0 || pid_ > 0) {
        failure_ = shown + QStringLiteral(": this process object has started a program already");
        return false;
    }
    if (platform::ChildGuardProgram().empty()) {
        failure_ = shown + QStringLiteral(": no guard program is set to start it under");
        return false;
    }
    const int spawned =
        platform::SpawnGuarded(QFile::encodeName(folder_).toStdString(), argv, &child_);
    if (spawned != 0) {
        failure_ = QString::fromStdString(
            platform::ExecFailureText(spawned, platform::ChildGuardProgram()));
        return false;
    }
    // The first report says whether the program runs.
    QElapsedTimer waited;
    waited.start();
    Report report{};
    platform::ReportRead read = platform::ReportRead::kNone;
    while (read == platform::ReportRead::kNone &&
           platform::WaitReadable({child_.reports}, MsLeft(waited, waitMs))) {
        read = platform::ReadGuardReport(child_.reports, &report);
    }
    if (read == platform::ReportRead::kReport && report.kind == ReportKind::kStarted) {
        pid_ = report.value;
        platform::TrackGroup(static_cast<pid_t>(pid_));
        reports_ = std::make_unique<QSocketNotifier>(child_.reports, QSocketNotifier::Read);
        connect(reports_.get(), &QSocketNotifier::activated, this, &ClientProcess::OnReports);
        Watch(&output_);
        Watch(&error_);
        return true;
    }
    if (read == platform::ReportRead::kReport && report.kind == ReportKind::kFailed) {
        failure_ = QString::fromStdString(platform::ExecFailureText(report.value, argv[0]));
    } else if (read == platform::ReportRead::kNone) {
        failure_ = shown + QStringLiteral(": did not start within %1 ms").arg(waitMs);
    } else {
        failure_ = shown + QStringLiteral(": its guard ended before starting it");
    }
    Release();
    return false;
}

void ClientProcess::Terminate() {
    if (!guardGone_) platform::TellGuard(child_.watch, platform::guardwire::kTerminateGroup);
}

void ClientProcess::Kill() {
    if (!guardGone_) platform::TellGuard(child_.watch, platform::guardwire::kEndGroup);
}

bool ClientProcess::WaitForFinished(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!ended_ && child_.reports >= 0) {
        std::vector<int> fds{child_.reports};
        for (const int fd : {child_.output, child_.error}) {
            if (fd >= 0) fds.push_back(fd);
        }
        if (!platform::WaitReadable(fds, MsLeft(waited, ms))) break;
        ReadStream(&output_, kReadBudget);
        ReadStream(&error_, kReadBudget);
        OnReports();
    }
    return ended_;
}

QString ClientProcess::EndText() const {
    if (exitStatus_ == QProcess::NormalExit) return QStringLiteral("exit status %1").arg(exitCode_);
    const char* name = ::strsignal(exitCode_);
    return QStringLiteral("signal %1 (%2)")
        .arg(exitCode_)
        .arg(QString::fromLocal8Bit(name != nullptr ? name : "unknown"));
}

QStringList ClientProcess::ErrorTail() const {
    return Texts(error_.tail.Lines());
}

QStringList ClientProcess::OutputTail() const {
    return Texts(output_.tail.Lines());
}

void ClientProcess::Watch(Stream* stream) {
    stream->notifier = std::make_unique<QSocketNotifier>(*stream->fd, QSocketNotifier::Read);
    connect(stream->notifier.get(), &QSocketNotifier::activated, this,
            [this, stream]() { ReadStream(stream, kReadBudget); });
}

bool ClientProcess::ReadStream(Stream* stream, std::size_t budget) {
    char buffer[16 * 1024];
    while (*stream->fd >= 0 && budget > 0) {
        const ssize_t got = ::read(*stream->fd, buffer, std::min(sizeof buffer, budget));
        if (got > 0) {
            stream->tail.Append(buffer, static_cast<std::size_t>(got));
            budget -= static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        // Every writer has gone.
        stream->notifier.reset();
        CloseFd(stream->fd);
    }
    return *stream->fd >= 0;
}

void ClientProcess::OnReports() {
    Report report{};
    for (;;) {
        const platform::ReportRead read = platform::ReadGuardReport(child_.reports, &report);
        if (read == platform::ReportRead::kNone) return;
        if (read == platform::ReportRead::kGone) {
            OnGuardGone();
            return;
        }
        if (report.kind == ReportKind::kEnded) OnEnded(report.value);
    }
}

void ClientProcess::OnEnded(int status) {
    if (ended_) return;
    ended_ = true;
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
        exitStatus_ = QProcess::NormalExit;
    } else {
        exitCode_ = WIFSIGNALED(status) ? WTERMSIG(status) : status;
        exitStatus_ = QProcess::CrashExit;
    }
    // What it wrote last is in the pipes already: read it before anyone asks for it.
    ReadStream(&output_, kFinalBudget);
    ReadStream(&error_, kFinalBudget);
    emit Finished(exitCode_, exitStatus_);
}

void ClientProcess::OnGuardGone() {
    guardGone_ = true;
    reports_.reset();
    CloseFd(&child_.reports);
    CloseFd(&child_.watch);
    platform::ReapGuard(child_.guard, kReleaseMs);
    child_.guard = -1;
    // Whatever ended the guard (a SIGKILL to it alone too), the program is now ours, and the
    // rest of its group ends here.
    int status = 0;
    const bool reaped = platform::EndAdoptedGroup(static_cast<pid_t>(pid_), kReleaseMs, &status);
    // A guard that went without a word: the program's end is what its reaping here says, or
    // unknown and counted a crash.
    if (!ended_) OnEnded(reaped ? status : SIGKILL);
}

void ClientProcess::Release() {
    reports_.reset();
    output_.notifier.reset();
    error_.notifier.reset();
    if (child_.guard > 0) {
        platform::TellGuard(child_.watch, platform::guardwire::kEndGroup);
        // Its close is the same request, for a guard that missed the byte.
        CloseFd(&child_.watch);
        QElapsedTimer waited;
        waited.start();
        // A start reported after Start stopped waiting still leaves a client, which the guard's
        // end hands to us: its group is ours to end and reap, or it stays our zombie.
        qint64 group = pid_;
        Report report{};
        platform::ReportRead read = platform::ReportRead::kNone;
        while (child_.reports >= 0 &&
               platform::WaitReadable({child_.reports}, MsLeft(waited, kReleaseMs)) &&
               (read = platform::ReadGuardReport(child_.reports, &report)) !=
                   platform::ReportRead::kGone) {
            if (read == platform::ReportRead::kReport && report.kind == ReportKind::kStarted &&
                group <= 0)
                group = report.value;
        }
        platform::ReapGuard(child_.guard, MsLeft(waited, kReleaseMs));
        platform::EndAdoptedGroup(static_cast<pid_t>(group), MsLeft(waited, kReleaseMs), nullptr);
    }
    platform::CloseGuarded(&child_);
}
