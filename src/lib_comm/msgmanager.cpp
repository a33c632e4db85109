#include "lib_comm/msgmanager.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/sockets.h"
#include "lib_comm/connerror.h"
#include "messages/message_codes.h"
#include "platform/sockets.h"
#include "platform/threads.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kSource[] = "lib_comm/msgmanager";
constexpr uint32_t kCompressedBit = 0x80000000u;
constexpr int kPieceBytes = 512;
constexpr int kPieceWaitSeconds = 5;
// What the buffer check says of a buffer of no bytes.
constexpr char kBadSize[] = "invalid AutoChar size";

void PutU32(char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// The packet buffers keep their size from packet to packet, up to this; a rare larger packet's
// buffer is let go after it.
constexpr size_t kKeptBufferBytes = 1u << 20;

void ReleaseIfLarge(std::vector<char>& buffer) {
    if (buffer.capacity() > kKeptBufferBytes) std::vector<char>().swap(buffer);
}

uint32_t GetU32(const char* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(at[i])) << (8 * i);
    return v;
}

} // namespace

tMsgManager::tMsgManager(tSocketBase* socket, uint8_t clientFlag)
    : clientFlag_(clientFlag), socket_(socket) {
    trace_.Reset();
    trace_.SetThread(platform::CurrentThreadId());
}

tMsgManager::~tMsgManager() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socketClosed_ = true;
    delete socket_;
}

int tMsgManager::GetStatus() {
    if (status_.load(std::memory_order_acquire) == STATUS_CONNECTING &&
        socket_->IsConnected(false)) {
        // Only from connecting: another thread may have gone on to send or receive meanwhile.
        int expected = STATUS_CONNECTING;
        status_.compare_exchange_strong(expected, STATUS_IDLE, std::memory_order_acq_rel);
    }
    return status_.load(std::memory_order_acquire);
}

void tMsgManager::SetStatus(int status) {
    status_.store(status, std::memory_order_release);
    statusMoved_.Signal();
}

bool tMsgManager::WaitStatusChange(uint64_t seen, uint32_t milliseconds) {
    return statusMoved_.WaitPast(seen, milliseconds);
}

void tMsgManager::TraceReceive(uint16_t code, uint16_t channel) {
    if (clientFlag_ == 0) trace_.TraceReceive(code, channel);
}

void tMsgManager::TraceSend(uint16_t code, uint16_t channel, bool commit) {
    if (clientFlag_ == 0) trace_.TraceSend(code, channel, commit);
}

int tMsgManager::GetCount() {
    return count_;
}

TMsgPack* tMsgManager::GetReplyStream() {
    return &reply_;
}

void tMsgManager::PackDone() {}

void tMsgManager::Interrupt() {
    // A failing manager holds the lock while it closes the socket (which may linger): there is
    // nothing left to interrupt then, and the caller must not wait for it.
    std::unique_lock<std::mutex> lock(socketMutex_, std::try_to_lock);
    if (lock.owns_lock() && !socketClosed_ && socket_->GetHandle() != INVALID_SOCKET) {
        socket_->Interrupt();
    }
}

// --- sending

TMsgPack* tMsgManager::SendMessage(uint16_t channel, uint16_t code, bool commit,
                                   TMemoryStream* body) {
    lastSentCode_ = code;
    outgoing_.SetChannel(channel);
    outgoing_.SetCode(code);
    outgoing_.Clear();
    if (body != nullptr) {
        outgoing_.CopyFrom(body);
        body->Clear();
    }
    TraceSend(code, channel, commit);
    // GenError raises only on the manager's first failure; a post on a manager that had failed
    // before returns the (empty) received record, as a post that received nothing.
    if (Post(commit) == nullptr) GenError(8, kSource, __LINE__);
    return &received_;
}

TMsgPack* tMsgManager::Post(bool commit) {
    received_.Clear();
    const uint16_t code = outgoing_.GetCode();
    if (code != 0) {
        ++count_;
        batch_.AppendPack(&outgoing_);
    }
    if (commit || (code & BIT_COMMIT) != 0) {
        Commit();
        if (status_.load(std::memory_order_acquire) == STATUS_FAILED) return nullptr;
    }
    return &received_;
}

void tMsgManager::Commit() {
    Flush();
    const uint16_t code = outgoing_.GetCode();
    if (code != MESSAGE_CODE_QUIT && (code & BIT_END) == 0) WaitAnswer();
}

void tMsgManager::Flush() {
    count_ = 0;
    if (batch_.GetSize() == 0) return;
    SendPack(&batch_);
    batch_.Clear();
}

