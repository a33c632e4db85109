// The replay emulator: its answers to the requests sent through it, the two server messages its
// thread plays, and its end on the disconnect request (the controller's replay launch, which routes
// a whole session to it, is tested with the controller).
#include "adapter/emulator/replayserveremulator.h"
#include "adapter/replay_steps.h"
#include "lib_base/memstream.h"
#include "messages/catalogue.h"
#include "platform/log.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using adaptertest::MakeDatabase;
using testsupport::PumpUntil;
using testsupport::TempDir;

// The log records of a test, read back from a log file of its own.
class LogFile {
public:
    LogFile() {
        nexlog::Reset();
        EXPECT_TRUE(nexlog::AddFile(dir_.File("log").c_str(), true, nexlog::Verbosity_9));
    }
    ~LogFile() { nexlog::Reset(); }
    std::string Text() const { return testsupport::ReadFile(dir_.File("log")); }
    bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

private:
    TempDir dir_;
};

// What the controller receives from the emulator's thread, in order.
struct Received {
    std::vector<uint16_t> codes;
    uint16_t channel = 0;
    uint32_t handle = 0;
    std::string firstText, source, lastText;
    int line = 0;
};

void Record(ReplayServerEmulator& emulator, Received* received) {
    QObject::connect(&emulator, &TDebuggerThread::dbgMessageReceived, [received](TMessage* m) {
        received->codes.push_back(m->GetCode());
        received->channel = m->GetChannel();
        if (m->GetCode() == MESSAGE_YB_DBGSETINFO::CODE)
            received->handle = static_cast<MESSAGE_YB_DBGSETINFO*>(m)->handle;
        if (m->GetCode() == MESSAGE_YB_DBGGETACTION::CODE) {
            auto* g = static_cast<MESSAGE_YB_DBGGETACTION*>(m);
            received->firstText = g->firstText.c_str();
            received->source = g->source.c_str();
            received->line = g->line;
            received->lastText = g->lastText.c_str();
        }
    });
}

TEST(ReplayEmulatorTest, AStackRequestReadsBackAsTheOneFixedFrame) {
    ReplayServerEmulator emulator{QString()};
    MESSAGE_YB_DBGSTACK stack(1);
    ASSERT_EQ(emulator.SendMessage(&stack, true), 0);
    // Read as the server's stack answer is: the frame count, then per frame its line, function,
    // source and a text that nothing uses.
    TMemoryStream& answer = stack.stack;
    ASSERT_GE(answer.Remaining(), 4u);
    EXPECT_EQ(answer.ReadYBInt(-1, false), 1);
    ASSERT_GE(answer.Remaining(), 4u);
    EXPECT_EQ(answer.ReadYBInt(-1, false), 321);
    EXPECT_STREQ(answer.ReadYBString(-1, false).c_str(), "TGridkwd");
    EXPECT_STREQ(answer.ReadYBString(-1, false).c_str(), "tgridkwd.nxs");
    answer.ReadYBString(-1, false);
    EXPECT_TRUE(answer.AtEnd());
}

