// How fast DAP requests are taken in from standard input: a 1 MiB stream of requests, written
// into a pipe by another thread as fast as the pipe takes it, through the standard-input reader
// thread (which frames each request and reads it with the JSON reader and the decoder, so that
// it knows the ending requests while the main thread may be stuck) until the last request is out
// on the main thread; against a minimal block reader that reads the same pipe in blocks on one
// thread, splits the same stream into frames and parses each with the same JSON reader. For
// information, the same stream is also written one message per write, as an IDE writes it.
#include "adapter/dap/channel.h"
#include "adapter/dap/console_cin.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/protocol.h"
#include "bench_util.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

QByteArray Frame(const QByteArray& json) {
    return "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

// What an IDE sends while a user steps through a program and looks around.
std::vector<QByteArray> Messages(int bytes) {
    const char* const kinds[] = {
        R"({"command":"threads","type":"request","seq":%1})",
        R"({"command":"stackTrace","arguments":{"threadId":1,"startFrame":0,"levels":20},"type":"request","seq":%1})",
        R"({"command":"scopes","arguments":{"frameId":1000},"type":"request","seq":%1})",
        R"({"command":"variables","arguments":{"variablesReference":1001},"type":"request","seq":%1})",
        R"({"command":"evaluate","arguments":{"expression":"aClientes[nPos]:cNome + \" José\"","frameId":1000,"context":"hover"},"type":"request","seq":%1})",
        R"({"command":"setBreakpoints","arguments":{"source":{"name":"RELATORIO.PRG","path":"/home/ana/projetos/vendas/fontes/RELATORIO.PRG"},"lines":[12,40,41,97,120],"breakpoints":[{"line":12},{"line":40},{"line":41,"condition":"nTotal > 100"},{"line":97},{"line":120}],"sourceModified":false},"type":"request","seq":%1})",
        R"({"command":"next","arguments":{"threadId":1},"type":"request","seq":%1})",
    };
    std::vector<QByteArray> messages;
    int total = 0;
    for (int seq = 1; total < bytes; ++seq) {
        const QString json = QString::fromUtf8(kinds[seq % 7]).arg(seq);
        messages.push_back(Frame(json.toUtf8()));
        total += messages.back().size();
    }
    return messages;
}

struct Result {
    long frames = 0;
    long bytes = 0;
};

// The stream as a list of writes.
struct Writes {
    std::vector<QByteArray> pieces;
};

Writes InBlocks(const std::vector<QByteArray>& messages) {
    QByteArray all;
    for (const QByteArray& m : messages)
        all += m;
    Writes writes;
    for (int at = 0; at < all.size(); at += 64 * 1024)
        writes.pieces.push_back(all.mid(at, 64 * 1024));
    return writes;
}

void WriteAll(int fd, const Writes& writes) {
    for (const QByteArray& m : writes.pieces) {
        for (int at = 0; at < m.size();) {
            const ssize_t n = ::write(fd, m.constData() + at, size_t(m.size() - at));
            if (n <= 0) std::abort();
            at += int(n);
        }
    }
    ::close(fd);
}

// The reference: blocks read on this thread, split into frames, each frame parsed.
Result BlockReader(const Writes& writes) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::thread writer(WriteAll, fds[1], std::cref(writes));
    Result result;
    std::string buffer;
    std::vector<char> block(tConsoleCin::kBlockSize);
    static const std::string kName = "Content-Length: ";
    size_t at = 0;
    for (;;) {
        const ssize_t n = ::read(fds[0], block.data(), block.size());
        if (n <= 0) break;
        buffer.append(block.data(), size_t(n));
        for (;;) {
            const size_t header = buffer.find(kName, at);
            if (header == std::string::npos) break;
            const size_t blank = buffer.find("\r\n\r\n", header);
            if (blank == std::string::npos) break;
            const size_t length = std::strtoul(buffer.c_str() + header + kName.size(), nullptr, 10);
            if (buffer.size() < blank + 4 + length) break;
            const QJsonDocument json = QJsonDocument::fromJson(
                QByteArray::fromRawData(buffer.data() + blank + 4, int(length)));
            ++result.frames;
            result.bytes += json.object().value(QLatin1String("seq")).toInt() > 0 ? 1 : 0;
            at = blank + 4 + length;
        }
        buffer.erase(0, at);
        at = 0;
    }
    writer.join();
    ::close(fds[0]);
    return result;
}

// The adapter: the reader thread frames and reads the requests, and the main thread takes each.
Result Adapter(const Writes& writes, long expected) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    Result result;
    QEventLoop loop;
    tDAPMsg msg;
    tConsoleCin cin(fds[0]);
    DAP::WireInput(cin.Frames(), &msg);
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&](DAP::Request* request) {
        ++result.frames;
        result.bytes += request->seq > 0 ? 1 : 0;
        if (result.frames == expected) loop.quit();
    });
    QObject::connect(&cin, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    cin.start();
    std::thread writer(WriteAll, fds[1], std::cref(writes));
    loop.exec();
    writer.join();
    ::close(fds[0]);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    nexlog::StderrOff();
    const bool quick = bench::Quick(argc, argv);
    const std::vector<QByteArray> messages = Messages(quick ? 64 * 1024 : 1024 * 1024);
    long total = 0;
    for (const QByteArray& m : messages)
        total += m.size();

    const Writes blocks = InBlocks(messages);
    const Writes asAnIde{messages};
    const long count = long(messages.size());
    const int runs = quick ? 1 : 15;
    Result reference, taken, ideReference, ideTaken;
    const std::vector<double> t =
        bench::Medians(runs, {[&] { reference = BlockReader(blocks); },
                              [&] { taken = Adapter(blocks, count); },
                              [&] { ideReference = BlockReader(asAnIde); },
                              [&] { ideTaken = Adapter(asAnIde, count); }});

    std::printf("dap_input: %ld bytes of DAP requests in %ld messages, medians of %d runs\n", total,
                count, runs);
    bench::Line("reference: a block reader splitting and parsing frames", t[0]);
    bench::Line("adapter: reader thread framing and reading, requests out", t[1]);
    bench::Ratio("ratio adapter / reference", t[1] / t[0], "<= 3");
    bench::Line("one write per message: reference (information)", t[2]);
    bench::Line("one write per message: adapter (information)", t[3]);

    bool agree = reference.frames == count && reference.bytes == count;
    for (const Result* r : {&taken, &ideReference, &ideTaken})
        agree = agree && r->frames == reference.frames && r->bytes == reference.bytes;
    if (!agree) {
        std::printf("the readers disagree: %ld/%ld/%ld/%ld frames\n", reference.frames,
                    taken.frames, ideReference.frames, ideTaken.frames);
        return 1;
    }
    return 0;
}
