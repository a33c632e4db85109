/*
 * Opens client connections to the server and keeps each one as a packet-layer client under a
 * 16-bit id. Connect resolves the name, connects a plain or TLS socket, sends the hello and reads
 * the fixed-size answer. It then hands the socket to a new tMsgManCli, follows a redirect or a
 * switch to TLS on a fresh socket, or records a ConnectFailure. Each blocking step registers its
 * lookup or socket under attemptMutex_, so Interrupt from another thread can cancel it. Send,
 * CheckSocket and Disconnect find their client by id in clients_.
 */
#include "cliconn/rmtcli.h"

#include "lib_base/inifile.h"
#include "lib_base/sockets.h"
#include "lib_base/sysinfo.h"
#include "lib_ssl/certificate_failure.h"
#include "lib_ssl/ssl_client.h"
#include "platform/identity.h"
#include "platform/log.h"
#include "platform/sockets.h"
#include "platform/threads.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <arpa/inet.h>

namespace {

// Send lets a record with this code skip its wait for a busy client.
constexpr uint16_t kDisconnectCode = 0xC146;
constexpr char kMagic[] = "--MERIDOSTIX--";
constexpr char kDefaultBuild[] = "20170117104539";

// strncpy's rule: at most size bytes, zero-padded, no terminator when the text fills them.
void CopyName(const std::string& name, char* buffer, const int* size) {
    // Copying through a zeroed 256-byte buffer caps the name at 255 bytes and gives strncpy a
    // terminated source. For example, a 40-byte name with *size 32 fills all 32 bytes and leaves
    // no terminator.
    if (buffer == nullptr || size == nullptr || *size <= 0) return;
    char system[256] = {};
    std::memcpy(system, name.data(), std::min<size_t>(name.size(), 255));
    std::strncpy(buffer, system, static_cast<size_t>(*size));
}

// The text of an answer field, ending at its first 0 or at the field's end.
tString Field(const char* answer, int from, int to) {
    // memchr looks only within [from, to), so a field with no 0 runs to its end: Field(bytes, 18,
    // 273) yields at most 255 bytes, and a field that starts with 0 gives an empty string.
    const char* start = answer + from;
    const void* end = std::memchr(start, 0, static_cast<size_t>(to - from));
    const int length = end ? static_cast<int>(static_cast<const char*>(end) - start) : to - from;
    return length > 0 ? tString(start, length) : tString();
}

// Lays out the 134-byte hello: the magic and its terminator in bytes 0 to 14, the flags' low byte
// at 15, the user name at 16 and the machine name at 82 (32 bytes each, both using size, which
// CopyName leaves at 32), up to 15 build bytes at 115, the OS version at 132 and first at 133. The
// 66-byte extra part, with extra1 at 0 and extra2 at 33, follows only when that flags byte is 12.
void SendHello(tSocketBase* socket, int flags, uint8_t first, const char* extra1,
               const char* extra2, const char* build) {
    char hello[tCliConnManager::HELLO_SIZE] = {};
    std::memcpy(hello, kMagic, sizeof kMagic);
    hello[15] = static_cast<char>(flags & 0xFF);
    int size = 32;
    GetLoginUserName(hello + 16, &size);
    GetMachineName(hello + 82, &size);
    if (build != nullptr) std::strncpy(hello + 115, build, 15);
    hello[132] = static_cast<char>(GetOSVersion());
    hello[133] = static_cast<char>(first);
    socket->Send(hello, sizeof hello, 0);
    if (hello[15] != 12) return;
    char extra[tCliConnManager::EXTRA_SIZE] = {};
    if (extra1 != nullptr) std::strncpy(extra, extra1, 32);
    if (extra2 != nullptr) std::strncpy(extra + 33, extra2, 32);
    socket->SetSRMode(6);
    socket->Send(extra, sizeof extra, 0);
}

// What came of the answer: its bytes (all 539 when it is complete), and whether the server closed
// the connection after them.
struct AnswerBytes {
    std::string bytes;
    bool closed = false;
};

// Reads the answer until all of it has come, the server closes, the bound has passed, or the
// first bytes show that no answer will come (a web server's, or a TLS server's alert).
AnswerBytes ReceiveAnswer(tSocketBase* socket, int seconds) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole answer: each Receive gets only the time left, so several
    // partial reads cannot stretch the wait past seconds.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    AnswerBytes answer;
    char buffer[tCliConnManager::ANSWER_SIZE];
    while (answer.bytes.size() < sizeof buffer && !AnswerIsForeign(answer.bytes)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // Asking for at most the bytes still missing keeps bytes from growing past ANSWER_SIZE.
        // The time left is passed as seconds and microseconds: 2.5 s left passes 2 and 500000.
        const int n = socket->Receive(buffer, static_cast<int>(sizeof buffer - answer.bytes.size()),
                                      0, static_cast<int>(left.count() / 1000000),
                                      static_cast<int>(left.count() % 1000000));
        if (n > 0) {
            answer.bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Nothing came: the time ran out, or the server has gone.
        answer.closed = n < 0 || Clock::now() < deadline || socket->Interrupted() ||
                        winsock::PeerHasClosed(socket->GetHandle());
        // closed is set just above from four signs: an error, an empty return before the deadline,
        // an interrupt, or a shutdown seen on the handle. Connect uses it to decide on the TLS
        // probe and for the failure's words.
        break;
    }
    return answer;
}

} // namespace

