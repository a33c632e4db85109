#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class TConnectionReader;
namespace platform {
class Beacon;
}

// The byte of the connection's reply-slot table that a command holds while the controller decides
// its answer. The main thread clears it and the connection thread polls it, so it is atomic.
using ReplySlot = std::atomic<uint8_t>;

// One protocol message: a flags byte, the channel and the code, and the two body operations.
//
// A held command crosses threads by its pending bit alone: the main thread fills the answer
// members and then clears pending (release); the connection thread polls the bit (acquire) and
// then sends the answer, so the flags byte is atomic. A thread that waits for the release waits on
// the message's beacon, which the release signals.
class TMessage {
public:
    virtual ~TMessage();

    TMessage(const TMessage&) = delete;
    TMessage& operator=(const TMessage&) = delete;

    // Read or write the body fields through the reader; the base has none.
    virtual void ReadBody(TConnectionReader* reader);
    virtual void WriteBody(TConnectionReader* reader);
    virtual bool IsReady() const = 0;

    uint16_t GetChannel() const { return channel; }
    uint16_t GetCode() const { return code; }
    // The answer path re-codes a command as its own answer.
    void SetCode(uint16_t newCode) { code = newCode; }

    void SetDone(bool done);
    void SetWaitReply(bool wait);
    bool IsWaitReply() const;
    // Releases a held message; the only way pending is cleared. Returns the new flags byte.
    uint8_t ClearPending();
    bool IsPending() const;
    // What ClearPending signals; set by the connection before anyone else sees the message.
    void SetReleaseBeacon(std::shared_ptr<platform::Beacon> beacon) {
        releaseBeacon = std::move(beacon);
    }
    const std::shared_ptr<platform::Beacon>& GetReleaseBeacon() const { return releaseBeacon; }

protected:
    static constexpr uint8_t FLAG_DONE = 0x01;
    static constexpr uint8_t FLAG_WAIT = 0x02;
    static constexpr uint8_t FLAG_PENDING = 0x04;

    TMessage(uint16_t channel, uint16_t code);

    uint8_t Flags() const { return flags.load(std::memory_order_acquire); }

private:
    void SetFlag(uint8_t bit, bool on);

    std::atomic<uint8_t> flags;
    uint16_t channel;
    uint16_t code;
    // Shared: the message may be gone the moment its release is seen, and the beacon must not.
    std::shared_ptr<platform::Beacon> releaseBeacon;
};

// The adapter's requests: WriteBody writes the request, ReadBody reads the server's answer.
class TSendMessage : public TMessage {
public:
    bool IsReady() const override;

protected:
    TSendMessage(uint16_t channel, uint16_t code, bool wait);
};

// The server's commands: ReadBody reads the command, WriteBody writes our answer.
class TReceiveMessage : public TMessage {
public:
    bool IsReady() const override;

    void SetModal(bool modal);
    bool IsModal() const { return (receiveFlags & RECEIVE_MODAL) != 0; }
    bool HasAnswer() const { return (receiveFlags & RECEIVE_HAS_ANSWER) != 0; }

    void SetHandled(bool value) { handled = value ? 1 : 0; }
    // A receiver that keeps a command to answer it later marks it handled; the connection answers
    // a command that nobody marked with its empty answer fields.
    bool IsHandled() const { return handled != 0; }

    void SetReplySlot(ReplySlot* slot) { replySlot = slot; }
    ReplySlot* GetReplySlot() const { return replySlot; }
    bool IsReplySlotBusy() const;
    // The seven commands that the dispatcher gives a reply slot, by full code.
    bool NeedsReplySlot() const;

protected:
    TReceiveMessage(uint16_t channel, uint16_t code);

    // Only the constructor of a class that expects an answer calls this.
    void SetHasAnswer() { receiveFlags |= RECEIVE_HAS_ANSWER; }

private:
    static constexpr uint8_t RECEIVE_MODAL = 0x01;
    static constexpr uint8_t RECEIVE_HAS_ANSWER = 0x02;

    uint8_t receiveFlags = 0;
    uint8_t handled = 0;
    ReplySlot* replySlot = nullptr;
};
