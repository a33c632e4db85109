// Random bytes from the server through the packet layer: the length word, the compressed form,
// the data pack and its records, and the exchange that reads them. The bytes come from a socket
// of our own that serves them and then reports the connection gone. The first byte picks which
// received records the layer above says it answered. A stream's read error or a failed
// uncompress may throw tAssertException, and a broken packet tConnnErrorException; anything else
// (a crash, a read past a buffer, an allocation beyond the packet limit) is a finding.
#include "lib_base/errors.h"
#include "lib_base/sockets.h"
#include "lib_comm/connerror.h"
#include "lib_comm/msgmanager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Manager manager(new ReplaySocket(data + 1, size - 1), data[0]);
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
