#include "lib_comm_toolchains/terminal_thread.h"

#include "lib_base/errors.h"
#include "lib_comm/connerror.h"
#include "messages/catalogue.h"
#include "platform/crash_dump.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "remote/tconnectionsocket.h"

#include <QMutexLocker>
#include <climits>
#include <ctime>
#include <exception>

#include <cxxabi.h>
#include <openssl/crypto.h>

namespace {

constexpr char kSource[] = "lib_comm_toolchains/terminal_thread";

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

TDebuggerThread::TDebuggerThread(QObject* parent) : QThread(parent) {}

TDebuggerThread::~TDebuggerThread() {
    Stop(ULONG_MAX);
    delete connection_.exchange(nullptr);
}

void TDebuggerThread::SetServer(const QString& address, int port, bool secure) {
    address_ = address;
    port_ = port;
    secure_ = secure;
}

void TDebuggerThread::SetKeepAlive(bool on, int intervalSeconds) {
    keepAlive_ = on;
    keepAliveInterval_ = intervalSeconds;
}

int TDebuggerThread::GetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void TDebuggerThread::SetState(int state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    stateMoved_.Signal();
    // A thread parked on this connection stops waiting once the state is no longer connected.
    if (TConnectionSocket* connection = connection_.load()) connection->SignalActivity();
}

ConnectFailure TDebuggerThread::LastConnectFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void TDebuggerThread::KeepFailure() {
    TConnectionSocket* connection = connection_.load();
    if (connection == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = connection->LastFailure();
}

TConnection* TDebuggerThread::OwnerConnection() {
    return connection_.load();
}

int TDebuggerThread::SendMessage(TMessage* message, bool wait) {
    lastActivity_.store(Now());
    message->SetWaitReply(wait);
    try {
        TConnectionSocket* connection = connection_.load();
        if (connection == nullptr) throw new tConnnErrorException(-1, kSource, __LINE__);
        connection->Send(0, message);
        return 0;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (tConnnErrorException* e) {
        delete e;
    } catch (tAssertException* e) {
        delete e;
    } catch (...) {
        // The server's quit reaching a waiting sender, or anything else: the connection is over.
    }
    SetState(STATE_ERROR);
    return -1;
}

bool TDebuggerThread::OpenConnection(const std::string& build) {
    delete connection_.exchange(nullptr);
    auto* connection = new TConnectionSocket(1, this);
    connection->SetServer(address_, static_cast<uint16_t>(port_), secure_);
    connection->SetBounds(bounds_);
    connection_.store(connection);
    // A Stop that came before the connection existed: it ends this run at once.
    if (stopping_.load()) {
        connection->SetQuit(true);
        connection->Interrupt();
    }
    return connection->Connect(3, nullptr, nullptr, build.c_str());
}

void TDebuggerThread::CloseConnection() {
    SetState(STATE_ENDED);
    if (TConnectionSocket* connection = connection_.load()) connection->Disconnect();
}

void TDebuggerThread::PulseServer() {
    auto message = std::make_unique<MESSAGE_YB_PULSESERVER>(1);
    SendMessage(message.get(), true);
    message->reply.Upper();
    if (!(message->reply == "OK")) throw new tConnnErrorException(16, kSource, __LINE__);
    message->SetDone(true);
}

bool TDebuggerThread::Stop(unsigned long milliseconds) {
    stopping_.store(true);
    if (TConnectionSocket* connection = connection_.load()) {
        connection->SetQuit(true);
        connection->Interrupt();
    }
    const bool ended = wait(milliseconds);
    if (ended) {
        runEnded_.load(std::memory_order_acquire);
        stopping_.store(false);
    }
    return ended;
}

void TDebuggerThread::run() {
    platform::UseAltSignalStack();
    struct Ended {
        std::atomic<bool>& flag;
        std::atomic<bool>& stopping;
        ~Ended() {
            // What the TLS layer keeps for this thread (its random generators, its error queue)
            // goes now, not in the thread's exit after wait() has returned: a process that ends
            // right after that wait would otherwise still hold it, as a leak to the checker.
            OPENSSL_thread_stop();
            stopping.store(false);
            flag.store(true, std::memory_order_release);
        }
    } ended{runEnded_, stopping_};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = ConnectFailure();
    }
    try {
        SetState(STATE_CONNECTING);
        bool opened = false;
        try {
            opened = OpenConnection(build_);
        } catch (tConnnErrorException*) {
            KeepFailure();
            throw;
        }
        if (!opened) {
            KeepFailure();
            SetState(STATE_ENDED);
            return;
        }
        // The idle waits end at once when a request is queued or the quit flag is set. The count
        // is noted before each look at the queue, so that nothing queued after the look is missed;
        // the first is noted before the state is published, since the first request (queued as
        // soon as the launch sees the state) may come before this thread's first look. Nothing
        // else needs a look, so an idle connection wakes only for its keep-alive's clock.
        platform::Beacon& activity = connection_.load()->Activity();
        uint64_t seen = activity.Count();
        SetState(STATE_CONNECTED);
        lastActivity_.store(Now());
        for (;;) {
            activity.WaitPast(seen, platform::WaitStepMs(TConnection::kWaitStepMs));
            seen = activity.Count();
            TConnectionSocket* connection = connection_.load();
            if (connection == nullptr || connection->IsQuitting()) break;
            if (connection->PumpQueue()) {
                lastActivity_.store(Now());
                continue;
            }
            if (!keepAlive_ || static_cast<uint64_t>(Now() - lastActivity_.load()) <
                                   static_cast<uint64_t>(keepAliveInterval_)) {
                continue;
            }
            PulseServer();
        }
        CloseConnection();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        SetState(STATE_ENDED);
        LOG_F(ERROR, "[FATAL] %s%s", "Uncaught std::exception on Terminal Thread! ", e.what());
        platform::SleepMs(10);
    } catch (const TQuitException&) {
        if (TConnectionSocket* connection = connection_.load()) connection->TakePending(true);
        SetState(STATE_QUIT);
    } catch (tConnnErrorException* e) {
        delete e;
        SetState(STATE_ERROR);
        platform::SleepMs(10);
    } catch (tAssertException* e) {
        delete e;
        SetState(STATE_ENDED);
        LOG_F(ERROR, "[FATAL] %s", "Uncaught unknown exception on TDebugger Thread!");
        platform::SleepMs(10);
    } catch (...) {
        SetState(STATE_ENDED);
        LOG_F(ERROR, "[FATAL] %s", "Uncaught unknown exception on TDebugger Thread!");
        platform::SleepMs(10);
    }
}

void TDebuggerThread::DeliverMessage(std::shared_ptr<TDelivery> delivery) {
    if (QThread::currentThread() == thread()) {
        Deliver(delivery);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        inbox_.push_back(std::move(delivery));
    }
    QMetaObject::invokeMethod(this, "DrainInbox", Qt::QueuedConnection);
}

void TDebuggerThread::DrainInbox() {
    for (;;) {
        std::shared_ptr<TDelivery> delivery;
        {
            std::lock_guard<std::mutex> lock(inboxMutex_);
            if (inbox_.empty()) return;
            delivery = std::move(inbox_.front());
            inbox_.pop_front();
        }
        Deliver(delivery);
    }
}

void TDebuggerThread::Deliver(const std::shared_ptr<TDelivery>& delivery) {
    emit dbgMessageReceived(delivery->message.get());
    FinishDelivery(*delivery);
}

void TDebuggerThread::EmitEnd() {
    emit dbgEnd();
}

void TDebuggerThread::KeepAbandoned(std::shared_ptr<TDelivery> delivery) {
    std::lock_guard<std::mutex> lock(keptMutex_);
    kept_.push_back(std::move(delivery));
}
