/*
 * Checks the two message factories against the descriptor table: for each 16-bit code a factory
 * must build an object exactly when the table lists the code under its role, of the named class,
 * with the given code and channel and fresh flags. Further tests cover a code both roles share,
 * codes that build nothing, argument order, reading bodies, cleanup when a body read throws, and
 * failed allocation.
 */
#include "garbage_new.h"
#include "messages/catalogue.h"
#include "messages/descriptors.h"
#include "messages/factories.h"
#include "wire.h"

#include <cstring>
#include <map>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

using messages::MessageDescriptor;
using messages::MessageRole;

namespace {

// Indexes one role's descriptors by code; a code listed twice under the same role keeps its last
// entry, since each one overwrites the slot.
std::map<uint16_t, const MessageDescriptor*> ByCode(MessageRole role) {
    std::map<uint16_t, const MessageDescriptor*> out;
    const MessageDescriptor* d = messages::MessageDescriptors();
    for (size_t i = 0; i < messages::MessageDescriptorCount(); ++i)
        if (d[i].role == role) out[d[i].code] = &d[i];
    return out;
}

// The dynamic type's mangled name holds the class name as written.
bool IsClass(const TMessage& m, const char* name) {
    const std::string mangled = typeid(m).name();
    // Under GCC and Clang a class at global scope mangles as its name's length followed by the
    // name, so "MESSAGE_YB_EXISTDIR" must equal "19MESSAGE_YB_EXISTDIR".
    return mangled == std::to_string(std::strlen(name)) + name;
}

} // namespace

TEST(Factories, ExhaustiveOverAllCodes) {
    const auto requests = ByCode(MessageRole::Request);
    const auto commands = ByCode(MessageRole::Command);
    int sendHits = 0, receiveHits = 0;
    // A 32-bit counter lets the loop end after 0xFFFF; a uint16_t counter would wrap to 0 and
    // never stop.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const uint16_t code = static_cast<uint16_t>(c);
        // Wraps to 16 bits: c = 0xFFFF gives 0x6FFFC, kept as 0xFFFC; varying the channel with the
        // code exposes a factory that swaps or drops its arguments.
        const uint16_t channel = static_cast<uint16_t>(c * 7 + 3);
        auto request = SendMessageFactory(code, channel);
        auto command = ReceiveMessageFactory(code, channel);
        auto r = requests.find(code);
        auto k = commands.find(code);
        // These fatal checks come first because the blocks below dereference r and k, which is
        // valid only when the code was found in the matching map.
        ASSERT_EQ(r != requests.end(), request != nullptr) << std::hex << code;
        ASSERT_EQ(k != commands.end(), command != nullptr) << std::hex << code;
        if (request) {
            ++sendHits;
            EXPECT_TRUE(IsClass(*request, r->second->name)) << r->second->name;
            EXPECT_EQ(code, request->GetCode());
            EXPECT_EQ(channel, request->GetChannel());
            EXPECT_EQ(r->second->waits, request->IsWaitReply()) << r->second->name;
            EXPECT_TRUE(request->IsPending());
            EXPECT_FALSE(request->IsReady());
        }
        if (command) {
            ++receiveHits;
            EXPECT_TRUE(IsClass(*command, k->second->name)) << k->second->name;
            EXPECT_EQ(code, command->GetCode());
            EXPECT_EQ(channel, command->GetChannel());
            EXPECT_EQ(k->second->hasAnswer, command->HasAnswer()) << k->second->name;
            EXPECT_FALSE(command->IsWaitReply());
            EXPECT_TRUE(command->IsPending());
            EXPECT_FALSE(command->IsModal());
            EXPECT_FALSE(command->IsReady());
            EXPECT_EQ(nullptr, command->GetReplySlot());
        }
    }
    // The totals pin how many codes each factory serves, catching a code dropped from table and
    // factory together.
    EXPECT_EQ(175, sendHits);
    EXPECT_EQ(981, receiveHits);
}