// --- the packet layer of one client

tMsgManCli::tMsgManCli(uint16_t id, tSocketBase* socket, tMessageCallback callback,
                       const char* name, int port)
    : tMsgManager(socket, 1), id_(id), callback_(callback), name_(name), port_(port) {}

// A record stays unhandled unless the callback sets *handled, and with no callback none is
// handled.
void tMsgManCli::MessageReceived(TMsgPack* record, bool* handled) {
    *handled = false;
    if (callback_ == nullptr) return;
    callback_(id_, record->GetChannel(), record->GetCode(),
              reinterpret_cast<const char*>(record->GetBuffer()),
              static_cast<int>(record->GetSize()), handled);
}

bool tMsgManCli::Accept() {
    return accept_ == nullptr || accept_(id_);
}

// --- the manager

tCliConnManager::tCliConnManager() = default;

tCliConnManager::~tCliConnManager() = default;

// Ids count up from 1, and Connect takes one only for a connection that is made, so a redirect
// uses none.
uint16_t tCliConnManager::NextId() {
    return nextId_++;
}

// A linear search in which the first client with the id wins.
tMsgManCli* tCliConnManager::FindClient(uint16_t id) {
    for (int i = 0; i < clients_.Count(); ++i) {
        if (clients_.Get(i)->GetId() == id) return clients_.Get(i);
    }
    return nullptr;
}

tMsgManCli* tCliConnManager::CreateClient(uint16_t id, tSocketBase* socket,
                                          tMessageCallback callback, const char* name, int port) {
    return new tMsgManCli(id, socket, callback, name, port);
}

tSocketBase* tCliConnManager::NewSocket(const char* host, const char* address, uint16_t port,
                                        bool secure) {
    if (!secure) return new tSocket(address, port, SOCK_STREAM);
    auto* socket = new tSSLSocketClientAPI(address, port, SOCK_STREAM);
    socket->SetHostName(host);
    return socket;
}

// Returning 0 lets Connect write return Fail(...). The log line gets " | " and the detail only
// when there is some detail.
uint16_t tCliConnManager::Fail(ConnectFailure failure) {
    failure_ = std::move(failure);
    LOG_F(WARNING, "The connection to the server failed: %s%s%s", failure_.sentence.c_str(),
          failure_.detail.empty() ? "" : " | ", failure_.detail.c_str());
    return 0;
}

