// The script of one connection, the server's own records and the names of the codes.
#include "support/test_server.h"
#include "support/wire_body.h"

#include <cstdio>
#include <utility>

namespace testserver {

namespace {

struct CodeNameEntry {
    uint16_t code;
    const char* name;
};

// Table between codes and the names used in step descriptions and by CodeByName; it is searched
// linearly, so the first entry matching a code or a name wins.
constexpr CodeNameEntry kNames[] = {
    {code::DbgStarted, "DBGSTARTED"},
    {code::DbgSetInfo, "DBGSETINFO"},
    {code::DbgGetAction, "DBGGETACTION"},
    {code::DbgIdle, "DBGIDLE"},
    {code::DbgException, "DBGEXCEPTION"},
    {code::Quit, "QUIT"},
    {code::Return, "RETURN"},
    {code::Ack, "ACKL"},
    {code::DbgDisconnect, "DBGDISCONNECT"},
    {code::DbgCleanup, "DBGCLEANUP"},
    {code::DbgStack, "DBGSTACK"},
    {code::DbgSetBreak, "DBGSETBREAK"},
    {code::DbgGetEnv, "DBGGETENV"},
    {code::DbgGetEnv4GL, "DBGGETENV4GL"},
    {code::DbgEval, "DBGEVAL"},
    {code::DbgEval4GL, "DBGEVAL4GL"},
    {code::PulseServer, "PULSESERVER"},
    {code::FileExists, "FILEEXISTS"},
    {code::FlushMessages, "FLUSHMESSAGES"},
    {code::UnzipFile, "UNZIPFILE"},
    {code::ZipFile, "ZIPFILE"},
    {code::GetFileSize, "GETFILESIZE"},
    {code::ExistDir, "EXISTDIR"},
    {code::Chksum32, "CHKSUM32"},
    {code::RemoveDir, "REMOVEDIR"},
    {code::MakeDir, "MAKEDIR"},
    {code::FileClose, "FILECLOSE"},
    {code::FileCopy, "FILECOPY"},
    {code::FileCreate, "FILECREATE"},
    {code::FileDelete, "FILEDELETE"},
    {code::FileDir, "FILEDIR"},
    {code::FileError, "FILEERROR"},
    {code::FileOpen, "FILEOPEN"},
    {code::FileRead, "FILEREAD"},
    {code::FileReadString, "FILEREADSTRING"},
    {code::FileRename, "FILERENAME"},
    {code::FileSeek, "FILESEEK"},
    {code::FileSetTime, "FILESETTIME"},
    {code::FileWrite, "FILEWRITE"},
    {code::FileWriteString, "FILEWRITESTRING"},
    {code::GetDiskSpace, "GETDISKSPACE"},
    {code::FileChmod, "FILECHMOD"},
    {code::ZZip, "ZZIP"},
    {code::ZUnzip, "ZUNZIP"},
    {code::ZList, "ZLIST"},
    {code::FileSeek64, "FILESEEK64"},
};

// Gives four uppercase hex digits after "0x", so 0x1F becomes "0x001F"; the eight-byte buffer
// holds those six characters and the terminator.
std::string Hex(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

Record Make(uint16_t channel, uint16_t code, std::string body = {}) {
    return Record{channel, code, std::move(body)};
}

// Returns empty text for kAnyChannel, so the description of a step made with it names no channel.
std::string ChannelText(int channel) {
    return channel == kAnyChannel ? std::string() : " on channel " + std::to_string(channel);
}

} // namespace

// A code in the table gives its name, a space and its hex text; a code outside it gives the hex
// text alone, so descriptions still show codes the table lacks.
std::string CodeName(uint16_t code) {
    for (const auto& e : kNames) {
        if (e.code == code) return std::string(e.name) + " " + Hex(code);
    }
    return Hex(code);
}

// Matches the table names exactly and case-sensitively; on a miss, *code is left untouched and the
// function returns false.
bool CodeByName(const std::string& name, uint16_t* code) {
    for (const auto& e : kNames) {
        if (name == e.name) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

// An answer is a Return record carrying the caller's body unchanged.
Record Answer(uint16_t channel, std::string body) {
    return Make(channel, code::Return, std::move(body));
}

Record Ack(uint16_t channel) {
    return Make(channel, code::Ack);
}

Record DbgSetInfo(uint16_t channel, uint32_t debugHandle) {
    return Make(channel, code::DbgSetInfo, BodyWriter().U32(debugHandle).Bytes());
}

// The body fields are written in the order text, source, line, text2.
Record DbgGetAction(uint16_t channel, const std::string& text, const std::string& source,
                    int32_t line, const std::string& text2) {
    return Make(channel, code::DbgGetAction,
                BodyWriter().Str(text).Str(source).I32(line).Str(text2).Bytes());
}

Record DbgIdle(uint16_t channel) {
    return Make(channel, code::DbgIdle);
}

Record DbgException(uint16_t channel, const std::string& stream) {
    return Make(channel, code::DbgException, stream);
}

Record Quit(uint16_t channel) {
    return Make(channel, code::Quit);
}

Record FileExists(uint16_t channel, const std::string& path, bool flag) {
    return Make(channel, code::FileExists, BodyWriter().Str(path).Bool(flag).Bytes());
}

// Sets only the attribute; kind keeps the default of a plain HelloAnswer.
HelloAnswer HelloAnswer::Accept(uint8_t attribute) {
    HelloAnswer a;
    a.attribute = attribute;
    return a;
}

HelloAnswer HelloAnswer::Refuse(uint8_t code) {
    HelloAnswer a;
    a.kind = Kind::Refuse;
    a.refusal = code;
    return a;
}

// The port is kept as decimal text, so 8443 becomes "8443".
HelloAnswer HelloAnswer::Redirect(std::string name, uint16_t port) {
    HelloAnswer a;
    a.kind = Kind::Redirect;
    a.name = std::move(name);
    a.portText = std::to_string(port);
    return a;
}

HelloAnswer HelloAnswer::SwitchTls() {
    HelloAnswer a;
    a.kind = Kind::SwitchTls;
    return a;
}

// Same as SwitchTls() plus the port text; the overload without a port leaves portText at its
// default.
HelloAnswer HelloAnswer::SwitchTls(uint16_t port) {
    HelloAnswer a = SwitchTls();
    a.portText = std::to_string(port);
    return a;
}

HelloAnswer HelloAnswer::Partial(size_t bytes) {
    HelloAnswer a;
    a.kind = Kind::Partial;
    a.partialBytes = bytes;
    return a;
}

HelloAnswer HelloAnswer::Silent() {
    HelloAnswer a;
    a.kind = Kind::Silent;
    return a;
}

HelloAnswer HelloAnswer::Garbage() {
    HelloAnswer a;
    a.kind = Kind::Garbage;
    return a;
}

ConnectionScript::ConnectionScript(HelloAnswer answer) : answer_(std::move(answer)) {}

// Without a check, any record with this code on this channel satisfies the step, and the empty
// what ends the description at the channel.
ConnectionScript& ConnectionScript::Expect(uint16_t code, int channel) {
    return Expect(code, channel, nullptr, "");
}

ConnectionScript& ConnectionScript::Expect(uint16_t code, int channel, RecordCheck check,
                                           std::string what) {
    Step s;
    s.kind = Step::Kind::Expect;
    s.code = code;
    s.channel = channel;
    s.check = std::move(check);
    // For example, with channel 3 and a what text, this reads "expect <name> <hex> on channel 3,
    // <what>"; kAnyChannel drops the channel part.
    s.what = "expect " + CodeName(code) + ChannelText(channel) + (what.empty() ? "" : ", " + what);
    steps_.push_back(std::move(s));
    return *this;
}

ConnectionScript& ConnectionScript::ExpectBody(uint16_t code, int channel, std::string body) {
    const size_t size = body.size();
    // The body is moved into the lambda, so its size is read beforehand for the description; the
    // check compares the received body byte for byte.
    return Expect(
        code, channel, [body = std::move(body)](const Record& r) { return r.body == body; },
        "a body of exactly the " + std::to_string(size) + " bytes scripted");
}

ConnectionScript& ConnectionScript::ExpectQuiet(int ms) {
    Step s;
    s.kind = Step::Kind::Quiet;
    s.ms = ms;
    s.what = "expect nothing for " + std::to_string(ms) + " ms";
    steps_.push_back(std::move(s));
    return *this;
}

ConnectionScript& ConnectionScript::ExpectClosed() {
    Step s;
    s.kind = Step::Kind::Closed;
    s.what = "expect the client to close";
    steps_.push_back(std::move(s));
    return *this;
}

// The records are encoded once, with the given framing, when the step is added; the description
// lists the name of each record's code in order.
ConnectionScript& ConnectionScript::Send(std::vector<Record> records, Framing framing) {
    Step s;
    s.kind = Step::Kind::Send;
    s.what = "send";
    for (const auto& r : records)
        s.what += " " + CodeName(r.code);
    s.bytes = EncodePacket(records, framing);
    steps_.push_back(std::move(s));
    return *this;
}

ConnectionScript& ConnectionScript::Send(Record record, Framing framing) {
    return Send(std::vector<Record>{std::move(record)}, framing);
}

// The bytes are stored exactly as given, with no encoding, and the description gives only their
// count.
ConnectionScript& ConnectionScript::SendRaw(std::string bytes) {
    Step s;
    s.kind = Step::Kind::Send;
    s.what = "send " + std::to_string(bytes.size()) + " raw bytes";
    s.bytes = std::move(bytes);
    steps_.push_back(std::move(s));
    return *this;
}

ConnectionScript& ConnectionScript::Close() {
    Step s;
    s.kind = Step::Kind::Close;
    s.what = "close";
    steps_.push_back(std::move(s));
    return *this;
}

ConnectionScript& ConnectionScript::Sleep(int ms) {
    Step s;
    s.kind = Step::Kind::Sleep;
    s.ms = ms;
    s.what = "sleep " + std::to_string(ms) + " ms";
    steps_.push_back(std::move(s));
    return *this;
}

ConnectionScript& ConnectionScript::Do(std::function<void()> action) {
    Step s;
    s.kind = Step::Kind::Do;
    s.action = std::move(action);
    s.what = "run the test's action";
    steps_.push_back(std::move(s));
    return *this;
}

// Flattens every record across the packets, keeping packet order and then record order within each
// packet.
std::vector<Record> ConnectionLog::Records() const {
    std::vector<Record> all;
    for (const auto& p : packets)
        all.insert(all.end(), p.records.begin(), p.records.end());
    return all;
}

} // namespace testserver
