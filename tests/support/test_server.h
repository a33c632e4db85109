// A server that speaks the server protocol on 127.0.0.1 from its own framing code and plays one
// script per accepted connection: the answer to the client's hello, then steps that expect the
// client's records and send the server's own, in order.
//
//   testserver::TestServer server;
//   server.Add(testserver::ConnectionScript()                       // accept the hello
//                  .Expect(code::DbgStarted, 1)
//                  .Send(testserver::DbgSetInfo(1, 7))
//                  .ExpectBody(code::Return, 1, BodyWriter().Bool(true).Bytes())
//                  .Send(testserver::Quit(1))
//                  .ExpectClosed());
//   ... connect the client to server.Port() ...
//   EXPECT_EQ(server.Verdict(), "");
//
// Acknowledgements (0x413A) may come at any time: an Expect passes over them unless it expects
// one itself. Every packet received is kept in the connection's log for checks afterwards.
#pragma once

#include "support/wire_frame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testserver {

// The codes the tests and the scripts name.
namespace code {
constexpr uint16_t DbgStarted = 0x027C;
constexpr uint16_t DbgSetInfo = 0x8151;
constexpr uint16_t DbgGetAction = 0x814C;
constexpr uint16_t DbgIdle = 0x8050;
constexpr uint16_t DbgException = 0x814A;
constexpr uint16_t Quit = 0x816D;
constexpr uint16_t Return = 0xC16E;
constexpr uint16_t Ack = 0x413A;
constexpr uint16_t DbgDisconnect = 0xC146;
constexpr uint16_t DbgCleanup = 0x8445;
constexpr uint16_t DbgStack = 0x8152;
constexpr uint16_t DbgSetBreak = 0x8150;
constexpr uint16_t DbgGetEnv = 0x814E;
constexpr uint16_t DbgGetEnv4GL = 0x847C;
constexpr uint16_t DbgEval = 0x8149;
constexpr uint16_t DbgEval4GL = 0xA1EB;
constexpr uint16_t PulseServer = 0x01DC;
constexpr uint16_t FileExists = 0x815D;
constexpr uint16_t FlushMessages = 0x0485;
// The file-system commands.
constexpr uint16_t UnzipFile = 0x0183;
constexpr uint16_t ZipFile = 0x0185;
constexpr uint16_t GetFileSize = 0x0186;
constexpr uint16_t ExistDir = 0x0187;
constexpr uint16_t Chksum32 = 0x01CF;
constexpr uint16_t RemoveDir = 0x01F5;
constexpr uint16_t MakeDir = 0x8096;
constexpr uint16_t FileClose = 0x8157;
constexpr uint16_t FileCopy = 0x8158;
constexpr uint16_t FileCreate = 0x8159;
constexpr uint16_t FileDelete = 0x815A;
constexpr uint16_t FileDir = 0x815B;
constexpr uint16_t FileError = 0x815C;
constexpr uint16_t FileOpen = 0x815E;
constexpr uint16_t FileRead = 0x815F;
constexpr uint16_t FileReadString = 0x8160;
constexpr uint16_t FileRename = 0x8161;
constexpr uint16_t FileSeek = 0x8162;
constexpr uint16_t FileSetTime = 0x8163;
constexpr uint16_t FileWrite = 0x8164;
constexpr uint16_t FileWriteString = 0x8165;
constexpr uint16_t GetDiskSpace = 0x8168;
constexpr uint16_t FileChmod = 0x8265;
constexpr uint16_t ZZip = 0xA1B7;
constexpr uint16_t ZUnzip = 0xA1B8;
constexpr uint16_t ZList = 0xA1B9;
constexpr uint16_t FileSeek64 = 0xA201;
} // namespace code

// "DBGSETINFO" for 0x8151, or "0x...." for a code without a name here.
std::string CodeName(uint16_t code);
// The code of a name CodeName gives; false when there is none.
bool CodeByName(const std::string& name, uint16_t* code);

// The server's records.
Record Answer(uint16_t channel, std::string body = {}); // 0xC16E, the answer to a request
Record Ack(uint16_t channel);                           // 0x413A
Record DbgSetInfo(uint16_t channel, uint32_t debugHandle);
Record DbgGetAction(uint16_t channel, const std::string& text, const std::string& source,
                    int32_t line, const std::string& text2);