bool tCliConnManager::Resolve(std::string* dotted) {
    // The lookup is registered before the wait and cleared before it goes out of scope, so
    // Interrupt can cancel it but never reaches one that is gone. Once interrupted, no lookup is
    // waited on.
    platform::HostLookup lookup(serverName_.c_str(), resolver_);
    if (!SetLookup(&lookup)) {
        Fail(ConnectFailure::Interrupted(serverName_.c_str(), port_));
        return false;
    }
    const platform::HostLookupResult result =
        lookup.Wait(static_cast<uint32_t>(bounds_.connectSeconds) * 1000u);
    SetLookup(nullptr);
    if (result.status != platform::HostLookupResult::Status::Found) {
        Fail(ConnectFailure::Lookup(serverName_.c_str(), port_, result, bounds_.connectSeconds));
        return false;
    }
    // Only an IPv4 address is formatted, and the socket connects to this dotted text.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &result.address, text, sizeof text);
    *dotted = text;
    return true;
}

bool tCliConnManager::ConnectSocket(tSocketBase* socket, bool secure) {
    const std::string host = serverName_.c_str();
    // The interrupt is checked first, so that a socket shut down from outside is reported as
    // interrupted and not as a TCP or TLS error.
    if (socket->Connect(bounds_.connectSeconds)) return true;
    if (socket->Interrupted()) {
        Fail(ConnectFailure::Interrupted(host, port_));
        return false;
    }
    // The cast is needed because NewSocket is virtual. A TLS socket whose handshake began failed
    // there, and its failure carries the server's bytes and the certificate's reason. Any other
    // failure is reported through the socket's TCP error code.
    auto* tls = secure ? dynamic_cast<tSSLSocketAPI*>(socket) : nullptr;
    if (tls != nullptr && tls->LastHandshakeEnd() != tSSLSocketAPI::HandshakeEnd::NotStarted) {
        Fail(ConnectFailure::Tls(host, port_, tls->LastHandshakeEnd(), tls->HandshakeBytes(),
                                 LastCertificateFailure(), bounds_.connectSeconds));
        return false;
    }
    Fail(ConnectFailure::Tcp(host, port_, socket->GetLastErrorCode(), bounds_.connectSeconds));
    return false;
}