// Every other request succeeds with an empty answer, and only the disconnect ends the emulator.
TEST(ReplayEmulatorTest, OtherRequestsSucceedWithEmptyAnswersAndOnlyTheDisconnectEndsIt) {
    LogFile log;
    ReplayServerEmulator emulator{QString()};
    MESSAGE_YB_DBGEVAL eval(1);
    eval.expression = "nTotal";
    MESSAGE_YB_DBGGETENV env(1);
    MESSAGE_YB_DBGSETBREAK breakpoint(1);
    MESSAGE_YB_DBGEVAL4GL eval4gl(1);
    MESSAGE_YB_PULSESERVER pulse(1);
    const bool breakpointWaits = breakpoint.IsWaitReply();
    EXPECT_EQ(emulator.SendMessage(&eval, true), 0);
    EXPECT_EQ(emulator.SendMessage(&env, true), 0);
    EXPECT_EQ(emulator.SendMessage(&breakpoint, !breakpointWaits), 0);
    EXPECT_EQ(emulator.SendMessage(&eval4gl, true), 0);
    EXPECT_EQ(emulator.SendMessage(&pulse, true), 0);
    EXPECT_STREQ(eval.value.c_str(), "");
    EXPECT_EQ(eval.type, 0);
    EXPECT_EQ(env.result.GetSize(), 0u);
    EXPECT_STREQ(pulse.reply.c_str(), "");
    // The wait flag is ignored: the emulator leaves the message's flags alone.
    EXPECT_EQ(breakpoint.IsWaitReply(), breakpointWaits);
    EXPECT_FALSE(emulator.IsFinished());

    MESSAGE_YB_DBGDISCONNECT disconnect(1);
    EXPECT_EQ(emulator.SendMessage(&disconnect, true), 0);
    EXPECT_TRUE(emulator.IsFinished());
    for (const char* text : {"Mensagem para o servidor (EMULATOR) requisitada: DBGEVAL",
                             "Mensagem para o servidor (EMULATOR) requisitada: DBGGETENV",
                             "Mensagem para o servidor (EMULATOR) requisitada: DBGSETBREAK",
                             "Mensagem  YB_DBGDISCONNET recebida (EMULATOR)"}) {
        EXPECT_TRUE(log.Has(text)) << text;
    }
}

// The thread plays the session information, then the stop, and keeps running until the
// disconnect request; the recorded timelines are counted on the way.
TEST(ReplayEmulatorTest, RunEmitsTheSessionInformationThenOneStopAndEndsOnTheDisconnect) {
    struct Case {
        std::vector<std::string> steps;
        const char* counted;
    };
    const Case cases[] = {
        {{}, "Quantidade de timeLines retornada 0"},
        {{"<Push>U_MAIN", "<10:00:00:000> PROG.NXS-10-01/01/2019 09:00:00",
          "<10:00:00:005> PROG.NXS-11-01/01/2019 09:00:00",
          "<10:00:00:010> LIB.NXS-20-02/01/2019"},
         "Quantidade de timeLines retornada 3"},
    };
    testsupport::QtApp();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.counted);
        TempDir dir;
        MakeDatabase(dir.File("tmp.rpl"), k.steps);
        LogFile log;
        ReplayServerEmulator emulator(QString::fromStdString(dir.File("tmp.rpl")));
        emulator.SetPause(0);
        Received received;
        Record(emulator, &received);
        emulator.start();
        ASSERT_TRUE(PumpUntil([&] { return received.codes.size() >= 2; }));
        EXPECT_EQ(received.codes, (std::vector<uint16_t>{MESSAGE_YB_DBGSETINFO::CODE,
                                                         MESSAGE_YB_DBGGETACTION::CODE}));
        EXPECT_EQ(received.channel, 1);
        EXPECT_EQ(received.handle, 5000u);
        EXPECT_EQ(received.firstText, "tgridkwd.nxs");
        EXPECT_EQ(received.source, "tgridkwd.nxs");
        EXPECT_EQ(received.line, 321);
        EXPECT_EQ(received.lastText, "");

        // Without the disconnect request it does not end.
        EXPECT_FALSE(emulator.wait(300));
        MESSAGE_YB_DBGDISCONNECT disconnect(1);
        emulator.SendMessage(&disconnect, true);
        EXPECT_TRUE(emulator.wait(10000));
        EXPECT_TRUE(log.Has(k.counted)) << log.Text();
        EXPECT_TRUE(log.Has("Enviando mensagem DBGSETINFO"));
        EXPECT_TRUE(log.Has("Enviando mensagem DBGGET"));
        EXPECT_TRUE(log.Has("Finalizando o emulador"));
    }
}

// A running emulator that nobody disconnected still ends when it is deleted.
TEST(ReplayEmulatorTest, DeletingARunningEmulatorEndsItsThread) {
    testsupport::QtApp();
    auto emulator = std::make_unique<ReplayServerEmulator>(QString());
    std::atomic<bool> ended{false};
    QObject::connect(emulator.get(), &QThread::finished, [&ended] { ended = true; });
    emulator->start();
    EXPECT_FALSE(emulator->wait(100));
    emulator.reset();
    EXPECT_TRUE(ended.load());
}

} // namespace
