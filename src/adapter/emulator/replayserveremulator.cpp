/*
 * Plays a fixed server session on its own thread, while the controller's requests come in through
 * SendMessage on theirs. The two sides meet on finished_ and finishedMoved_: a disconnect request,
 * CloseConnection or Stop sets the flag and signals, and each wait in run wakes to find it. run
 * sends the session information, waits out the pause, sends one stop, then polls until finished,
 * and only then drops its deliveries and closes the database.
 */
#include "adapter/emulator/replayserveremulator.h"

#include "adapter/replay/record_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/timeline_daos.h"
#include "messages/catalogue.h"
#include "platform/log.h"
#include "platform/crash_dump.h"

#include <QElapsedTimer>

#include <climits>

namespace {

// The first target id of an import.
constexpr int kTarget = 500;
// The handle of the emulated session.
constexpr uint32_t kHandle = 5000;
// How often the finished flag is looked at while waiting for the disconnect request.
const std::atomic<uint32_t> kPollMs{100};

} // namespace

ReplayServerEmulator::ReplayServerEmulator(const QString& databasePath)
    : databasePath_(databasePath), database_(new ReplayDatabase()) {
    // All five objects share database_, and each is built after the ones it is given, so the
    // timeline object, which takes three of them, comes last.
    executionSourceDAO_ = new ReplayExecutionSourceDAO(database_);
    sourceDAO_ = new ReplaySourceDAO(database_, executionSourceDAO_);
    stackFrameDAO_ = new ReplayStackFrameDAO(database_);
    stackMomentDAO_ = new ReplayStackMomentDAO(database_);
    timeLineDAO_ = new ReplayTimeLineDAO(database_, sourceDAO_, stackFrameDAO_, stackMomentDAO_);
}

ReplayServerEmulator::~ReplayServerEmulator() {
    // The thread uses the database and the objects below: it must have ended before they go.
    Stop(ULONG_MAX);
    delete executionSourceDAO_;
    delete sourceDAO_;
    delete stackFrameDAO_;
    delete stackMomentDAO_;
    delete timeLineDAO_;
    delete database_;
}

bool ReplayServerEmulator::OpenConnection() {
    LOG_F(INFO, "OPEN Connection requested (EMULATOR)\n");
    return true;
}

void ReplayServerEmulator::CloseConnection() {
    LOG_F(INFO, "CLOSE Connection requested (EMULATOR)\n");
    finished_.store(true, std::memory_order_release);
    finishedMoved_.Signal();
}

bool ReplayServerEmulator::Stop(unsigned long milliseconds) {
    // A flag that is already set, by a disconnect request or an earlier Stop, skips the second log
    // line and signal.
    if (!IsFinished()) CloseConnection();
    const bool ended = wait(milliseconds);
    // This is read only after a wait that ended, which pairs it with the store run makes as it
    // returns.
    if (ended) runEnded_.load(std::memory_order_acquire);
    return ended;
}

bool ReplayServerEmulator::waitFinished(const std::atomic<uint32_t>& milliseconds) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The count is taken before the flag is checked, so a signal that comes between the check
        // and the wait has already counted.
        const uint64_t seen = finishedMoved_.Count();
        if (IsFinished()) return true;
        // The time left is worked out again on each pass from the current value. For example, with
        // a pause of 5000 ms and 1200 ms gone, SetPause(1000) gives a left of -200, and the wait
        // returns false at once.
        const qint64 left = static_cast<qint64>(milliseconds.load()) - waited.elapsed();
        if (left <= 0) return false;
        finishedMoved_.WaitPast(seen, static_cast<uint32_t>(left));
    }
}