Record DbgIdle(uint16_t channel);
Record DbgException(uint16_t channel, const std::string& stream);
Record Quit(uint16_t channel);
Record FileExists(uint16_t channel, const std::string& path, bool flag);

constexpr int kAnyChannel = -1;

// What the server answers to the hello.
struct HelloAnswer {
    enum class Kind { Accept, Refuse, Redirect, SwitchTls, Partial, Silent, Garbage };
    Kind kind = Kind::Accept;
    uint8_t attribute = 0;   // byte 16
    uint8_t refusal = 0;     // byte 17
    std::string name;        // byte 18: redirect name
    std::string portText;    // byte 273; empty for SwitchTls() means this server's TLS port
    size_t partialBytes = 0; // Partial: bytes written before closing

    static HelloAnswer Accept(uint8_t attribute = 0);
    static HelloAnswer Refuse(uint8_t code);
    static HelloAnswer Redirect(std::string name, uint16_t port);
    static HelloAnswer SwitchTls();
    static HelloAnswer SwitchTls(uint16_t port);
    // That many bytes of an accepting answer, then the socket is closed.
    static HelloAnswer Partial(size_t bytes);
    // The socket is closed without a byte of answer.
    static HelloAnswer Silent();
    // An answer's length of bytes that are no answer; the server then waits for the client to
    // close.
    static HelloAnswer Garbage();
};

using RecordCheck = std::function<bool(const Record&)>;

class ConnectionScript {
public:
    explicit ConnectionScript(HelloAnswer answer = HelloAnswer::Accept());

    // The next record must have the code (and the channel, unless kAnyChannel), and pass the
    // check when one is given; `what` names the check in a failure.
    ConnectionScript& Expect(uint16_t code, int channel = kAnyChannel);
    ConnectionScript& Expect(uint16_t code, int channel, RecordCheck check, std::string what);
    // The same, with a body that must equal these bytes.
    ConnectionScript& ExpectBody(uint16_t code, int channel, std::string body);
    // Nothing at all (not even an acknowledgement) arrives for that long.
    ConnectionScript& ExpectQuiet(int ms);
    // The client closes the connection, sending nothing more before.
    ConnectionScript& ExpectClosed();

    // One packet holding the records.
    ConnectionScript& Send(std::vector<Record> records, Framing framing = Framing::Auto);
    ConnectionScript& Send(Record record, Framing framing = Framing::Auto);
    ConnectionScript& SendRaw(std::string bytes);
    ConnectionScript& Close();
    ConnectionScript& Sleep(int ms);
    // Runs on the server's connection thread when the script gets there.
    ConnectionScript& Do(std::function<void()> action);

    struct Step {
        enum class Kind { Expect, Quiet, Closed, Send, Close, Sleep, Do };
        Kind kind = Kind::Expect;
        std::string what; // for failure texts
        uint16_t code = 0;
        int channel = kAnyChannel;
        RecordCheck check;
        std::string bytes; // Send: the packet
        int ms = 0;
        std::function<void()> action;
    };

    const HelloAnswer& Answer() const { return answer_; }
    const std::vector<Step>& Steps() const { return steps_; }

private:
    HelloAnswer answer_;
    std::vector<Step> steps_;
};

// What one accepted connection brought.
struct ConnectionLog {
    bool tls = false;
    std::string hello;           // the 134 bytes (fewer when the client stopped early)
    std::string afterAnswer;     // what came after a redirect or TLS-switch answer
    std::vector<Packet> packets; // every packet after the handshake, in order
    bool clientClosed = false;
    bool finished = false; // the script ran to its end or failed
    std::string at;        // the step running now

    std::vector<Record> Records() const;
};

class TestServer {
public:
    struct Options {
        // With both set, the server also listens with TLS (see support/test_certs.h).
        std::string certFile;
        std::string keyFile;
        // How long an Expect waits for a record, or the handshake for its bytes.
        int stepTimeoutMs = 10000;
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t Port() const;
    // 0 without TLS.
    uint16_t TlsPort() const;

    // The script of the next connection accepted, on either port.
    void Add(ConnectionScript script);

    // Waits until every script added has run to its end or failed. "" when all went as
    // scripted, else the failures, one a line.
    std::string Verdict(int timeoutMs = 30000);

    std::vector<ConnectionLog> Connections() const;

    // Closes the listeners and every connection and waits for the server's threads.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testserver
