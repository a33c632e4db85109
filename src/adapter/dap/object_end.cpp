/*
 * Reads bytes one at a time through a small state machine: leading blanks, then an opening brace,
 * then strings, escapes and bracket depth until the depth falls back to zero. At depth one it also
 * tracks whether a key, a colon or a value comes next. That lets it copy the string value after a
 * key spelled exactly "command" into command_, once, and at most kMostNoted bytes of it.
 */
#include "adapter/dap/object_end.h"

namespace DAP {

namespace {

constexpr char kCommand[] = "command";
constexpr int kCommandSize = int(sizeof kCommand) - 1;

bool JsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

int ObjectEnd::Feed(const char* data, int size) {
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (state_ == kBefore) {
            if (JsonBlank(c)) continue;
            if (c != '{') {
                // Any byte other than a blank or a brace settles it. Returning i + 1 counts that
                // byte as taken.
                state_ = kNone;
                return i + 1;
            }
            state_ = kOpen;
            depth_ = 1;
            expect_ = kKey;
            continue;
        }
        // Once the state is closed or none, nothing more is taken, so a later call returns 0.
        if (state_ != kOpen) return i;
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
                if (depth_ == 1) {
                    if (key_) {
                        // Only a key of exactly seven matching bytes leaves keyMatched_ at 7. In
                        // "commands" the eighth byte finds keyMatched_ no longer below
                        // kCommandSize, so it becomes -1.
                        keyIsCommand_ = keyMatched_ == kCommandSize;
                        expect_ = kColon;
                    } else {
                        // Setting noted_ means only the first top-level "command" value is copied;
                        // a duplicate member adds nothing.
                        noted_ = noted_ || noting_;
                        noting_ = false;
                        expect_ = kOther;
                    }
                }
                continue;
            }
            // Inside nested strings only the escape and the closing quote matter.
            if (depth_ != 1) continue;
            if (key_) {
                keyMatched_ = keyMatched_ >= 0 && keyMatched_ < kCommandSize &&
                                      c == kCommand[keyMatched_]
                                  ? keyMatched_ + 1
                                  : -1;
            } else if (noting_ && command_.size() < kMostNoted) {
                command_ += c;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString_ = true;
            if (depth_ == 1) {
                key_ = expect_ == kKey;
                if (key_) {
                    keyMatched_ = 0;
                    keyIsCommand_ = false;
                } else if (expect_ == kValue && keyIsCommand_ && !noted_) {
                    noting_ = true;
                }
            }
            break;
        case '{':
        case '[':
            // An object or array value at the top leaves expect_ at kOther until the next
            // top-level comma.
            if (depth_ == 1) expect_ = kOther;
            ++depth_;
            break;
        case '}':
        case ']':
            // Which bracket closes which is the JSON reader's to judge.
            if (--depth_ == 0) {
                state_ = kClosed;
                return i + 1;
            }
            break;
        default:
            if (depth_ != 1 || JsonBlank(c)) break;
            if (c == ',')
                expect_ = kKey;
            else if (c == ':' && expect_ == kColon)
                expect_ = kValue;
            else
                expect_ = kOther;
            break;
        }
    }
    return size;
}

} // namespace DAP
