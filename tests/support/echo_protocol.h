// A trivial DAP responder for end-to-end tests of the DAP layer: wired to standard input and
// output the way the adapter's controller is, it answers every request with a success response
// of the request's own response class (echoing texts back where the class has room for them)
// and sends the events a client expects around them.
#pragma once

#include "adapter/dap/console_cin.h"
#include "adapter/dap/dap_msg.h"

#include <QObject>
#include <memory>

namespace DAP {
class Response;
class Event;
} // namespace DAP

class EchoProtocol : public QObject {
    Q_OBJECT

public:
    EchoProtocol();
    ~EchoProtocol() override;

    // The framer without a TCP server, the reader's bytes to the framer and the framer's
    // messages to this object. The reader is not started yet.
    void Init();
    // Starts the reader with the caller's priority, once the caller has connected to its end
    // (Reader()): an input that ends at once ends the reader before a later connection.
    void Start();

    // Ends when standard input does (the client has gone).
    tConsoleCin* Reader() const { return cin_.get(); }

signals:
    // After the answer to disconnect has been written.
    void Finished();

public slots:
    void RequestReceived(DAP::Request* request);
    void EventReceived(DAP::Event* request);

private:
    template <typename R>
    void Answer(const DAP::Request& request, R& response, bool success = true);
    template <typename E>
    void Send(E& event);
    bool AnswerWithHeaderOnly(const DAP::Request& request);

    std::unique_ptr<tDAPMsg> msg_;
    std::unique_ptr<tConsoleCin> cin_;
};