int tMsgManager::SendPack(TDataPack* pack) {
    if (status_.load(std::memory_order_acquire) != STATUS_IDLE) return -1;
    status_.store(STATUS_SENDING, std::memory_order_release);
    pack->WriteMagic();
    pack->WriteLength();
    const uint32_t length = pack->GetRawSize();
    const int size = static_cast<int>(length) + 4;
    const char* raw = reinterpret_cast<const char*>(pack->GetRawBuffer());

    // The buffer only grows, and only its first packetSize bytes are this packet's.
    size_t packetSize = 0;
    if (size > PLAIN_PACKET_LIMIT) {
        int zipped = size + size / 1000 + 20;
        const size_t room = 8 + static_cast<size_t>(zipped);
        if (outgoingPacket_.size() < room) outgoingPacket_.resize(room);
        if (deflater_.Compress(outgoingPacket_.data() + 8, &zipped, raw,
                               static_cast<int>(length)) == 0) {
            PutU32(outgoingPacket_.data(), (static_cast<uint32_t>(zipped) + 4) | kCompressedBit);
            PutU32(outgoingPacket_.data() + 4, length);
            packetSize = 8 + static_cast<size_t>(zipped);
        } // a compression that fails sends the pack plain
    }
    if (packetSize == 0) {
        packetSize = static_cast<size_t>(size);
        if (outgoingPacket_.size() < packetSize) outgoingPacket_.resize(packetSize);
        PutU32(outgoingPacket_.data(), length);
        std::memcpy(outgoingPacket_.data() + 4, raw, length);
    }
    const int sent = socket_->Send(outgoingPacket_.data(), static_cast<int>(packetSize), 0);
    ReleaseIfLarge(outgoingPacket_);
    if (sent <= 0) GenError(8, kSource, __LINE__);
    bytesSent_ += length;
    int expected = STATUS_SENDING;
    status_.compare_exchange_strong(expected, STATUS_IDLE, std::memory_order_acq_rel);
    statusMoved_.Signal();
    return sent;
}

TMsgPack* tMsgManager::SendReturn(uint16_t code, bool commit) {
    if (replyFailed_) return nullptr;
    TMsgPack* answer = SendMessage(1, code, commit, &reply_);
    replyFailed_ = answer == nullptr;
    reply_.Clear();
    if (replyFailed_) AssertThrow(kSource, __LINE__, "Communication error!", false);
    return answer;
}

// --- receiving

void tMsgManager::WaitAnswer() {
    // A pack of its own, so that the records received during one wait are never seen by another.
    TDataPack pack;
    for (;;) {
        if (!NextMessage(&received_, &pack)) return;
        const uint16_t channel = received_.GetChannel();
        const uint16_t code = received_.GetCode();
        TraceReceive(code, channel);
        if ((code & BIT_END) != 0) return;
        const bool last = pack.Remaining() == 0;
        bool handled = false;
        MessageReceived(&received_, &handled);
        if (handled && pack.Remaining() > 0) AssertThrow(kSource, __LINE__, nullptr, false);
        if (!handled && pack.Remaining() == 0) {
            TraceSend(MESSAGE_CODE_ACKL, channel, true);
            SendMessage(channel, MESSAGE_CODE_ACKL, true, nullptr);
        } else if (last) {
            PackDone();
        }
    }
}

bool tMsgManager::NextMessage(TMsgPack* record, TDataPack* pack) {
    while (pack->Remaining() == 0) {
        if (ReceivePack(pack) == -1) return false;
    }
    record->Clear();
    // A record longer than what is left of its pack fails here with the stream's read error.
    pack->ExtractPack(record, true);
    if (!pack->IsValid()) {
        GenError(8, kSource, __LINE__);
        return false;
    }
    if (status_.load(std::memory_order_acquire) == STATUS_FAILED) return false;
    record->Rewind();
    record->BudgetDecode();
    return true;
}

int tMsgManager::ReceivePack(TDataPack* pack) {
    if (status_.load(std::memory_order_acquire) == STATUS_FAILED) return -1;
    status_.store(STATUS_RECEIVING, std::memory_order_release);
    pack->Clear();
    const int rc = ReceiveDataPack(socket_, pack);
    // A pack shorter than its header cannot pass: the stream keeps a header area of its own.
    if (status_.load(std::memory_order_acquire) != STATUS_RECEIVING || rc <= 0 ||
        static_cast<uint32_t>(rc) != pack->GetRawSize() || !pack->IsValid()) {
        GenError(8, kSource, __LINE__);
        return -1;
    }
    status_.store(STATUS_IDLE, std::memory_order_release);
    statusMoved_.Signal();
    bytesReceived_ += static_cast<uint64_t>(rc);
    return rc;
}