void ReplayServerEmulator::run() {
    platform::UseAltSignalStack();
    LOG_F(INFO, "Metodo RUN chamado (EMULATOR)\n");
    database_->open(databasePath_);
    std::map<std::string, std::vector<std::string>> timeLines;
    // With the database not open, the map stays empty, the log shows 0, and the run goes on all
    // the same.
    if (database_->isOpen()) timeLines = timeLineDAO_->selectByTarget(kTarget);
    LOG_F(INFO, "Quantidade de timeLines retornada %d\n", static_cast<int>(timeLines.size()));

    sendSetInfo();
    // A disconnect during the pause ends the wait; the stop still goes out, as it would have.
    waitFinished(pauseMs_);
    sendGetAction("tgridkwd.nxs", "tgridkwd.nxs", 321, "");
    // Only the finished flag ends this loop, and each call waits at most kPollMs.
    while (!waitFinished(kPollMs)) {
    }

    setInfo_.reset();
    getAction_.reset();
    database_->close();
    LOG_F(INFO, "Finalizando o emulador\n");
    runEnded_.store(true, std::memory_order_release);
}

void ReplayServerEmulator::deliver(std::shared_ptr<TDelivery> delivery) {
    // The connection thread's own way to the receivers on this object's thread.
    static_cast<TConnectionOwner*>(this)->DeliverMessage(std::move(delivery));
}

void ReplayServerEmulator::sendSetInfo() {
    auto message = std::make_unique<MESSAGE_YB_DBGSETINFO>(1);
    message->handle = kHandle;
    setInfo_ = std::make_shared<TDelivery>();
    setInfo_->message = std::move(message);
    LOG_F(INFO, "Enviando mensagem DBGSETINFO\n");
    deliver(setInfo_);
}

void ReplayServerEmulator::sendGetAction(const char* firstText, const char* source, int32_t line,
                                         const char* lastText) {
    auto message = std::make_unique<MESSAGE_YB_DBGGETACTION>(1);
    message->firstText = firstText;
    message->source = source;
    message->line = line;
    message->lastText = lastText;
    getAction_ = std::make_shared<TDelivery>();
    getAction_->message = std::move(message);
    LOG_F(INFO, "Enviando mensagem DBGGET\n");
    deliver(getAction_);
}

int ReplayServerEmulator::SendMessage(TMessage* message, bool /*wait*/) {
    switch (message->GetCode()) {
    case MESSAGE_YB_DBGEVAL::CODE:
        LOG_F(INFO, "Mensagem para o servidor (EMULATOR) requisitada: DBGEVAL\n");
        break;
    case MESSAGE_YB_DBGGETENV::CODE:
        LOG_F(INFO, "Mensagem para o servidor (EMULATOR) requisitada: DBGGETENV\n");
        break;
    case MESSAGE_YB_DBGSETBREAK::CODE:
        LOG_F(INFO, "Mensagem para o servidor (EMULATOR) requisitada: DBGSETBREAK\n");
        break;
    case MESSAGE_YB_DBGSTACK::CODE: {
        LOG_F(INFO, "Mensagem  YB_DBGSTACK recebida (EMULATOR)\n");
        TMemoryStream& stack = static_cast<MESSAGE_YB_DBGSTACK*>(message)->stack;
        // The frame's fields, in the order a reader takes them, are two integers and then three
        // strings. The 321 and "tgridkwd.nxs" match the line and source of the stop that run
        // sends.
        stack.WriteYBInt(1, -1);
        stack.WriteYBInt(321, -1);
        stack.WriteYBString("TGridkwd", -1);
        stack.WriteYBString("tgridkwd.nxs", -1);
        stack.WriteYBString("", -1);
        // Rewound so that the reader starts at the first field.
        stack.SetPosition(0);
        break;
    }
    case MESSAGE_YB_DBGDISCONNECT::CODE:
        LOG_F(INFO, "Mensagem  YB_DBGDISCONNET recebida (EMULATOR)\n");
        finished_.store(true, std::memory_order_release);
        finishedMoved_.Signal();
        break;
    default:
        break;
    }
    // Every request gets 0 whatever its code, and a code not listed is left as it came.
    return 0;
}