// Each turn of the loop is one attempt on one server: resolve, connect, hello, answer. An answer
// with byte 538 equal to 1 switches to TLS on the same server, and a name in bytes 18 to 272
// redirects to that server. In either case the port comes from bytes 273 to 537 and the loop
// starts again.
uint16_t tCliConnManager::Connect(int flags, const char* server, uint16_t port,
                                  tMessageCallback callback, int8_t* error, const char* extra1,
                                  const char* extra2, const char* build) {
    // The TLS bit is taken out of flags, so only the remaining bits reach the hello.
    bool secure = (flags & TLS_FLAG) != 0;
    flags &= ~TLS_FLAG;
    uint8_t first = 1;
    serverName_.AssignChars(server != nullptr ? server : "");
    port_ = port;
    *error = 0;
    // The previous failure is cleared so that LastFailure is empty after a connect that succeeds.
    failure_ = ConnectFailure();
    for (int moves = 0;; ++moves) {
        std::string address;
        if (!Resolve(&address)) return 0;
        tSocketBase* socket = NewSocket(serverName_.c_str(), address.c_str(), port_, secure);
        // Deletes the attempt's socket, unless it went to a client.
        struct Attempt {
            tCliConnManager& manager;
            tSocketBase* socket;
            // The socket is unregistered before it is deleted, so Interrupt never reaches a
            // deleted socket. This runs at the end of every turn, so a socket that was moved away
            // from is closed before the next server is resolved.
            ~Attempt() {
                manager.SetAttempt(nullptr);
                delete socket;
            }
        } attempt{*this, socket};
        // NewSocket is virtual, and a null socket from it is reported as a TCP failure with code 0
        // and bound 0.
        if (socket == nullptr) return Fail(ConnectFailure::Tcp(serverName_.c_str(), port_, 0, 0));
        if (!SetAttempt(socket))
            return Fail(ConnectFailure::Interrupted(serverName_.c_str(), port_));
        if (!ConnectSocket(socket, secure)) return 0;
        SendHello(socket, flags, first, extra1, extra2, build);
        const AnswerBytes answer = ReceiveAnswer(socket, bounds_.answerSeconds);
        // Registering again after the wait catches an interrupt that came during it, so it is
        // reported as an interrupt and not as a missing answer.
        if (!SetAttempt(socket))
            return Fail(ConnectFailure::Interrupted(serverName_.c_str(), port_));
        // A short answer sets error 10 when nothing came and 17 when only part of it did. Only an
        // empty answer on a plain connection that the server closed, with probeTls on, leads to
        // the TLS probe.
        if (answer.bytes.size() < ANSWER_SIZE) {
            *error = answer.bytes.empty() ? 10 : 17;
            if (answer.bytes.empty() && answer.closed && !secure && bounds_.probeTls &&
                SpeaksTls(address))
                return Fail(ConnectFailure::TlsExpected(serverName_.c_str(), port_,
                                                        "closed the plain hello; answers TLS"));
            return Fail(ConnectFailure::Answer(serverName_.c_str(), port_, answer.bytes,
                                               answer.closed, bounds_.answerSeconds));
        }
        const char* bytes = answer.bytes.data();
        // A nonzero byte 17 is the server's refusal code, returned in *error. Byte 16 is kept as
        // the server flag only when the server accepts.
        if (bytes[17] != 0) {
            *error = static_cast<int8_t>(bytes[17]);
            return Fail(ConnectFailure::Refused(serverName_.c_str(), port_, *error));
        }
        serverFlag_ = static_cast<uint8_t>(bytes[16]);
        const bool toTls = bytes[538] == 1;
        tString name = Field(bytes, 18, 273);
        name.Trim();
        // With neither a switch to TLS nor a redirect name, the connection is made. Clearing
        // attempt.socket hands the socket to the client, so the Attempt destructor deletes
        // nothing.
        if (!toTls && name.Length() == 0) {
            const uint16_t id = NextId();
            attempt.socket = nullptr;
            clients_.Add(CreateClient(id, socket, callback, serverName_.c_str(), port_));
            return id;
        }
        // A server that keeps sending the client elsewhere is treated as one that never answers.
        if (moves == MAX_MOVES) {
            *error = 10;
            // moves counts the moves already followed: with MAX_MOVES at 8, the ninth request to
            // move fails here and the failure reports 9.
            return Fail(ConnectFailure::TooManyMoves(serverName_.c_str(), port_, moves + 1));
        }
        // A port field of "70000" gives 70000 & 0xFFFF = 4464. The port is read here, before a
        // redirect replaces serverName_.
        port_ = AnswerPort(Field(bytes, 273, 538).c_str());
        if (toTls) {
            secure = true;
        } else {
            serverName_ = name;
            // first is 0 in the hellos sent after a redirect, while a switch to TLS keeps both the
            // server name and first.
            first = 0;
        }
        const char one = 1;
        // A single byte 1 goes to the server being left, before the Attempt destructor closes its
        // socket.
        socket->Send(&one, 1, 0);
    }
}

// A separate TLS socket to the same address and port is registered like an attempt, so Interrupt
// can stop it. Connect's result is ignored, and only the bytes the server sent during the
// handshake are judged.
bool tCliConnManager::SpeaksTls(const std::string& address) {
    std::unique_ptr<tSSLSocketClientAPI> probe(
        new tSSLSocketClientAPI(address.c_str(), port_, SOCK_STREAM));
    probe->SetHostName(serverName_.c_str());
    if (!SetAttempt(probe.get())) return false;
    probe->Connect(bounds_.connectSeconds);
    const bool tls = RecogniseAnswer(probe->HandshakeBytes()) == PeerSpeaks::Tls;
    SetAttempt(nullptr);
    return tls;
}

// Runs under attemptMutex_, so Interrupt sees either no socket or one it can shut down. Nothing
// shown clears interrupted_, so once it is set every later call here returns false and attempt_
// stays null.
bool tCliConnManager::SetAttempt(tSocketBase* socket) {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    attempt_ = interrupted_ ? nullptr : socket;
    return !interrupted_;
}