int tMsgManager::ReadPiece(tSocketBase* socket, char* buffer, int n) {
    for (;;) {
        const int status = status_.load(std::memory_order_acquire);
        if (status != STATUS_RECEIVING) {
            logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
                   "[Thread %u] ReceiveDataPack - Status not reading - %d",
                   platform::CurrentThreadId(), status);
            return -1;
        }
        const int got = socket->Receive(buffer, n, 0, kPieceWaitSeconds);
        // No overall time-out: a silent server is waited for as long as the socket stays up.
        if (got == 0 && socket->IsConnected(false)) continue;
        return got > 0 ? got : -1;
    }
}

int tMsgManager::ReceiveDataPack(tSocketBase* socket, TMemoryStream* pack) {
    char word[4];
    int have = 0;
    while (have < 4) {
        const int got = ReadPiece(socket, word + have, 4 - have);
        if (got < 0) return -1;
        have += got;
    }
    const uint32_t lengthWord = GetU32(word);
    const bool compressed = (lengthWord & kCompressedBit) != 0;
    const uint32_t expected = lengthWord & ~kCompressedBit;
    if (expected > MAX_PACKET_SIZE || (compressed && expected > 0 && expected < 4)) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "[Thread %u] ReceiveDataPack - Invalid packet length %u",
               platform::CurrentThreadId(), expected);
        return -1;
    }
    // The check of the buffer a compressed packet is gathered in.
    if (compressed && expected == 0) throw new tAssertException(kSource, __LINE__, kBadSize, false);

    // The pieces go where they belong as they arrive: buffers grow with the bytes that came, so
    // a length word with nothing behind it costs nothing.
    incomingPacket_.clear();
    char piece[kPieceBytes];
    uint32_t received = 0;
    while (received < expected) {
        socket->SetSRMode(5);
        const uint32_t missing = expected - received;
        const int want = missing < sizeof piece ? static_cast<int>(missing) : kPieceBytes;
        const int got = ReadPiece(socket, piece, want);
        if (got < 0) return -1;
        if (compressed) {
            incomingPacket_.insert(incomingPacket_.end(), piece, piece + got);
        } else {
            pack->Write(piece, static_cast<uint32_t>(got), static_cast<int32_t>(received));
        }
        received += static_cast<uint32_t>(got);
    }
    if (!compressed) return static_cast<int>(received);

    const uint32_t plainSize = GetU32(incomingPacket_.data());
    const uint64_t zippedSize = expected - 4;
    if (plainSize > MAX_PACKET_SIZE || plainSize > zippedSize * MAX_INFLATE_RATIO) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "[Thread %u] ReceiveDataPack - Invalid uncompressed length %u",
               platform::CurrentThreadId(), plainSize);
        return -1;
    }
    if (plainSize == 0) throw new tAssertException(kSource, __LINE__, kBadSize, false);
    // Inflated straight into the pack, header area first.
    pack->Grow(plainSize);
    int plainLength = static_cast<int>(plainSize);
    const int rc = inflater_.Uncompress(reinterpret_cast<char*>(pack->GetRawBuffer()), &plainLength,
                                        incomingPacket_.data() + 4, static_cast<int>(zippedSize));
    ReleaseIfLarge(incomingPacket_);
    if (rc != 0) {
        AssertThrow(kSource, __LINE__,
                    "[tMsgManager::ReceiveDataPack] Uncompress protocol buffer error.", false);
    }
    pack->SetRawSize(static_cast<uint32_t>(plainLength));
    return plainLength;
}

// --- failures

void tMsgManager::GenError(int code, const char* file, int line) {
    if (status_.load(std::memory_order_acquire) == STATUS_FAILED) return;
    if (socket_->IsTraceOn()) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "[Thread %u] tMsgManager::GenError %i ( %s %i ) on %s:%i\n",
               platform::CurrentThreadId(), code, "Last Status",
               status_.load(std::memory_order_acquire), file ? file : "NULL", line);
    }
    lastError_ = static_cast<uint8_t>(code);
    status_.store(STATUS_FAILED, std::memory_order_release);
    statusMoved_.Signal();
    {
        std::lock_guard<std::mutex> lock(socketMutex_);
        socket_->ShutDown(winsock::kSdSend);
        const winsock::WsLinger linger{1, 30};
        socket_->SetSockOpt(winsock::kSolSocket, winsock::kSoLinger,
                            reinterpret_cast<const char*>(&linger), sizeof linger);
        socket_->Close();
        socketClosed_ = true;
    }
    throw new tConnnErrorException(code, file, line);
}
