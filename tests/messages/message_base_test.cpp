/*
 * Tests the flag logic of the message base classes through two minimal subclasses: a request whose
 * wait flag comes from its constructor and a command that can be marked as having an answer. It
 * checks fresh messages, that each flag bit sets and clears without touching the others, the ready
 * rules of both kinds, the reply slot, the exact set of codes that need one, and that clearing the
 * pending bit makes an earlier write visible to a polling thread.
 */
#include "messages/message.h"

#include <thread>
#include <tuple>

#include <gtest/gtest.h>

namespace {

struct TestRequest : TSendMessage {
    TestRequest(uint16_t channel, uint16_t code, bool wait) : TSendMessage(channel, code, wait) {}
};

struct TestCommand : TReceiveMessage {
    TestCommand(uint16_t channel, uint16_t code, bool answer = false)
        : TReceiveMessage(channel, code) {
        if (answer) SetHasAnswer();
    }
    int answer = 0; // written by the "controller" before it releases the command
};

} // namespace

TEST(MessageBase, FreshMessages) {
    TestRequest waiting(7, 0x8149, true), queued(1, 0x027C, false);
    EXPECT_EQ(7, waiting.GetChannel());
    EXPECT_EQ(0x8149, waiting.GetCode());
    EXPECT_TRUE(waiting.IsPending());
    EXPECT_TRUE(waiting.IsWaitReply());
    EXPECT_FALSE(waiting.IsReady());
    EXPECT_FALSE(queued.IsWaitReply());

    TestCommand command(3, 0x814C);
    EXPECT_EQ(3, command.GetChannel());
    EXPECT_TRUE(command.IsPending());
    EXPECT_FALSE(command.IsWaitReply());
    EXPECT_FALSE(command.IsReady());
    EXPECT_FALSE(command.IsModal());
    EXPECT_FALSE(command.HasAnswer());
    EXPECT_EQ(nullptr, command.GetReplySlot());
    EXPECT_TRUE(TestCommand(3, 0x814C, true).HasAnswer());
}

TEST(MessageBase, FlagBitsAreIndependent) {
    TestRequest m(1, 0x8150, false);
    m.SetDone(true);
    m.SetWaitReply(true);
    EXPECT_TRUE(m.IsPending());
    EXPECT_EQ(0x03, m.ClearPending()); // done and wait stay
    EXPECT_FALSE(m.IsPending());
    EXPECT_TRUE(m.IsWaitReply());
    EXPECT_TRUE(m.IsReady());
    m.SetWaitReply(false);
    m.SetDone(false);
    EXPECT_FALSE(m.IsWaitReply());
    EXPECT_FALSE(m.IsReady());
    EXPECT_FALSE(m.IsPending());

    TestCommand c(9, 0x814C, true);
    // Changing the code keeps the channel, the pending bit and the answer flag as they were.
    c.SetCode(0xC16E);
    EXPECT_EQ(0xC16E, c.GetCode());
    EXPECT_EQ(9, c.GetChannel());
    EXPECT_TRUE(c.IsPending());
    EXPECT_TRUE(c.HasAnswer());
    c.SetModal(true);
    EXPECT_TRUE(c.IsModal());
    c.SetModal(false);
    EXPECT_FALSE(c.IsModal());
    EXPECT_TRUE(c.HasAnswer());
}

TEST(MessageBase, RequestIsReadyIsTheDoneBit) {
    for (bool wait : {false, true})
        for (bool clear : {false, true}) {
            TestRequest m(1, 0x8150, wait);
            // A request's readiness depends on the done bit alone, whether or not it waits or is
            // still pending.
            if (clear) m.ClearPending();
            EXPECT_FALSE(m.IsReady());
            m.SetDone(true);
            EXPECT_TRUE(m.IsReady());
        }
}

TEST(MessageBase, CommandIsReady) {
    // Ready only when done and handled, and not both wait and pending.
    for (int bits = 0; bits < 16; ++bits) {
        const bool done = bits & 1, handled = bits & 2, wait = bits & 4, pending = bits & 8;
        TestCommand c(1, 0x814C);
        c.SetDone(done);
        c.SetHandled(handled);
        c.SetWaitReply(wait);
        if (!pending) c.ClearPending();
        // Bit 0 is done, 1 handled, 2 wait, 3 pending: 0b0011 is ready, and so are its variants
        // with wait (0b0111) or pending (0b1011), while 0b1111 is not because wait and pending are
        // both set.
        const bool expected = bits == 0b0011 || bits == 0b0111 || bits == 0b1011;
        EXPECT_EQ(expected, c.IsReady()) << "done " << done << " handled " << handled << " wait "
                                         << wait << " pending " << pending;
    }
}

TEST(MessageBase, ReplySlot) {
    TestCommand c(1, 0x8062);
    EXPECT_FALSE(c.IsReplySlotBusy());
    ReplySlot slot{0};
    c.SetReplySlot(&slot);
    EXPECT_EQ(&slot, c.GetReplySlot());
    EXPECT_FALSE(c.IsReplySlotBusy());
    // The busy check reads through the stored pointer, so a change to slot after SetReplySlot
    // shows; slot must outlive the command.
    slot = 1;
    EXPECT_TRUE(c.IsReplySlotBusy());
}

TEST(MessageBase, NeedsReplySlotExactlyForTheSevenCodes) {
    std::vector<uint16_t> codes;
    // The 32-bit counter lets the scan end after 0xFFFF; the result must list exactly these seven
    // codes in ascending order.
    for (uint32_t code = 0; code <= 0xFFFF; ++code)
        if (TestCommand(1, static_cast<uint16_t>(code)).NeedsReplySlot())
            codes.push_back(static_cast<uint16_t>(code));
    EXPECT_EQ((std::vector<uint16_t>{0x805E, 0x8062, 0x809C, 0x8173, 0x836E, 0x83D9, 0x8478}),
              codes);
}

// The controller writes the answer and then releases the command; the connection thread polls
// the pending bit and must then see the answer. Run under ThreadSanitizer to check the ordering.
TEST(MessageBase, ClearPendingPublishesTheAnswer) {
    for (int round = 0; round < 200; ++round) {
        TestCommand c(1, 0x814C, true);
        int seen = -1;
        std::thread poller([&] {
            while (c.IsPending())
                std::this_thread::yield();
            seen = c.answer;
        });
        // The answer is written before ClearPending, the order the poller relies on; seen is read
        // only after join.
        c.answer = round + 1;
        c.ClearPending();
        poller.join();
        ASSERT_EQ(round + 1, seen);
    }
}
