// The packet layer's records through compression, a loopback TCP connection and decoding,
// against raw zlib with a bare 32-bit length word over the same connection.
//
// One thread sends a packet and then receives it, so that both sides see the same sockets and
// no thread hand-over. The packet layer builds each pack from its records, compresses it, frames
// it, sends it, reads it back in its pieces, checks and inflates it and takes its records apart.
// The reference deflates the same plain pack bytes with a z_stream it keeps and resets, sends
// the length word and the bytes, reads them back and inflates them with a kept z_stream. Each side
// compares what it received with what was sent (the layer each record's code, channel and body,
// the reference the whole plain pack), so both are shown to deliver the same records.
#include "bench_timing.h"
#include "lib_base/memstream.h"
#include "lib_base/sockets.h"
#include "lib_comm/msgmanager.h"
#include "lib_comm/msgpack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr int kRuns = 7;
constexpr uint16_t kChannel = 3;
// Records that ask for no answer; the last of a pack also ends it, so the commit flushes it
// without a wait.
constexpr uint16_t kCode = 0x0152;
constexpr uint16_t kLastCode = 0x4152;

// A connected loopback pair: {client, server}.
bool LoopbackPair(int fds[2]) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fds[0], reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
    fds[1] = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int on = 1;
    for (int i = 0; i < 2; ++i)
        ::setsockopt(fds[i], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fds[1] >= 0;
}

class Manager : public tMsgManager {
public:
    explicit Manager(int fd) : tMsgManager(NewSocket(fd), 1) {}

    void MessageReceived(TMsgPack*, bool* handled) override { *handled = false; }

    // The next received record, as the wait for an answer takes it.
    TMsgPack* Next() { return NextMessage(GetReceived(), &pack_) ? GetReceived() : nullptr; }

private:
    static tSocketBase* NewSocket(int fd) {
        tSocket* socket = new tSocket;
        socket->SetHandle(fd);
        return socket;
    }

    TDataPack pack_;
};

// A record body of some debugger answer: numbers and texts, compressible as real ones are.
TMemoryStream Body(int i) {
    TMemoryStream body;
    body.WriteYBInt(i, -1);
    body.WriteYBString("cCustomerName", -1);
    body.WriteYBChar('C', -1);
    const std::string customer = "ACME INDUSTRIAL SUPPLIES LTDA - BRANCH " + std::to_string(i % 7);
    body.WriteYBString(customer.c_str(), -1);
    body.WriteYBDouble(i * 1.25, -1);
    body.WriteYBString("FUNCTION PROCESSORDER(nOrder, aItems) LINE 120", -1);
    return body;
}

// The plain data pack the layer frames for the same records.
std::vector<uint8_t> PlainPack(const std::vector<TMemoryStream>& bodies) {
    TDataPack pack;
    TMsgPack record;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        record.Clear();
        record.SetChannel(kChannel);
        record.SetCode(i + 1 == bodies.size() ? kLastCode : kCode);
        record.Write(bodies[i].GetBuffer(), bodies[i].GetSize(), -1);
        pack.AppendPack(&record);
    }
    pack.WriteMagic();
    pack.WriteLength();
    return std::vector<uint8_t>(pack.GetRawBuffer(), pack.GetRawBuffer() + pack.GetRawSize());
}

bool SendAll(int fd, const uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, data, n, 0);
        if (got <= 0) return false;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Raw zlib with a bare length word, both streams kept and reset per packet.
class RawZlib {
public:
    RawZlib() {
        deflateInit(&deflater_, Z_DEFAULT_COMPRESSION);
        inflateInit(&inflater_);
    }
    ~RawZlib() {
        deflateEnd(&deflater_);
        inflateEnd(&inflater_);
    }

