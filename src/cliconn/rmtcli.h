// Client connections to the server: the handshake (a 134-byte hello from the client, a 539-byte
// answer from the server, which may refuse, redirect or ask for TLS), and the packet layer that
// carries each connection afterwards under a 16-bit id.
#pragma once

#include "cliconn/connect_failure.h"
#include "cliconn/wait_bounds.h"
#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_comm/msgmanager.h"

#include <cstdint>
#include <mutex>

class tIniFile;

// Receives each record that arrives outside an awaited answer: id, channel, code, body, its
// length, and whether it was answered.
using tMessageCallback = void (*)(uint16_t id, uint16_t channel, uint16_t code, const char* body,
                                  int length, bool* handled);
using tAcceptCallback = bool (*)(uint16_t id);

// The packet layer of one client connection.
class tMsgManCli : public tMsgManager {
public:
    tMsgManCli(uint16_t id, tSocketBase* socket, tMessageCallback callback, const char* name,
               int port);

    void MessageReceived(TMsgPack* record, bool* handled) override;
    // The accept callback's verdict for the id; true without one.
    virtual bool Accept();

    uint16_t GetId() const { return id_; }
    void SetAcceptCallback(tAcceptCallback callback) { accept_ = callback; }
    const tString& GetName() const { return name_; }
    int GetPort() const { return port_; }

private:
    uint16_t id_;
    tMessageCallback callback_;
    tAcceptCallback accept_ = nullptr;
    tString name_;
    int port_;
};

class tCliConnManager {
public:
    static constexpr int HELLO_SIZE = 134;
    static constexpr int EXTRA_SIZE = 66;
    static constexpr int ANSWER_SIZE = 539;
    static constexpr int TLS_FLAG = 0x1000;
    // The redirects and switches to TLS that one Connect follows; a server that asks for more is
    // taken as one that does not answer (code 10).
    static constexpr int MAX_MOVES = 8;

    tCliConnManager();
    virtual uint16_t NextId();
    virtual ~tCliConnManager();
    tCliConnManager(const tCliConnManager&) = delete;
    tCliConnManager& operator=(const tCliConnManager&) = delete;
    virtual tMsgManCli* FindClient(uint16_t id);
    virtual tMsgManCli* CreateClient(uint16_t id, tSocketBase* socket, tMessageCallback callback,
                                     const char* name, int port);

    // The new connection's id, or 0 with error telling why: 0 when the TCP or TLS connect
    // failed, else a communication error code (10 no answer, 17 a partial answer, or the
    // server's refusal code). flags 0x1000 asks for TLS from the start. Every wait of an attempt
    // is bounded (see SetBounds): the name's resolution, the TCP connection and the TLS
    // handshake by the connection bound each, the answer to the hello by the answer bound. An
    // answer whose first bytes show that the server speaks something else (HTTP, or TLS to a
    // plain hello) ends the wait at once; a server that closes a plain connection without a word
    // is asked for a TLS handshake, to tell a TLS server from one that hung up. LastFailure says
    // in words why no connection was made.
    uint16_t Connect(int flags, const char* server, uint16_t port, tMessageCallback callback,
                     int8_t* error, const char* extra1, const char* extra2, const char* build);
    // Deletes the client (and its socket); false when there was none.
    bool Disconnect(uint16_t id);
    // Waits while another thread is receiving or sending on the client's packet layer (running
    // this thread's Qt events), then posts one record; the answer's body length, or -1. The status
    // it waits on keeps a send from overlapping a receive, not from entering while the other
    // thread is still between the packets of its own exchange: two threads that share a client
    // take turns above this (TConnectionSocket does).
    int Send(uint16_t id, uint16_t channel, uint16_t code, const char* body, int length,
             bool commit);
    // 0 when the client exists and its socket has recorded no error, else -1.
    int CheckSocket(uint16_t id);
    uint8_t GetServerFlag() const { return serverFlag_; }
    // Tries "server"/"port", then "server1"/"port1" to "server9"/"port9" of the INI file's default
    // section until one connects; the id, or 0.
    uint16_t ConnectFromIni(int flags, tIniFile* ini, tMessageCallback callback, int8_t* error);

    // Ends a handshake in progress from another thread (its socket is shut down) and refuses
    // every later one: Connect then returns 0 with error 0, as for a connect that failed.
    void Interrupt();

    const tString& GetServerName() const { return serverName_; }
    uint16_t GetPort() const { return port_; }

    // The bounds of the waits of each later Connect; the settings' (WaitBounds::FromSettings)
    // until set.
    void SetBounds(const WaitBounds& bounds) { bounds_ = bounds; }
    const WaitBounds& Bounds() const { return bounds_; }
    // Why the last Connect made no connection; empty after one that did.
    const ConnectFailure& LastFailure() const { return failure_; }
    // The resolver of the host look-ups (the system's until set): tests need a slow one.
    void SetResolver(platform::HostResolver resolver) { resolver_ = resolver; }

protected:
    // The socket of one attempt, not connected yet: TLS when secure, else plain TCP. It connects
    // to the address (the host's resolved dotted form); a TLS socket checks the server's
    // certificate against the host.
    virtual tSocketBase* NewSocket(const char* host, const char* address, uint16_t port,
                                   bool secure);

private:
    // The socket of the attempt in progress, for Interrupt; false once interrupted.
    bool SetAttempt(tSocketBase* socket);
    // The same for the host look-up in progress.
    bool SetLookup(platform::HostLookup* lookup);
    // The server's address resolved within the connection bound into *dotted; false with the
    // failure recorded.
    bool Resolve(std::string* dotted);
    // The socket connected within the bound (TLS included); false with the failure recorded.
    bool ConnectSocket(tSocketBase* socket, bool secure);
    // Whether the server at the address answers a TLS handshake: asked of a server that closed a
    // plain connection without a word, as TLS servers do with a hello they cannot read.
    bool SpeaksTls(const std::string& address);
    // Records the failure (and logs it); returns 0, the id of no connection.
    uint16_t Fail(ConnectFailure failure);

    uint16_t nextId_ = 1;
    TMsgPack scratch_;
    tAutoArray<tMsgManCli> clients_;
    uint8_t serverFlag_ = 0;
    tString serverName_;
    uint16_t port_ = 0;
    std::mutex attemptMutex_;
    tSocketBase* attempt_ = nullptr;
    platform::HostLookup* lookup_ = nullptr;
    bool interrupted_ = false;
    WaitBounds bounds_ = WaitBounds::FromSettings();
    platform::HostResolver resolver_ = platform::SystemHostResolver;
    ConnectFailure failure_;
};

// The login user's or the computer's name: at most *size bytes of it, the rest of the buffer
// zero (no terminator when the name fills it). A null buffer or a size of 0 copies nothing.
void GetLoginUserName(char* buffer, int* size);
void GetMachineName(char* buffer, int* size);

// The port of a handshake answer: a signed decimal number (leading blanks and a sign accepted,
// the first other character ends it, no digits give 0), of which the port is the low 16 bits.
uint16_t AnswerPort(const char* text);
