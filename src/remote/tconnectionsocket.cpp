#include "remote/tconnectionsocket.h"

#include "lib_base/errors.h"
#include "lib_base/sockets.h"
#include "lib_comm/connerror.h"
#include "messages/catalogue.h"
#include "messages/message_codes.h"
#include "platform/log.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "remote/connection_cut.h"
#include "remote/exchange.h"
#include "remote/tconnectionsocketreader.h"

#include <QCoreApplication>
#include <QList>
#include <atomic>
#include <mutex>

namespace {

constexpr char kSource[] = "remote/tconnectionsocket";
constexpr uint16_t kDisconnectCode = 0xC146;
constexpr uint16_t kDbgStarted = 0x027C;

} // namespace

struct TConnectionSocket::Data {
    std::mutex queueMutex;
    bool secure = false;
    std::atomic<uint16_t> id{0};
    std::atomic<int8_t> error{0};
    QList<TMessage*> queue; // owned: a request sent without waiting belongs to the connection
    // A request taken from the queue and not yet sent (under queueMutex): the farewell waits for
    // it as for the queue, or it would overtake it.
    bool inHand = false;
    std::unique_ptr<TConnectionSocketManager> manager;
    std::unique_ptr<TConnectionSocketReader> reader;
    TExchange exchange;
    // The client lives while a thread is inside a send (users > 0); a disconnect asked for
    // meanwhile is carried out by the last one to leave.
    std::mutex lifeMutex;
    int users = 0;
    bool disconnectAsked = false;
    // The farewell's channel while it is armed, else -1; done once it has gone or failed.
    std::atomic<int> farewellChannel{-1};
    std::atomic<bool> farewellDone{false};
};

