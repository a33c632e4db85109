// A connection thread that sends nothing: it records what the senders hand it (code, channel,
// wait flag) and fills answers from a script per message code. Its state is whatever the test
// sets, and starting it runs nothing.
#pragma once

#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace testsupport {

class RecordingThread : public TDebuggerThread {
public:
    struct Sent {
        uint16_t code;
        uint16_t channel;
        bool wait;
        TMessage* message;
    };

    ~RecordingThread() override { wait(); }

    int SendMessage(TMessage* message, bool wait) override {
        sent.push_back({message->GetCode(), message->GetChannel(), wait, message});
        const auto answer = answers.find(message->GetCode());
        if (answer != answers.end() && result == 0) answer->second(message);
        // A queued request belongs to the connection once sent.
        if (!wait && keepQueued && result == 0) queued.emplace_back(message);
        return result;
    }
    int GetState() override { return state.load(); }

    // The codes sent, in order.
    std::vector<uint16_t> Codes() const {
        std::vector<uint16_t> codes;
        for (const Sent& s : sent)
            codes.push_back(s.code);
        return codes;
    }

    std::vector<Sent> sent;
    int result = 0;
    std::atomic<int> state{TDebuggerThread::STATE_CREATED};
    // Fills the answer fields of a request by code.
    std::map<uint16_t, std::function<void(TMessage*)>> answers;
    // Keep (and delete) queued requests, as the connection would.
    bool keepQueued = false;
    std::vector<std::unique_ptr<TMessage>> queued;

protected:
    void run() override {}
};

} // namespace testsupport
