#pragma once

#include <cstdint>

// The two flag bits of a message code and the codes the connection sends without a class.
constexpr uint16_t BIT_COMMIT = 0x8000; // flushes the pending batch
constexpr uint16_t BIT_END = 0x4000;    // ends an exchange
constexpr uint16_t MESSAGE_NUMBER_MASK = 0x3FFF;

constexpr uint16_t MESSAGE_CODE_RETURN = 0xC16E; // a command sent back as its own answer
constexpr uint16_t MESSAGE_CODE_ACKL = 0x413A;   // acknowledges a batch that got no answer
constexpr uint16_t MESSAGE_CODE_QUIT = 0x816D;   // flushes without waiting for an answer
