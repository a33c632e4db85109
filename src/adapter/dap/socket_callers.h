// The connections of the adapter's own user that have not yet shown that they speak DAP: each is
// read, on the main thread (nothing else runs there before a client comes), until the one framer
// has taken its first header part (opening.h), and is then handed over to become the client. A
// connection whose first bytes are anything else (an HTTP request, as a web page in the user's
// browser can send to the port) is closed before a byte of it is served.
//
// Nobody waits on one of them: several may wait at once, each for kHeaderWait at most, so that a
// connection that sends nothing holds no one up, and at most kMostWaiting of them (a newer one
// closes the oldest unless it is read to have sent its header by then), so that they cannot pile
// up either.
#pragma once

#include "adapter/dap/opening.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class tSocketCallers : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHeaderWait{10000};
    static constexpr int kMostWaiting = 8;

    // A connection whose first header part was taken: its descriptor, and the framer that read
    // it with the frame it gave, to go on with the client's input.
    struct Heard {
        int fd = -1;
        std::string peer;
        DAP::Framer framer;
        std::vector<DAP::Framer::Piece> frames;
    };
    using Take = std::function<void(Heard heard)>;
    // A connection closed: whose, and why, as a sentence for the log.
    using Refuse = std::function<void(const std::string& why)>;

    tSocketCallers(Take take, Refuse refuse);
    // Closes the connections still waiting.
    ~tSocketCallers() override;

    // An accepted connection of the adapter's user, named peer in the log; read at once and from
    // then on (it may be taken as the client, or closed, before this returns). False, with fd
    // left to the caller, when making room for it took the oldest waiting one as the client:
    // nobody else is wanted then.
    bool Add(int fd, const std::string& peer);
    // Closes every connection still waiting, each with a refusal that adds why.
    void RefuseAll(const std::string& why);
    // How long a connection may take to show its first header (tests shorten it).
    void SetHeaderWait(std::chrono::milliseconds wait) { wait_ = wait; }

private:
    struct Caller;

    // Reads what the caller has sent so far; true when that handed it over as the client.
    bool Read(Caller* caller);
    // Closes the caller and forgets it; a refusal when why is not empty.
    void Close(Caller* caller, const std::string& why);

    Take take_;
    Refuse refuse_;
    std::chrono::milliseconds wait_ = kHeaderWait;
    std::vector<std::unique_ptr<Caller>> callers_; // oldest first
};
