// tMsgManager: the packet layer of one connected socket.
//
// Records posted without a commit collect in a batch; a record whose code carries BIT_COMMIT, or
// that is posted with a commit, sends the batch as one packet and (unless its code carries
// BIT_END or is the quit) waits for the answer: the next received record whose code carries
// BIT_END. Every other record received meanwhile is offered to MessageReceived, and a received
// pack whose records were all left unanswered is acknowledged with 0x413A.
//
// A packet is a 32-bit length word and the data pack; when that would be more than 128 bytes,
// the pack goes zlib-compressed, the word holding bit 31 and the compressed size plus 4, followed
// by the pack's own length. The manager keeps one zlib stream per direction for its connection
// and resets it for each packet: the bytes are those of zlib's one-shot functions.
//
// What the peer announces decides no allocation by itself: a packet's bytes are kept as they
// arrive, and a compressed packet's plain length is believed only up to what deflate can make of
// the bytes that came (MAX_INFLATE_RATIO) and up to MAX_PACKET_SIZE.
//
// Failures of the socket or of a pack raise tConnnErrorException(8) once; the manager is then
// failed for good (status 6): later sends return -1 and later receives fail without raising.
//
// Two threads may use one manager, one at a time: a thread starts a send only when the status is
// 2 (idle), and a thread inside WaitAnswer leaves the manager to the other only while it is parked
// in its dispatch. The status is atomic for that hand-over.
#pragma once

#include "lib_base/msgtrace.h"
#include "lib_comm/msgpack.h"
#include "lib_gzip/zstream.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class tSocketBase;

class tMsgManager {
public:
    enum : int {
        STATUS_CONNECTING = 1,
        STATUS_IDLE = 2,
        STATUS_RECEIVING = 3,
        STATUS_SENDING = 4,
        STATUS_FAILED = 6,
    };
    // The largest packet believed from the wire, as sent and as uncompressed: four times the
    // largest string, well above any real packet. A larger length word fails the receive with
    // code 8 before anything is allocated.
    static constexpr uint32_t MAX_PACKET_SIZE = 4u * 52428800u;
    // deflate's own ceiling: a 258-byte match costs at least 2 bits, so no zlib stream inflates
    // to more than 1,032 times its bytes. A larger announced plain length is a lie, refused with
    // code 8 before anything is allocated for it.
    static constexpr uint32_t MAX_INFLATE_RATIO = 1032;
    static constexpr int PLAIN_PACKET_LIMIT = 128;

    // Takes the socket (deleted with the manager). clientFlag 1 keeps the base trace calls off.
    tMsgManager(tSocketBase* socket, uint8_t clientFlag);
    virtual ~tMsgManager();
    tMsgManager(const tMsgManager&) = delete;
    tMsgManager& operator=(const tMsgManager&) = delete;

    // Offered every received record that is not the awaited answer; handled tells whether the
    // record was answered (an answered record must be the last of its pack).
    virtual void MessageReceived(TMsgPack* record, bool* handled) = 0;
    virtual void TraceReceive(uint16_t code, uint16_t channel);
    virtual void TraceSend(uint16_t code, uint16_t channel, bool commit);
    // Records posted since the last flush.
    virtual int GetCount();
    // Reads one packet into the pack; its length, or -1.
    virtual int ReceiveDataPack(tSocketBase* socket, TMemoryStream* pack);
    virtual TMsgPack* GetReplyStream();
    // Posts one record (the body's data is moved into it); returns the received record, which
    // holds the answer when the record waited for one. Raises through GenError.
    virtual TMsgPack* SendMessage(uint16_t channel, uint16_t code, bool commit,
                                  TMemoryStream* body);
    // Called after the last record of a received pack that was not acknowledged.
    virtual void PackDone();

    // 1 connecting, 2 idle, 3 receiving, 4 sending, 6 failed. A manager still connecting becomes
    // idle here once its socket reports connected.
    int GetStatus();
    void SetStatus(int status);
    // A thread that waits for the other to leave the manager notes this count, reads the status,
    // and waits for the count to move: every end of a send or receive, and a failure, moves it.
    uint64_t StatusChanges() const { return statusMoved_.Count(); }
    // True when the status has moved since seen, false after milliseconds without.
    bool WaitStatusChange(uint64_t seen, uint32_t milliseconds);
    uint8_t GetLastErrorCode() const { return lastError_; }
    uint64_t GetBytesSent() const { return bytesSent_; }
    uint64_t GetBytesReceived() const { return bytesReceived_; }

    tSocketBase* GetSocket() const { return socket_; }
    // The record being handled, and after a wait the answer.
    TMsgPack* GetReceived() { return &received_; }
    // The record being posted.
    TMsgPack* GetOutgoing() { return &outgoing_; }

    // Shuts the socket down in both directions; callable from any thread. A receive waiting on
    // it ends at once, and the thread inside the manager then fails as it would on a lost
    // connection.
    void Interrupt();

protected:
    int ReceivePack(TDataPack* pack);
    bool NextMessage(TMsgPack* record, TDataPack* pack);
    void WaitAnswer();
    void Flush();
    void Commit();
    TMsgPack* Post(bool commit);
    int SendPack(TDataPack* pack);
    // Fails the manager (closing the socket) and raises tConnnErrorException(code); returns
    // without doing anything when it has failed before.
    void GenError(int code, const char* file, int line);
    TMsgPack* SendReturn(uint16_t code, bool commit);

private:
    // One piece of a packet: at most n bytes, 0 for nothing before the socket closed, -1 on a
    // failure.
    int ReadPiece(tSocketBase* socket, char* buffer, int n);

    TMsgPack reply_;
    TMsgPack received_;
    TMsgPack outgoing_;
    TDataPack batch_;
    int count_ = 0;
    uint64_t bytesSent_ = 0;
    uint64_t bytesReceived_ = 0;
    uint8_t clientFlag_;
    std::atomic<int> status_{STATUS_CONNECTING};
    platform::Beacon statusMoved_;
    bool replyFailed_ = false;
    tMsgTrace trace_;
    uint16_t lastSentCode_ = 0;
    uint8_t lastError_ = 0;
    tSocketBase* socket_;
    // Guards the socket's handle against Interrupt from another thread while GenError closes it.
    std::mutex socketMutex_;
    bool socketClosed_ = false;
    // One stream per direction, set up at its first packet. The sending and the receiving thread
    // each touch only their own, with the buffer beside it, which keeps its largest size.
    ZDeflateStream deflater_;
    std::vector<char> outgoingPacket_;
    ZInflateStream inflater_;
    std::vector<char> incomingPacket_;
};
