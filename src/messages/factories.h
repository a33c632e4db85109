#pragma once

// Code to object, one factory per direction. Each matches the full 16-bit code, flag bits
// included; a code without a class of that role yields null. The new object belongs to the
// caller. The factories take (code, channel); the create and read functions (channel, code).

#include "messages/message.h"

#include <cstdint>
#include <memory>

std::unique_ptr<TReceiveMessage> ReceiveMessageFactory(uint16_t code, uint16_t channel);
std::unique_ptr<TReceiveMessage> CreateReceiveMessage(uint16_t channel, uint16_t code);
// The command for a received record, with its body read from the reader; null (and nothing read)
// for a code without a command class. A body that runs short throws out of here, and the object
// is freed.
std::unique_ptr<TReceiveMessage> ReadReceiveMessage(uint16_t channel, uint16_t code,
                                                    TConnectionReader* reader);

// Null also when the object cannot be allocated.
std::unique_ptr<TSendMessage> SendMessageFactory(uint16_t code, uint16_t channel);
std::unique_ptr<TSendMessage> CreateSendMessage(uint16_t channel, uint16_t code);
std::unique_ptr<TSendMessage> ReadSendMessage(uint16_t channel, uint16_t code,
                                              TConnectionReader* reader);