    // Sends the plain bytes and receives them back; false on any failure.
    bool RoundTrip(int out, int in, const std::vector<uint8_t>& plain) {
        deflateReset(&deflater_);
        packet_.resize(4 + deflateBound(&deflater_, plain.size()));
        deflater_.next_in = const_cast<Bytef*>(plain.data());
        deflater_.avail_in = static_cast<uInt>(plain.size());
        deflater_.next_out = packet_.data() + 4;
        deflater_.avail_out = static_cast<uInt>(packet_.size() - 4);
        if (deflate(&deflater_, Z_FINISH) != Z_STREAM_END) return false;
        const uint32_t length = static_cast<uint32_t>(deflater_.total_out);
        std::memcpy(packet_.data(), &length, 4);
        if (!SendAll(out, packet_.data(), 4 + length)) return false;

        uint32_t word = 0;
        if (!ReceiveAll(in, reinterpret_cast<uint8_t*>(&word), 4)) return false;
        received_.resize(word);
        if (!ReceiveAll(in, received_.data(), word)) return false;
        inflateReset(&inflater_);
        unpacked_.resize(plain.size());
        inflater_.next_in = received_.data();
        inflater_.avail_in = word;
        inflater_.next_out = unpacked_.data();
        inflater_.avail_out = static_cast<uInt>(unpacked_.size());
        return inflate(&inflater_, Z_FINISH) == Z_STREAM_END &&
               std::memcmp(unpacked_.data(), plain.data(), plain.size()) == 0;
    }

private:
    z_stream deflater_{};
    z_stream inflater_{};
    std::vector<uint8_t> packet_, received_, unpacked_;
};

struct Workload {
    const char* name;
    int recordsPerPacket;
    int packets;
};

// Whether a received record is the one sent: its code, channel and body.
bool SameRecord(TMsgPack* record, uint16_t code, TMemoryStream& body) {
    return record != nullptr && record->GetChannel() == kChannel && record->GetCode() == code &&
           record->GetSize() == body.GetSize() &&
           std::memcmp(record->GetBuffer(), body.GetBuffer(), body.GetSize()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // --quick (the test suite's): a few packets and one run, only to show that both sides agree.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 1 : kRuns;
    int fds[2];
    if (!LoopbackPair(fds)) {
        std::perror("loopback pair");
        return 1;
    }
    Manager sender(fds[0]);
    Manager receiver(fds[1]);
    if (sender.GetStatus() != tMsgManager::STATUS_IDLE ||
        receiver.GetStatus() != tMsgManager::STATUS_IDLE) {
        std::fprintf(stderr, "the loopback pair is not connected\n");
        return 1;
    }
    RawZlib raw;

    const Workload workloads[] = {
        {"one record per packet", 1, 20000},
        {"16 records per packet", 16, 4000},
    };
    std::printf("packet layer over loopback TCP (median of %d runs)\n", runs);
    for (Workload w : workloads) {
        if (quick) w.packets = 10;
        std::vector<TMemoryStream> bodies;
        for (int i = 0; i < w.recordsPerPacket; ++i)
            bodies.push_back(Body(i));
        const std::vector<uint8_t> plain = PlainPack(bodies);
        TMemoryStream body;
        bool failed = false;

        const bench::Medians m = bench::AlternatingMedians(
            runs,
            [&] {
                try {
                    for (int p = 0; p < w.packets && !failed; ++p) {
                        for (int i = 0; i < w.recordsPerPacket; ++i) {
                            const bool last = i + 1 == w.recordsPerPacket;
                            body.CopyFrom(&bodies[static_cast<std::size_t>(i)]);
                            sender.SendMessage(kChannel, last ? kLastCode : kCode, last, &body);
                        }
                        for (int i = 0; i < w.recordsPerPacket; ++i) {
                            const bool last = i + 1 == w.recordsPerPacket;
                            if (!SameRecord(receiver.Next(), last ? kLastCode : kCode,
                                            bodies[static_cast<std::size_t>(i)])) {
                                failed = true;
                                break;
                            }
                        }
                    }
                } catch (...) {
                    failed = true;
                }
            },
            [&] {
                for (int p = 0; p < w.packets && !failed; ++p)
                    failed = !raw.RoundTrip(fds[0], fds[1], plain);
            });
        if (failed) {
            std::fprintf(stderr, "%s: a packet did not come through as sent\n", w.name);
            return 1;
        }
        const double records = static_cast<double>(w.packets) * w.recordsPerPacket;
        char label[96];
        std::snprintf(label, sizeof label, "%s (%zu B plain)", w.name, plain.size());
        bench::PrintRates(label, "krecords/s", records / m.measured / 1e3,
                          records / m.reference / 1e3);
    }
    std::printf("same result (every record received as sent, on both sides): yes\n");
    return 0;
}
