/*
 * Turns received records into command objects and dispatches them. The quit sets the quit flag and
 * throws. File-system commands and the flush are answered here. Commands that need a reply slot
 * take one, and the rest go to the owner, or are finished at once when there is none. Waits go
 * through WaitStep, which pumps the owner's connection queue and sleeps on the activity beacon
 * that commands share. flags_ holds the quit and busy bits, changed atomically.
 */
#include "remote/tconnection.h"

#include "lib_base/errors.h"
#include "lib_base/msgtrace.h"
#include "messages/factories.h"
#include "messages/message_codes.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "remote/tconnectionsocketreader.h"
#include "remote/tfileman.h"

namespace {

constexpr char kSource[] = "remote/tconnectionsocket";
constexpr uint16_t kFlushMessages = 0x0485;
constexpr uint16_t kFormActivate = 0x8062;
constexpr uint16_t kGuiCommandRunApp = 0x83D9;
constexpr uint16_t kDbgStarted = 0x027C;

} // namespace

void FinishDelivery(TDelivery& delivery) {
    TReceiveMessage* m = delivery.message.get();
    // Taken first: once delivered is set, the waiting thread may answer and delete the command.
    const std::shared_ptr<platform::Beacon> beacon = m->GetReleaseBeacon();
    // A command with neither an answer nor a reply slot is left as it is; only a pending one that
    // nobody claimed is released here.
    if ((m->HasAnswer() || m->GetReplySlot() != nullptr) && m->IsPending() && !m->IsHandled()) {
        LOG_F(WARNING,
              "Server message %s on channel %u was not handled: answered with its empty "
              "answer fields",
              MessageName(m->GetCode()), m->GetChannel());
        m->ClearPending();
    }
    // The release store publishes the cleared pending state before the flag, so a thread that
    // loads delivered with acquire sees it.
    delivery.delivered.store(true, std::memory_order_release);
    if (beacon != nullptr) beacon->Signal();
}

TConnection::TConnection(uint16_t channel, TConnectionOwner* owner)
    : channel_(channel), owner_(owner), fileMan_(std::make_unique<tFileMan>()) {
    // Defaults to the owned file manager; SetFileHandler swaps only this pointer, and fileMan_
    // stays owned.
    fileHandler_.store(fileMan_.get());
}

TConnection::~TConnection() = default;

void TConnection::SetQuit(bool quit) {
    if (quit) {
        flags_.fetch_or(FLAG_QUIT, std::memory_order_release);
    } else {
        // The cast keeps the mask to 8 bits, so only the quit bit is cleared.
        flags_.fetch_and(static_cast<uint8_t>(~FLAG_QUIT), std::memory_order_release);
    }
    // Wakes any thread in WaitStep so that it sees the change at once.
    SignalActivity();
}

bool TConnection::IsQuitting() {
    return (flags_.load(std::memory_order_acquire) & FLAG_QUIT) != 0;
}

bool TConnection::IsConnected() {
    // Here connected means only "not quitting"; TConnectionSocket overrides this with its client
    // id.
    return !IsQuitting();
}

bool TConnection::PumpQueue() {
    return true;
}

std::unique_ptr<TReceiveMessage> TConnection::CreateMessage(uint16_t channel, uint16_t code) {
    std::unique_ptr<TReceiveMessage> message = ReadReceiveMessage(channel, code, GetReader());
    if (message != nullptr) message->SetReleaseBeacon(activity_);
    return message;
}

bool TConnection::Dispatch(const std::shared_ptr<TDelivery>& delivery) {
    TReceiveMessage* m = delivery->message.get();
    const uint16_t code = m->GetCode();
    // The pending mark is cleared before the throw, so no thread waits for the quit command's
    // release.
    if (code == MESSAGE_CODE_QUIT) {
        SetQuit(true);
        m->ClearPending();
        throw TQuitException();
    }
    TFileMessageHandler* files = fileHandler_.load();
    // The flush is answered here even when no file handler claims it.
    if ((files != nullptr && files->HandleFileMessage(m)) || code == kFlushMessages) {
        TakePending(true);
        SendReply(m);
        m->ClearPending();
        m->SetHandled(true);
        return false;
    }
    if (m->NeedsReplySlot()) {
        ReplySlot* slot = AllocReplySlot();
        // Slots are given back when their commands are answered, so this takes 128 commands held
        // at once: end the connection in order rather than run without one.
        if (slot == nullptr) AssertThrow(kSource, __LINE__, "No reply slot left", false);
        m->SetReplySlot(slot);
        // Only these two codes are made modal; ReceiveMessage counts a modal command as handled.
        if (code == kFormActivate || code == kGuiCommandRunApp) m->SetModal(true);
    }
    if (m->HasAnswer() || m->IsReplySlotBusy() || (code & BIT_COMMIT) != 0) TakePending(true);
    if (owner_ != nullptr) {
        // The owner sets delivered itself; without an owner, FinishDelivery does it at once on
        // this thread.
        owner_->DeliverMessage(delivery);
    } else {
        FinishDelivery(*delivery);
    }
    return true;
}

int8_t TConnection::SendReply(TReceiveMessage* message) {
    // MarkAnswered
    if (message->HasAnswer() || message->GetCode() == kFormActivate) message->SetDone(true);
    return 0;
}

void TConnection::MessageDone(TMessage* message) {
    TakePending(false);
    // Marked done when no reply is awaited or the reply is ready; the start message still awaiting
    // its reply tells the owner instead.
    if (!message->IsWaitReply() || message->IsReady()) {
        message->SetDone(true);
    } else if (message->GetCode() == kDbgStarted && owner_ != nullptr) {
        owner_->EmitEnd();
    }
}

void TConnection::TakePending(bool /*take*/) {
    if (pending_ == nullptr) return;
    // Loops while the busy bit is set and WaitStep lets the wait go on; either way, the busy bit
    // is set afterwards.
    while ((flags_.load(std::memory_order_acquire) & FLAG_BUSY) != 0 && WaitStep()) {
    }
    flags_.fetch_or(FLAG_BUSY, std::memory_order_acq_rel);
    pending_ = nullptr;
}

bool TConnection::WaitStep() {
    // The count is taken now, so only activity after this call ends the step early.
    return WaitStep(activity_->Count());
}

bool TConnection::WaitStep(uint64_t seen, int hangupSocket) {
    // GetState is 2 while the owner is connected; anything else ends the wait.
    if (owner_ == nullptr || owner_->GetState() != 2 || IsQuitting()) return false;
    if (TConnection* c = owner_->OwnerConnection()) c->PumpQueue();
    if (hangupSocket < 0)
        activity_->WaitPast(seen, platform::WaitStepMs(kWaitStepMs));
    else
        activity_->WaitPastOrHangup(seen, platform::WaitStepMs(kWaitStepMs), hangupSocket);
    return true;
}

ReplySlot* TConnection::AllocReplySlot() {
    for (ReplySlot& slot : slots_) {
        uint8_t free = 0;
        // compare_exchange claims a free slot (0 to 1) atomically, so no two threads take the same
        // one; free is declared inside the loop because a failed exchange overwrites it.
        if (slot.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) return &slot;
    }
    return nullptr;
}

void TConnection::FreeReplySlot(ReplySlot* slot) {
    // The release store lets the next thread that takes the slot see the writes made while it was
    // held.
    if (slot != nullptr) slot->store(0, std::memory_order_release);
}