// Keeps the client alive for one send; fails at once on a connection that is not connected.
class TConnectionSocket::Use {
public:
    explicit Use(TConnectionSocket& c) : c_(c) {
        std::lock_guard<std::mutex> lock(c_.d_->lifeMutex);
        if (c_.d_->id.load(std::memory_order_acquire) == 0) {
            throw new tConnnErrorException(-1, kSource, __LINE__);
        }
        ++c_.d_->users;
    }
    ~Use() {
        std::lock_guard<std::mutex> lock(c_.d_->lifeMutex);
        if (--c_.d_->users == 0 && c_.d_->disconnectAsked) c_.DeleteClient();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    TConnectionSocket& c_;
};

// The exchange for one send, waited for as the packet layer's status wait does: running the
// calling thread's events. The disconnect message does not wait.
class TConnectionSocket::Hold {
public:
    Hold(TConnectionSocket& c, uint16_t code) : c_(c) {
        TExchange& ex = c_.d_->exchange;
        if (ex.TryEnter()) return;
        if (code == kDisconnectCode) {
            throw new tConnnErrorException(c_.d_->manager->CheckSocket(0), kSource, __LINE__);
        }
        do {
            QCoreApplication::processEvents();
        } while (!ex.TryEnter(platform::WaitStepMs(1)));
    }
    ~Hold() { c_.d_->exchange.Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    TConnectionSocket& c_;
};

// --- the packet layer and the manager of the connection

TConnectionSocketManCli::TConnectionSocketManCli(uint16_t id, tSocketBase* socket,
                                                 TConnectionSocket* connection, const char* name,
                                                 int port)
    : tMsgManCli(id, socket, nullptr, name, port), connection_(connection) {
    trace_.Reset();
}

void TConnectionSocketManCli::MessageReceived(TMsgPack* record, bool* handled) {
    *handled = false;
    if (connection_ == nullptr || connection_->IsQuitting()) return;
    connection_->ReceiveMessage(record, handled);
}

int TConnectionSocketManCli::ReceiveDataPack(tSocketBase* socket, TMemoryStream* pack) {
    if (connection_ != nullptr) connection_->BeforeRead(socket);
    return tMsgManCli::ReceiveDataPack(socket, pack);
}

void TConnectionSocketManCli::TraceReceive(uint16_t code, uint16_t channel) {
    trace_.TraceReceive(code, channel);
}

void TConnectionSocketManCli::TraceSend(uint16_t code, uint16_t channel, bool commit) {
    trace_.TraceSend(code, channel, commit);
}

void TConnectionSocketManCli::PackDone() {}

TMsgPack* TConnectionSocketManCli::SendMessage(uint16_t channel, uint16_t code, bool commit,
                                               TMemoryStream* body) {
    // A command the ending session left unanswered is not acknowledged either: after the quit,
    // or the debugger's farewell, nothing more goes to the server.
    if (code == MESSAGE_CODE_ACKL && connection_ != nullptr &&
        (connection_->IsQuitting() || connection_->FarewellDone()))
        return GetReplyStream();
    return tMsgManCli::SendMessage(channel, code, commit, body);
}

TConnectionSocketManager::TConnectionSocketManager(TConnectionSocket* connection)
    : connection_(connection) {}

tMsgManCli* TConnectionSocketManager::FindClient(uint16_t /*id*/) {
    return client_;
}

tMsgManCli* TConnectionSocketManager::CreateClient(uint16_t id, tSocketBase* socket,
                                                   tMessageCallback /*callback*/, const char* name,
                                                   int port) {
    client_ = new TConnectionSocketManCli(id, socket, connection_, name, port);
    return client_;
}

void TConnectionSocketManager::DisconnectClient() {
    Disconnect(1);
    client_ = nullptr;
}

// --- the connection

TConnectionSocket::TConnectionSocket(uint16_t channel, TConnectionOwner* owner)
    : TConnection(channel, owner), d_(std::make_unique<Data>()) {
    d_->manager = std::make_unique<TConnectionSocketManager>(this);
    remote::AddConnection(this);
}

TConnectionSocket::~TConnectionSocket() {
    remote::RemoveConnection(this);
    Disconnect();
    d_->reader.reset();
    d_->manager.reset();
    qDeleteAll(d_->queue);
}

void TConnectionSocket::SetServer(const QString& address, uint16_t port, bool secure) {
    address_ = address;
    port_ = port;
    d_->secure = secure;
}

void TConnectionSocket::SetBounds(const WaitBounds& bounds) {
    d_->manager->SetBounds(bounds);
}

const ConnectFailure& TConnectionSocket::LastFailure() const {
    return d_->manager->LastFailure();
}

TConnectionSocketManager* TConnectionSocket::GetManager() const {
    return d_->manager.get();
}

bool TConnectionSocket::Connect(int flags, const char* extra1, const char* extra2,
                                const char* build) {
    if (address_.isEmpty() || port_ == 0) return false;
    if (d_->secure) flags |= tCliConnManager::TLS_FLAG;
    int8_t error = 0;
    const QByteArray host = address_.toLocal8Bit();
    const uint16_t id = d_->manager->Connect(flags, host.constData(), port_, nullptr, &error,
                                             extra1, extra2, build);
    address_ = QString::fromLocal8Bit(d_->manager->GetServerName().c_str());
    port_ = d_->manager->GetPort();
    if (error != 0) throw new tConnnErrorException(error, kSource, __LINE__);
    if (id == 0) return false;
    TConnectionSocketManCli* client = d_->manager->GetClient();
    d_->reader =
        std::make_unique<TConnectionSocketReader>(client->GetReceived(), client->GetOutgoing());
    d_->id.store(id, std::memory_order_release);
    return true;
}

void TConnectionSocket::DeleteClient() {
    d_->disconnectAsked = false;
    d_->reader.reset();
    d_->manager->DisconnectClient();
}

void TConnectionSocket::Disconnect() {
    std::lock_guard<std::mutex> lock(d_->lifeMutex);
    if (d_->id.exchange(0, std::memory_order_acq_rel) == 0) return;
    if (d_->users == 0) {
        DeleteClient();
        return;
    }
    // A thread is still inside: wake it, and let it delete the client on its way out.
    d_->disconnectAsked = true;
    if (TConnectionSocketManCli* client = d_->manager->GetClient()) client->Interrupt();
}

void TConnectionSocket::Interrupt() {
    d_->manager->Interrupt();
    std::lock_guard<std::mutex> lock(d_->lifeMutex);
    if (TConnectionSocketManCli* client = d_->manager->GetClient()) client->Interrupt();
}

bool TConnectionSocket::PeerClosed() {
    std::lock_guard<std::mutex> lock(d_->lifeMutex);
    if (d_->id.load(std::memory_order_acquire) == 0) return true;
    TConnectionSocketManCli* client = d_->manager->GetClient();
    if (client == nullptr || client->GetStatus() == tMsgManager::STATUS_FAILED) return true;
    return winsock::PeerHasClosed(client->GetSocket()->GetHandle());
}

int TConnectionSocket::HeldSocket() {
    std::lock_guard<std::mutex> lock(d_->lifeMutex);
    TConnectionSocketManCli* client = d_->manager->GetClient();
    if (d_->id.load(std::memory_order_acquire) == 0 || client == nullptr) return -1;
    return static_cast<int>(client->GetSocket()->GetHandle());
}

bool TConnectionSocket::IsConnected() {
    return d_->id.load(std::memory_order_acquire) != 0;
}

uint8_t TConnectionSocket::GetServerFlag() {
    return d_->manager->GetServerFlag();
}

TConnectionSocketReader* TConnectionSocket::GetReader() {
    return d_->reader.get();
}

int8_t TConnectionSocket::Send(uint16_t /*channel*/, TMessage* message) {
    if (message->IsWaitReply()) {
        Transmit(message);
        return d_->error.load(std::memory_order_acquire);
    }
    if (!IsConnected()) throw new tConnnErrorException(-1, kSource, __LINE__);
    {
        // Held only to move one pointer: waiting for it costs less than retrying later.
        std::lock_guard<std::mutex> lock(d_->queueMutex);
        d_->queue.append(message);
    }
    SignalActivity();
    return d_->error.load(std::memory_order_acquire);
}

void TConnectionSocket::Transmit(TMessage* message) {
    Use use(*this);
    Hold hold(*this, message->GetCode());
    d_->error.store(WriteAndSend(message, message->GetCode(), message->IsWaitReply()),
                    std::memory_order_release);
    if (message->IsWaitReply()) message->ReadBody(d_->reader.get());
}

int8_t TConnectionSocket::WriteAndSend(TMessage* message, uint16_t code, bool wait) {
    // A disconnect that came while this thread waited for the exchange.
    if (!IsConnected()) throw new tConnnErrorException(-1, kSource, __LINE__);
    TMemoryStream* output = d_->reader->GetOutput();
    output->Clear();
    message->WriteBody(d_->reader.get());
    const int r = d_->manager->Send(0, message->GetChannel(), code,
                                    reinterpret_cast<const char*>(output->GetBuffer()),
                                    static_cast<int>(output->GetSize()), wait);
    const int8_t error = static_cast<int8_t>(d_->manager->CheckSocket(0));
    if (r < 0) throw new tConnnErrorException(error, kSource, __LINE__);
    return error;
}

void TConnectionSocket::Farewell(uint16_t channel) {
    if (d_->farewellDone.load(std::memory_order_acquire)) return;
    // A closed connection says nothing more.
    if (!IsConnected() || PeerClosed()) {
        d_->farewellDone.store(true, std::memory_order_release);
        SignalActivity();
        return;
    }
    d_->farewellChannel.store(channel, std::memory_order_release);
    if (d_->exchange.TryEnter()) {
        // Idle with nothing queued, or the reader parked: this thread sends it now.
        struct Left {
            TExchange& exchange;
            ~Left() { exchange.Leave(); }
        } left{d_->exchange};
        bool queued = true;
        {
            std::lock_guard<std::mutex> lock(d_->queueMutex);
            queued = !d_->queue.isEmpty() || d_->inHand;
        }
        TConnectionSocketManCli* client = d_->manager->GetClient();
        if (!queued && client != nullptr && client->GetStatus() == tMsgManager::STATUS_IDLE) {
            SendFarewell();
            return;
        }
    }
    SignalActivity();
}

bool TConnectionSocket::FarewellDone() const {
    return d_->farewellDone.load(std::memory_order_acquire);
}

void TConnectionSocket::SendFarewell() {
    const int channel = d_->farewellChannel.exchange(-1, std::memory_order_acq_rel);
    if (channel < 0) return;
    MESSAGE_YB_DBGDISCONNECT farewell(static_cast<uint16_t>(channel));
    farewell.SetWaitReply(true);
    try {
        Transmit(&farewell);
    } catch (tConnnErrorException* e) {
        delete e;
    } catch (tAssertException* e) {
        delete e;
    }
    d_->farewellDone.store(true, std::memory_order_release);
    SignalActivity();
}

void TConnectionSocket::BeforeRead(tSocketBase* socket) {
    // The step's limit is the packet layer's own wait for a piece: a connection that waits for
    // the server wakes no more often than it did.
    constexpr uint32_t kStepMs = 5000;
    TConnectionSocketManCli* client = d_->manager->GetClient();
    for (;;) {
        const uint64_t seen = Activity().Count();
        if (d_->farewellChannel.load(std::memory_order_acquire) >= 0 && client != nullptr) {
            // Sent as a send of this thread's: the layer is idle between two packets.
            client->SetStatus(tMsgManager::STATUS_IDLE);
            SendFarewell();
            if (client->GetStatus() == tMsgManager::STATUS_IDLE)
                client->SetStatus(tMsgManager::STATUS_RECEIVING);
            return;
        }
        const SOCKET handle = socket->GetHandle();
        if (handle == INVALID_SOCKET || socket->HasBufferedInput() || winsock::HasInput(handle))
            return;
        Activity().WaitPastOrReadable(seen, kStepMs, static_cast<int>(handle));
    }
}

bool TConnectionSocket::PumpQueue() {
    if (IsQuitting()) return false;
    TMessage* message = nullptr;
    bool looked = false;
    if (d_->queueMutex.try_lock()) {
        looked = true;
        if (!d_->queue.isEmpty()) {
            message = d_->queue.takeFirst();
            d_->inHand = true;
        }
        d_->queueMutex.unlock();
    }
    // The farewell goes after what was queued before it.
    if (looked && message == nullptr && d_->farewellChannel.load(std::memory_order_acquire) >= 0) {
        SendFarewell();
        return true;
    }
    if (message == nullptr) return false;
    std::unique_ptr<TMessage> owned(message);
    struct Sent {
        Data& d;
        ~Sent() {
            std::lock_guard<std::mutex> lock(d.queueMutex);
            d.inHand = false;
        }
    } sent{*d_};
    if (message->GetCode() == kDbgStarted) message->SetWaitReply(true);
    Transmit(message);
    if (!IsQuitting()) MessageDone(message);
    return true;
}

int8_t TConnectionSocket::SendReply(TReceiveMessage* message) {
    if (!IsQuitting() && message->HasAnswer()) {
        message->SetCode(MESSAGE_CODE_RETURN);
        message->SetWaitReply(false);
        Transmit(message);
        repliesSent_.fetch_add(1, std::memory_order_release);
        SignalActivity();
    }
    if (!IsQuitting()) TConnection::SendReply(message);
    return d_->error.load(std::memory_order_acquire);
}

namespace {

// Gives the turn up while the calling thread waits for a command's release.
class Parked {
public:
    explicit Parked(TExchange& exchange) : exchange_(exchange) { exchange_.Park(); }
    ~Parked() { exchange_.Resume(); }
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;

private:
    TExchange& exchange_;
};

} // namespace

void TConnectionSocket::ReceiveMessage(TMsgPack* record, bool* handled) {
    *handled = false;
    if (IsQuitting()) return;
    std::unique_ptr<TReceiveMessage> created =
        CreateMessage(record->GetChannel(), record->GetCode());
    if (created == nullptr) return; // unknown code: acknowledged with its pack
    auto delivery = std::make_shared<TDelivery>();
    delivery->message = std::move(created);
    TReceiveMessage* m = delivery->message.get();
    if (!Dispatch(delivery)) {
        *handled = m->HasAnswer() || m->IsModal();
        return;
    }
    ReplySlot* slot = m->GetReplySlot();
    if (!m->HasAnswer() && slot == nullptr) return; // nothing to wait for

    // Until the command is answered, its receiver may hold it: if this thread leaves without
    // answering, the owner keeps it, and its reply slot is free again.
    struct Abandon {
        TConnectionOwner* owner;
        const std::shared_ptr<TDelivery>& delivery;
        ReplySlot* slot;
        bool answered = false;
        ~Abandon() {
            if (answered) return;
            if (owner != nullptr) owner->KeepAbandoned(delivery);
            FreeReplySlot(slot);
        }
    } abandon{GetOwner(), delivery, slot};

    if (slot != nullptr) *handled = m->HasAnswer() || m->IsModal();
    auto released = [&] {
        return delivery->delivered.load(std::memory_order_acquire) && !m->IsPending();
    };
    if (!released()) {
        Parked parked(d_->exchange);
        // Nobody reads the connection while a command is held: the wait itself watches for the
        // server closing it, and leaves the command to the owner then, so that this thread's
        // receive meets the end and the connection ends as when the program runs.
        const int socket = HeldSocket();
        for (;;) {
            // Noted before the look, so that a release right after it ends the step at once.
            const uint64_t seen = Activity().Count();
            if (released()) break;
            if (IsQuitting() || !WaitStep(seen, socket)) return;
            if (socket >= 0 && !released() && !IsQuitting() && PeerClosed()) {
                LOG_F(INFO, "The server closed the connection while one of its commands was held");
                return;
            }
        }
    }
    *handled = m->HasAnswer() || m->IsModal();
    SendReply(m);
    abandon.answered = true;
    FreeReplySlot(slot);
}
