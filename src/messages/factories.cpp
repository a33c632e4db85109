/*
 * Turns a message code into a new object of its catalogue class, with one switch per direction.
 * Each switch is built by expanding catalogue.def through case macros that keep only the classes
 * of that direction's role. The public factories wrap the raw pointer in unique_ptr. The Create
 * functions only swap the argument order. The Read functions also read the body when a class was
 * found.
 */
#include "messages/factories.h"

#include "messages/catalogue.h"

#include <new>

// One case per class of the factory's role; a code twice in one role does not compile.
#define NO_FIELDS
// The macro name joins the switch's role with the class's role, and only a matching pair expands
// to a case, so a command switch never builds a request.
#define CATALOGUE_CASE_OF_COMMAND_COMMAND(name, code)                                              \
    case code:                                                                                     \
        return new name(channel);
#define CATALOGUE_CASE_OF_COMMAND_REQUEST(name, code)
#define CATALOGUE_CASE_OF_REQUEST_REQUEST(name, code)                                              \
    case code:                                                                                     \
        return new name(channel);
#define CATALOGUE_CASE_OF_REQUEST_COMMAND(name, code)

namespace {

// Plain switches over raw pointers: one unique_ptr per case makes this file very slow to compile.
TReceiveMessage* NewCommand(uint16_t code, uint16_t channel) {
    switch (code) {
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    CATALOGUE_CASE_OF_COMMAND_##role(name, code)
#include "messages/catalogue.def"
#undef MESSAGE_CLASS
    // Reached by an unknown code, or by a code whose class has the other role.
    default:
        return nullptr;
    }
}

TSendMessage* NewRequest(uint16_t code, uint16_t channel) {
    switch (code) {
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    CATALOGUE_CASE_OF_REQUEST_##role(name, code)
#include "messages/catalogue.def"
#undef MESSAGE_CLASS
    default:
        return nullptr;
    }
}

} // namespace

// No bad_alloc handler here, unlike SendMessageFactory: a failed allocation propagates to the
// caller.
std::unique_ptr<TReceiveMessage> ReceiveMessageFactory(uint16_t code, uint16_t channel) {
    return std::unique_ptr<TReceiveMessage>(NewCommand(code, channel));
}

std::unique_ptr<TSendMessage> SendMessageFactory(uint16_t code, uint16_t channel) {
    // Catching here turns an allocation failure into the same null result as an unknown code.
    try {
        return std::unique_ptr<TSendMessage>(NewRequest(code, channel));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<TReceiveMessage> CreateReceiveMessage(uint16_t channel, uint16_t code) {
    // The arguments are swapped: the factory takes the code first.
    return ReceiveMessageFactory(code, channel);
}

std::unique_ptr<TReceiveMessage> ReadReceiveMessage(uint16_t channel, uint16_t code,
                                                    TConnectionReader* reader) {
    std::unique_ptr<TReceiveMessage> message = CreateReceiveMessage(channel, code);
    // If ReadBody throws, the unique_ptr frees the message as the exception leaves, so the caller
    // never holds a half-read object.
    if (message) message->ReadBody(reader);
    return message;
}

std::unique_ptr<TSendMessage> CreateSendMessage(uint16_t channel, uint16_t code) {
    return SendMessageFactory(code, channel);
}

std::unique_ptr<TSendMessage> ReadSendMessage(uint16_t channel, uint16_t code,
                                              TConnectionReader* reader) {
    std::unique_ptr<TSendMessage> message = CreateSendMessage(channel, code);
    if (message) message->ReadBody(reader);
    return message;
}