TEST(Factories, CodesThatStandOut) {
    // One number, two classes: each factory gives its own role.
    EXPECT_NE(nullptr, As<MESSAGE_YB_MNTGETSTATUS>(SendMessageFactory(0x0004, 1).get()));
    EXPECT_NE(nullptr, As<MESSAGE_YB_ADDRESTRI>(ReceiveMessageFactory(0x0004, 1).get()));

    auto action = ReceiveMessageFactory(0x814C, 5);
    ASSERT_NE(nullptr, As<MESSAGE_YB_DBGGETACTION>(action.get()));
    EXPECT_EQ(5, action->GetChannel());
    EXPECT_TRUE(action->HasAnswer());
    EXPECT_TRUE(action->IsPending());

    auto breakpoint = SendMessageFactory(0x8150, 3);
    ASSERT_NE(nullptr, As<MESSAGE_YB_DBGSETBREAK>(breakpoint.get()));
    EXPECT_EQ(3, breakpoint->GetChannel());

    // Known numbers under other flag bits, codes without a class, a request code.
    for (uint16_t code : {0x014C, 0x413A, 0xC16E, 0x0000, 0xFFFF}) {
        EXPECT_EQ(nullptr, SendMessageFactory(code, 1)) << std::hex << code;
        EXPECT_EQ(nullptr, ReceiveMessageFactory(code, 1)) << std::hex << code;
    }
    EXPECT_EQ(nullptr, ReceiveMessageFactory(0x8149, 1));
    EXPECT_EQ(nullptr, SendMessageFactory(0x814C, 1));

    // The create functions take the channel first.
    EXPECT_EQ(0x816D, CreateReceiveMessage(2, 0x816D)->GetCode());
    EXPECT_EQ(2, CreateReceiveMessage(2, 0x816D)->GetChannel());
    EXPECT_EQ(0x01DC, CreateSendMessage(2, 0x01DC)->GetCode());
}

TEST(Factories, ReadFunctionsReadTheBody) {
    Wire w;
    // Little-endian: the bytes 78 56 34 12 read as 0x12345678, and the trailing 0xEE is surplus.
    w.Feed(Bytes{0x78, 0x56, 0x34, 0x12, 0xEE}, 4, 0x8151);
    auto info = ReadReceiveMessage(4, 0x8151, &w.reader);
    ASSERT_NE(nullptr, As<MESSAGE_YB_DBGSETINFO>(info.get()));
    EXPECT_EQ(0x12345678u, static_cast<MESSAGE_YB_DBGSETINFO&>(*info).handle);
    // A read that takes nothing leaves the position at 0 (below), so 4 means only the handle's
    // four bytes were taken.
    EXPECT_EQ(4u, w.InputPosition());

    // A code without a class reads nothing.
    w.Feed(Bytes{0x01, 0x02, 0x03, 0x04}, 4, 0x8149);
    EXPECT_EQ(nullptr, ReadReceiveMessage(4, 0x8149, &w.reader));
    EXPECT_EQ(0u, w.InputPosition());

    w.Feed(Bytes{'O', 'K', 0x00}, 1, 0xC16E);
    // The record was fed under 0xC16E, yet the class follows the code passed here, 0x01DC.
    auto pulse = ReadSendMessage(1, 0x01DC, &w.reader);
    ASSERT_NE(nullptr, As<MESSAGE_YB_PULSESERVER>(pulse.get()));
    EXPECT_STREQ("OK", static_cast<MESSAGE_YB_PULSESERVER&>(*pulse).reply.c_str());
    EXPECT_EQ(nullptr, ReadSendMessage(1, 0x814C, &w.reader));
}

// The object built for a record whose body runs short is freed on the way out; the leak checker
// of the sanitised build catches it otherwise.
TEST(Factories, ReadReceiveMessageFreesTheObjectWhenTheBodyFails) {
    Wire w;
    // One zero byte is too short for each of these bodies, so each read must throw; the catcher
    // deletes the thrown pointer, and a read that throws nothing leaves failure empty and fails
    // the check.
    for (uint16_t code : {0x814C, 0x8151, 0x815F, 0x0317, 0x8155}) {
        w.Feed(Bytes{0x00}, 1, code);
        std::string failure;
        try {
            ReadReceiveMessage(1, code, &w.reader);
        } catch (tAssertException* e) {
            failure = e->message ? e->message : "";
            delete e;
        }
        EXPECT_NE("", failure) << std::hex << code;
    }
}

TEST(Factories, SendFactoryYieldsNullWhenTheObjectCannotBeAllocated) {
    // Only the next allocation throws std::bad_alloc and the flag then clears itself, so the
    // factory must turn that into null and the following call must succeed.
    FailNextAllocation();
    EXPECT_EQ(nullptr, SendMessageFactory(0x8150, 1));
    EXPECT_NE(nullptr, SendMessageFactory(0x8150, 1));
}
