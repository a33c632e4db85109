// TConnectionSocket: a TConnection over the handshake and the packet layer. A request that waits
// for its answer is sent at once on the calling thread, which reads and dispatches every server
// record until the answer arrives; any other request goes into an outgoing queue that the
// connection thread empties (PumpQueue).
//
// Two threads share one connection (the connection thread and the main thread), one at a time
// (see remote/exchange.h). Disconnect may come from either: the packet layer and its socket are
// deleted only once no thread is inside a send, and a send after it fails with a communication
// error.
#pragma once

#include "cliconn/rmtcli.h"
#include "lib_base/msgtrace.h"
#include "remote/tconnection.h"

#include <QString>
#include <memory>

class TConnectionSocket;

// The packet layer of the connection: its dispatch step is TConnectionSocket::ReceiveMessage.
class TConnectionSocketManCli : public tMsgManCli {
public:
    TConnectionSocketManCli(uint16_t id, tSocketBase* socket, TConnectionSocket* connection,
                            const char* name, int port);

    void MessageReceived(TMsgPack* record, bool* handled) override;
    // Between two packets: an armed farewell goes out before the next one is read.
    int ReceiveDataPack(tSocketBase* socket, TMemoryStream* pack) override;
    void TraceReceive(uint16_t code, uint16_t channel) override;
    void TraceSend(uint16_t code, uint16_t channel, bool commit) override;
    void PackDone() override;
    TMsgPack* SendMessage(uint16_t channel, uint16_t code, bool commit,
                          TMemoryStream* body) override;

private:
    TConnectionSocket* connection_;
    tMsgTrace trace_;
};

// A connection manager with exactly one client, always id 1.
class TConnectionSocketManager : public tCliConnManager {
public:
    explicit TConnectionSocketManager(TConnectionSocket* connection);

    uint16_t NextId() override { return 1; }
    tMsgManCli* FindClient(uint16_t id) override;
    tMsgManCli* CreateClient(uint16_t id, tSocketBase* socket, tMessageCallback callback,
                             const char* name, int port) override;

    TConnectionSocketManCli* GetClient() const { return client_; }
    // Deletes the client and its socket.
    void DisconnectClient();

private:
    TConnectionSocket* connection_;
    TConnectionSocketManCli* client_ = nullptr;
};

class TConnectionSocket : public TConnection {
public:
    TConnectionSocket(uint16_t channel, TConnectionOwner* owner);
    ~TConnectionSocket() override;

    void SetServer(const QString& address, uint16_t port, bool secure);
    // The bounds of the waits of the next Connect (the settings' until set).
    void SetBounds(const WaitBounds& bounds);
    // True when connected; false without contacting anyone for an empty address or port 0, and
    // when the TCP or TLS connect fails. Raises tConnnErrorException when the server refused or
    // answered badly. Either failure leaves its words in LastFailure.
    bool Connect(int flags, const char* extra1, const char* extra2, const char* build) override;
    // Why the last Connect made no connection; empty after one that did.
    const ConnectFailure& LastFailure() const;
    void Disconnect() override;
    uint8_t GetServerFlag() override;
    int8_t Send(uint16_t channel, TMessage* message) override;
    int8_t SendReply(TReceiveMessage* message) override;
    bool PumpQueue() override;
    bool IsConnected() override;
    TConnectionSocketReader* GetReader() override;

    // Shuts the socket down from any thread, so that a thread waiting on it fails at once; a
    // handshake in progress or still to come fails as a connect that did not succeed.
    void Interrupt();
    // True when the server has closed its side, or there is no connection any more; reads
    // nothing, so it may ask a connection whose thread waits for a held command's release.
    bool PeerClosed();
    // The debugger's farewell, its disconnect message on the channel, which a session that ends
    // the program sends before it closes. Sent at once when this thread may use the connection
    // (it is idle, or its reader waits for a command's release); otherwise armed for the thread
    // that reads it, which sends it before it reads another packet (after the answer to a
    // command being released, or at once while the program runs), or for the idle connection
    // thread. Activity is signalled once it has gone (or failed to).
    void Farewell(uint16_t channel);
    bool FarewellDone() const;
    // For the packet layer's reader: waits for the next packet's first bytes (a shutdown of the
    // socket ends the wait), sending an armed farewell first.
    void BeforeRead(tSocketBase* socket);
    // The server's address and port, as a redirect left them.
    const QString& GetAddress() const { return address_; }
    uint16_t GetPort() const { return port_; }
    TConnectionSocketManager* GetManager() const;

    // The dispatch step, for each record received outside an awaited answer.
    void ReceiveMessage(TMsgPack* record, bool* handled);

protected:
    void Transmit(TMessage* message);
    int8_t WriteAndSend(TMessage* message, uint16_t code, bool wait);

private:
    struct Data;
    class Use;
    class Hold;

    void DeleteClient();
    // Sends the armed farewell on this thread, which may use the connection.
    void SendFarewell();
    // The socket of a connection that a thread inside its receive keeps alive; -1 without one.
    int HeldSocket();

    QString address_;
    uint16_t port_ = 0;
    std::unique_ptr<Data> d_;
};
