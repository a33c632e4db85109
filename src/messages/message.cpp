/*
 * Implements the flags byte shared by every message and the readiness rule of each direction.
 * Every flag change is an atomic read-modify-write, so the connection thread and the main thread
 * can change bits at the same time. ClearPending is the release step that hands a held message
 * back and signals its beacon. A request is ready once it is done. A command also needs to be
 * handled and must not be both waiting and pending.
 */
#include "messages/message.h"

#include "platform/sync.h"

// Every message starts pending, so it stays held until ClearPending runs.
TMessage::TMessage(uint16_t channel, uint16_t code)
    : flags(FLAG_PENDING), channel(channel), code(code) {}

TMessage::~TMessage() = default;

void TMessage::ReadBody(TConnectionReader*) {}

void TMessage::WriteBody(TConnectionReader*) {}

void TMessage::SetFlag(uint8_t bit, bool on) {
    if (on)
        flags.fetch_or(bit, std::memory_order_acq_rel);
    else
        flags.fetch_and(static_cast<uint8_t>(~bit), std::memory_order_acq_rel);
}

void TMessage::SetDone(bool done) {
    SetFlag(FLAG_DONE, done);
}

void TMessage::SetWaitReply(bool wait) {
    SetFlag(FLAG_WAIT, wait);
}

bool TMessage::IsWaitReply() const {
    return (Flags() & FLAG_WAIT) != 0;
}

uint8_t TMessage::ClearPending() {
    // Taken first: once pending is clear, the waiting thread may answer and delete this message.
    const std::shared_ptr<platform::Beacon> beacon = releaseBeacon;
    // Release: the answer members written before this call are visible to whoever sees it.
    const uint8_t old =
        flags.fetch_and(static_cast<uint8_t>(~FLAG_PENDING), std::memory_order_release);
    if (beacon != nullptr) beacon->Signal();
    // This returns the old byte with pending removed: for example, an old value of 0x07 (done,
    // wait, pending) returns 0x03.
    return static_cast<uint8_t>(old & ~FLAG_PENDING);
}

bool TMessage::IsPending() const {
    return (Flags() & FLAG_PENDING) != 0;
}

TSendMessage::TSendMessage(uint16_t channel, uint16_t code, bool wait) : TMessage(channel, code) {
    SetWaitReply(wait);
}

bool TSendMessage::IsReady() const {
    return (Flags() & FLAG_DONE) != 0;
}

TReceiveMessage::TReceiveMessage(uint16_t channel, uint16_t code) : TMessage(channel, code) {}

bool TReceiveMessage::IsReady() const {
    const uint8_t f = Flags();
    const bool waitAndPending = (f & FLAG_WAIT) != 0 && (f & FLAG_PENDING) != 0;
    // For example, flags 0x07 on a handled command are not ready, because wait and pending are
    // both set; once ClearPending leaves 0x03, it is ready.
    return (f & FLAG_DONE) != 0 && handled != 0 && !waitAndPending;
}

void TReceiveMessage::SetModal(bool modal) {
    if (modal)
        receiveFlags |= RECEIVE_MODAL;
    else
        receiveFlags &= static_cast<uint8_t>(~RECEIVE_MODAL);
}

bool TReceiveMessage::IsReplySlotBusy() const {
    // A command without a slot is never busy; a nonzero byte means the main thread has not yet
    // cleared it.
    return replySlot != nullptr && replySlot->load(std::memory_order_acquire) != 0;
}

bool TReceiveMessage::NeedsReplySlot() const {
    // This matches the full code including the 0x8000 bit, so the same number without that bit
    // matches nothing here.
    switch (GetCode()) {
    case 0x805E: // EXECUTEGETFILE
    case 0x8062: // FORMACTIVATE
    case 0x809C: // MESSAGEBOX
    case 0x8173: // SHOWHELPDLG
    case 0x836E: // 4GLWAITSUBMIT
    case 0x83D9: // GUICOMMANDRUNAPP
    case 0x8478: // SETTABFOCUS
        return true;
    default:
        return false;
    }
}
