// Random bytes from the server through the packet layer: the length word, the compressed form,
// the data pack and its records, and the exchange that reads them. The bytes come from a socket
// of our own that serves them and then reports the connection gone: no thread, no wait. The
// first byte picks which received records the layer above says it answered; the second how the
// rest reaches the socket: as it is, or as the records of one data pack that the target frames
// itself (plainly or compressed), so that mutations spend themselves on the records rather than
// on a magic number, two lengths and a zlib stream. A stream's read error or a failed uncompress
// may throw tAssertException, and a broken packet tConnnErrorException; anything else (a crash, a
// read past a buffer, an allocation beyond the packet limit) is a finding.
#include "lib_base/errors.h"
#include "lib_base/sockets.h"
#include "lib_comm/connerror.h"
#include "lib_comm/msgmanager.h"
#include "lib_gzip/zstream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A connected socket whose peer sent the given bytes and then closed.
class ReplaySocket : public tSocket {
public:
    ReplaySocket(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool IsConnected(bool) override { return !closed_; }
    int Send(const char*, int size, int) override { return closed_ ? -1 : size; }
    int Receive(char* data, int size, int, int) override {
        if (at_ == size_) {
            closed_ = true;
            return 0;
        }
        const size_t n = size_ - at_ < static_cast<size_t>(size) ? size_ - at_ : size;
        std::memcpy(data, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    bool ShutDown(int) override { return true; }
    bool Close() override {
        closed_ = true;
        return true;
    }
    bool SetSockOpt(int, int, const char*, int) override { return true; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool closed_ = false;
};

class Manager : public tMsgManager {
public:
    Manager(tSocketBase* socket, uint8_t answered) : tMsgManager(socket, 1), answered_(answered) {}

    // Answers the records whose code's low bits the mask selects, as the dispatcher does: with
    // an answer record that carries BIT_END.
    void MessageReceived(TMsgPack* record, bool* handled) override {
        *handled = (answered_ >> (record->GetCode() & 7) & 1) != 0;
        if (*handled) SendMessage(record->GetChannel(), 0xC16E, false, nullptr);
    }

private:
    uint8_t answered_;
};

void PutU32(std::string& to, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        to.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// The records as the one data pack of one packet, plain or compressed.
std::string Framed(const uint8_t* records, size_t n, bool compressed) {
    std::string pack("\x21\xAB", 2);
    PutU32(pack, static_cast<uint32_t>(6 + n));
    pack.append(reinterpret_cast<const char*>(records), n);
    std::string packet;
    if (!compressed) {
        PutU32(packet, static_cast<uint32_t>(pack.size()));
        return packet + pack;
    }
    // A kept stream: setting one up for every input would cost more than the input's run.
    static ZDeflateStream deflater;
    std::string zipped(pack.size() + pack.size() / 1000 + 64, '\0');
    int length = static_cast<int>(zipped.size());
    deflater.Compress(&zipped[0], &length, pack.data(), static_cast<int>(pack.size()));
    zipped.resize(static_cast<size_t>(length));
    PutU32(packet, static_cast<uint32_t>(length + 4) | 0x80000000u);
    PutU32(packet, static_cast<uint32_t>(pack.size()));
    return packet + zipped;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string framed;
    const uint8_t* bytes = data + 2;
    size_t n = size - 2;
    if (data[1] % 3 != 0) {
        framed = Framed(bytes, n, data[1] % 3 == 2);
        bytes = reinterpret_cast<const uint8_t*>(framed.data());
        n = framed.size();
    }
    Manager manager(new ReplaySocket(bytes, n), data[0]);
    // Requests that wait for their answers until the bytes run out.
    for (int i = 0; i < 64 && manager.GetStatus() == tMsgManager::STATUS_IDLE; ++i) {
        try {
            manager.SendMessage(1, 0x8152, false, nullptr);
        } catch (tConnnErrorException* e) {
            delete e;
        } catch (tAssertException* e) {
            delete e;
        }
    }
    return 0;
}
