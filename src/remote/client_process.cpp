#include "remote/client_process.h"

#include "platform/child_end.h"
#include "platform/exec_failure.h"
#include "platform/system_error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using WatchState = platform::ChildWatch::State;

// What one wake of the event loop reads from a stream: a program that writes without pause
// cannot keep the adapter from its other work.
constexpr std::size_t kReadBudget = 64 * 1024;
// What the program's end reads at most from each stream, for the last lines it wrote: bounded,
// since its children may still be writing.
constexpr std::size_t kFinalBudget = 1024 * 1024;
// How long the end of the object waits for the guard to end the group, before it is killed.
constexpr int kReleaseMs = 1000;
// How long past the client's grace a guard that keeps it may take to end, before it is killed
// (one that is stopped, say): the guard's own end after the grace waits up to a second for the
// killed client.
constexpr int kGraceMarginMs = 1000;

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
    if (watch_ || pid_ > 0) {
        failure_ = shown + QStringLiteral(": this process object has started a program already");
        return false;
    }
    if (platform::ChildGuardProgram().empty()) {
        failure_ = shown + QStringLiteral(": no guard program is set to start it under");
        return false;
    }
    int error = 0;
    watch_ = platform::ChildWatch::Make(&error);
    if (!watch_) {
        failure_ = shown + QStringLiteral(": cannot watch its guard (%1)")
                               .arg(QString::fromStdString(platform::SystemErrorMessage(error)));
        return false;
    }
    const int spawned =
        platform::SpawnGuarded(QFile::encodeName(folder_).toStdString(), argv, &child_);
    if (spawned != 0) {
        failure_ = QString::fromStdString(
            platform::ExecFailureText(spawned, platform::ChildGuardProgram()));
        return false;
    }
    // From here the watch reaps the guard and reads its reports.
    error = watch_->Begin(child_.guard, child_.reports, child_.contained);
    child_.guard = -1;
    child_.reports = -1;
    if (error != 0) {
        failure_ = shown + QStringLiteral(": no thread can watch its guard (%1)")
                               .arg(QString::fromStdString(platform::SystemErrorMessage(error)));
        Release();
        return false;
    }
    // The first report says whether the program runs.
    const WatchState state = watch_->WaitUntil(
        [](const WatchState& s) { return s.start != WatchState::Start::kPending; }, waitMs);
    if (state.start == WatchState::Start::kStarted) {
        pid_ = state.client;
        news_ = std::make_unique<QSocketNotifier>(watch_->News(), QSocketNotifier::Read);
        connect(news_.get(), &QSocketNotifier::activated, this, &ClientProcess::OnNews);
        Watch(&output_);
        Watch(&error_);
        return true;
    }
    if (state.start == WatchState::Start::kFailed) {
        failure_ = QString::fromStdString(platform::ExecFailureText(state.error, argv[0]));
    } else if (state.start == WatchState::Start::kPending) {
        failure_ = shown + QStringLiteral(": did not start within %1 ms").arg(waitMs);
    } else {
        failure_ = shown + QStringLiteral(": its guard ended before starting it");
    }
    // A start reported after this still leaves a client: the watch ends it with its group.
    Release();
    return false;
}

void ClientProcess::Terminate() {
    if (guardGone_ || !watch_) return;
    platform::TellGuard(child_.watch, platform::guardwire::kTerminateGroup);
    terminating_ = true;
    // The grace is the guard's to keep from now on: an editor that ends the adapter right after
    // the answer (VS Code signals it) must not cut it short through the adapter's signal
    // handlers. Should the guard go meanwhile, its watch ends the group as always; should it
    // not end in time, its watch kills it.
    watch_->Grace(platform::guardwire::kTerminateGraceMs + kGraceMarginMs);
}

void ClientProcess::Kill() {
    if (!guardGone_) platform::TellGuard(child_.watch, platform::guardwire::kEndGroup);
}

bool ClientProcess::WaitForFinished(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!ended_ && watch_ && pid_ > 0) {
        std::vector<int> fds{watch_->News()};
        for (const int fd : {child_.output, child_.error}) {
            if (fd >= 0) fds.push_back(fd);
        }
        if (!platform::WaitReadable(fds, MsLeft(waited, ms))) break;
        ReadStream(&output_, kReadBudget);
        ReadStream(&error_, kReadBudget);
        OnNews();
        // A program that writes without pause keeps its pipes readable, and a wait that has run
        // out would otherwise never see its end.
        if (waited.elapsed() >= ms) break;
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

void ClientProcess::OnNews() {
    if (!watch_ || pid_ <= 0) return;
    watch_->DrainNews();
    const WatchState state = watch_->Now();
    if (state.done && !guardGone_) {
        // Nothing more comes: the guard has gone, and what it left has been ended and reaped.
        guardGone_ = true;
        if (news_) news_->setEnabled(false);
    }
    if (state.ended) OnEnded(state.status);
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

void ClientProcess::Release() {
    news_.reset();
    output_.notifier.reset();
    error_.notifier.reset();
    // A guard that keeps the client's grace keeps it whatever comes on the watch pipe, its end
    // included, and nothing here waits for it.
    const bool graced = terminating_ && !guardGone_;
    if (!graced) platform::TellGuard(child_.watch, platform::guardwire::kEndGroup);
    // Its close is the same request, for a guard that missed the byte.
    platform::CloseGuarded(&child_);
    if (!watch_) return;
    if (graced) {
        platform::ChildWatch::KeepWatching(std::move(watch_));
        return;
    }
    // The guard ends the group and ends; the watch reaps what it leaves, and kills a guard that
    // has not ended in time.
    watch_->Finish(kReleaseMs);
}