bool tCliConnManager::SetLookup(platform::HostLookup* lookup) {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    lookup_ = interrupted_ ? nullptr : lookup;
    return !interrupted_;
}

void tCliConnManager::Interrupt() {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    interrupted_ = true;
    if (lookup_ != nullptr) lookup_->Cancel();
    // The socket's own interruption: its flag first, so that a connect about to begin sees it.
    if (attempt_ != nullptr) attempt_->Interrupt();
}

bool tCliConnManager::Disconnect(uint16_t id) {
    tMsgManCli* client = FindClient(id);
    if (client == nullptr) return false;
    // The client is removed from clients_ before it is deleted, so FindClient no longer returns
    // it.
    clients_.Remove(client);
    delete client;
    return true;
}

int tCliConnManager::Send(uint16_t id, uint16_t channel, uint16_t code, const char* body,
                          int length, bool commit) {
    tMsgManCli* client = FindClient(id);
    // Another thread is receiving or sending on this client: wait, running this thread's events.
    // The disconnect message does not wait; it fails at once below.
    while (client != nullptr && code != kDisconnectCode) {
        // The change count is read before the status, so a change that falls between the two still
        // ends WaitStatusChange.
        const uint64_t seen = client->StatusChanges();
        const int status = client->GetStatus();
        // Any status strictly between idle and failed means busy. Idle, failed or beyond ends the
        // wait, and only idle may send below.
        if (status <= tMsgManager::STATUS_IDLE || status >= tMsgManager::STATUS_FAILED) break;
        QCoreApplication::processEvents();
        client->WaitStatusChange(seen, platform::WaitStepMs(1));
    }
    if (client == nullptr || client->GetStatus() != tMsgManager::STATUS_IDLE) return -1;
    // scratch_ is cleared for each record, and a length of 0 or less sends an empty body.
    scratch_.Clear();
    if (length > 0) scratch_.Write(body, static_cast<uint32_t>(length), -1);
    TMsgPack* answer = client->SendMessage(channel, code, commit, &scratch_);
    // A null answer or any error recorded on the socket gives -1, even when an answer came.
    if (answer == nullptr || client->GetSocket()->GetLastErrorCode() != 0) return -1;
    return static_cast<int>(answer->GetSize());
}

int tCliConnManager::CheckSocket(uint16_t id) {
    tMsgManCli* client = FindClient(id);
    return client != nullptr && client->GetSocket()->GetLastErrorCode() == 0 ? 0 : -1;
}

uint16_t tCliConnManager::ConnectFromIni(int flags, tIniFile* ini, tMessageCallback callback,
                                         int8_t* error) {
    tString server;
    ini->GetString(nullptr, "server", "", server);
    int port = ini->GetInt(nullptr, "port", 0);
    // The search stops at the first entry without a server or with port 0, so a gap ends it. The
    // check on attempt == 10 breaks before a server10 key would be read.
    for (int attempt = 1; attempt <= 10 && server.Length() > 0 && port != 0; ++attempt) {
        const uint16_t id = Connect(flags, server.c_str(), static_cast<uint16_t>(port), callback,
                                    error, nullptr, nullptr, kDefaultBuild);
        if (id != 0) return id;
        if (attempt == 10) break;
        const std::string n = std::to_string(attempt);
        ini->GetString(nullptr, ("server" + n).c_str(), "", server);
        port = ini->GetInt(nullptr, ("port" + n).c_str(), 0);
    }
    return 0;
}

void GetLoginUserName(char* buffer, int* size) {
    CopyName(platform::LoginUserName(), buffer, size);
}

void GetMachineName(char* buffer, int* size) {
    CopyName(platform::MachineName(), buffer, size);
}

// For example, "-1" gives 65535 and "abc" gives 0.
uint16_t AnswerPort(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<uint16_t>(static_cast<unsigned long long>(value) & 0xFFFF);
}
