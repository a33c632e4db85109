// TConnection: the debugger's view of one server connection. It turns received records into
// command objects and dispatches them: the server's quit ends the connection, file-system
// commands and the flush are answered at once, and every other command goes to the owner, whose
// receivers (on the owner's thread) may keep a command with an answer pending until they have
// filled its answer fields and released it.
//
// Ownership of the server's commands: the connection owns each one. A command without an answer
// lives until the owner's receivers have returned. A command with an answer lives until it has
// been answered; a receiver that keeps it must mark it handled (TReceiveMessage::SetHandled) and
// must not touch it after releasing it (ClearPending). A command still pending and unmarked when
// the receivers return is answered with its empty answer fields, so that no thread waits for an
// answer nobody will give. A command abandoned when the connection ends stays valid until the
// owner is destroyed.
#pragma once

#include "messages/message.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TConnectionSocketReader;
class TConnection;

// Raised by value when the server sends its quit (0x816D).
struct TQuitException {};

// One command on its way to the owner's receivers.
struct TDelivery {
    std::unique_ptr<TReceiveMessage> message;
    // Set once the receivers have returned (and the command, if nobody kept it, was released).
    std::atomic<bool> delivered{false};
};

// What a connection needs of the thread object that owns it.
class TConnectionOwner {
public:
    virtual ~TConnectionOwner() = default;
    // 2 while connected.
    virtual int GetState() = 0;
    // The connection whose queue a waiting thread keeps pumping.
    virtual TConnection* OwnerConnection() = 0;
    // Hands the command to the receivers on the owner's thread: at once when called there,
    // else queued. Sets delivered when they have returned.
    virtual void DeliverMessage(std::shared_ptr<TDelivery> delivery) = 0;
    // The start message's exchange has returned.
    virtual void EmitEnd() = 0;
    // Keeps a command that was delivered but will never be answered.
    virtual void KeepAbandoned(std::shared_ptr<TDelivery> delivery) = 0;
};

// Answers the server's file-system commands.
class TFileMessageHandler {
public:
    virtual ~TFileMessageHandler() = default;
    // True when the command was a file-system command, its answer fields now filled.
    virtual bool HandleFileMessage(TReceiveMessage* message) = 0;
};

// Called once the receivers have returned: a command with an answer that is still pending and
// that nobody marked handled is released (answered with its empty fields) and logged; then the
// delivery is marked done. The command must not be touched after this.
void FinishDelivery(TDelivery& delivery);

class TConnection {
public:
    static constexpr int REPLY_SLOTS = 128;

    TConnection(uint16_t channel, TConnectionOwner* owner);
    virtual ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    virtual bool Connect(int flags, const char* extra1, const char* extra2, const char* build) = 0;
    virtual void Disconnect() = 0;
    virtual uint8_t GetServerFlag() = 0;
    // Whether the command went to the owner (false for the ones answered here).
    virtual bool Dispatch(const std::shared_ptr<TDelivery>& delivery);
    virtual int8_t Send(uint16_t channel, TMessage* message) = 0;
    virtual int8_t SendReply(TReceiveMessage* message);
    virtual void MessageDone(TMessage* message);
    virtual bool PumpQueue();
    virtual bool IsQuitting();
    virtual bool IsConnected();
    virtual void TakePending(bool take);
    virtual TConnectionSocketReader* GetReader() = 0;

    void SetQuit(bool quit);
    uint16_t GetChannel() const { return channel_; }
    TConnectionOwner* GetOwner() const { return owner_; }
    // The command for a record, its body read through the reader; null for an unknown code.
    std::unique_ptr<TReceiveMessage> CreateMessage(uint16_t channel, uint16_t code);
    // One step of waiting: pumps the owner's queue and waits for the connection's next activity
    // (kWaitStepMs at most); false when the wait must end (no owner, the owner not connected, or
    // quitting). With seen (a count of Activity noted before the caller last looked at what it
    // waits for), whatever happened since ends the step at once. Everything such a wait waits
    // for signals Activity, so the step's limit only bounds how long a missed signal could
    // delay it: a connection held at a stop then wakes once a second, not a thousand times.
    static constexpr uint32_t kWaitStepMs = 1000;
    bool WaitStep();
    // With a socket (not -1), the step also ends at once when its peer closes it.
    bool WaitStep(uint64_t seen, int hangupSocket = -1);
    // What a thread waiting on this connection waits for has happened: a request was queued, a
    // command was released or delivered, an answer went out, the quit flag or the owner's state
    // changed.
    platform::Beacon& Activity() const { return *activity_; }
    void SignalActivity() const { activity_->Signal(); }
    // The first free reply slot, taken; null when all 128 are taken.
    ReplySlot* AllocReplySlot();
    // Gives a slot back.
    static void FreeReplySlot(ReplySlot* slot);

    // How many answers to the server's commands this connection has sent; a thread that released
    // a command can tell from it when the answer has left.
    uint64_t RepliesSent() const { return repliesSent_.load(std::memory_order_acquire); }

    // Answers the server's file-system commands: the connection's own remote file manager
    // unless replaced (not owned).
    void SetFileHandler(TFileMessageHandler* handler) { fileHandler_.store(handler); }

private:
    static constexpr uint8_t FLAG_QUIT = 0x01;
    static constexpr uint8_t FLAG_BUSY = 0x02;

    std::atomic<uint8_t> flags_{0};
    uint16_t channel_;
    TConnectionOwner* owner_;
    // Nothing in the adapter records a pending command, so TakePending has nothing to wait for.
    TMessage* pending_ = nullptr;
    ReplySlot slots_[REPLY_SLOTS] = {};
    // Lives as long as the connection: the handles it gave the server stay valid until then.
    std::unique_ptr<TFileMessageHandler> fileMan_;
    std::atomic<TFileMessageHandler*> fileHandler_{nullptr};
    // Shared with the commands it creates, which signal it on their release and may outlive it.
    std::shared_ptr<platform::Beacon> activity_ = std::make_shared<platform::Beacon>();

protected:
    std::atomic<uint64_t> repliesSent_{0};
};
