// A listening socket watched by the event loop, its connections taken a few at a time.
//
// A flood of connections (another user's, each refused as soon as it is taken) keeps the
// listener's queue from ever going empty: taking connections until none waits would hold the
// main thread in that loop for as long as the flood lasts, and nothing else there would run: not
// the connections that wait to show their first header (the editor's among them), not their
// timers, not the session once the editor is in. So each wake-up takes kBatch at most and goes
// back to the event loop, which serves whatever else is ready and comes back while more wait.
//
// Out of descriptors (EMFILE) or memory, accept fails and leaves the connection in the kernel's
// queue, and the listener stays readable: asking again at once would only spin. The watch then
// rests for kRest, and the log says why (one line a minute at most); the connections wait in the
// kernel's queue meanwhile, within its bound.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

class tListenerWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int kBatch = 16;
    static constexpr std::chrono::milliseconds kRest{100};
    static constexpr std::chrono::seconds kQuietPeriod{60};

    // Each connection taken: its descriptor, now the take's.
    using Take = std::function<void(int fd)>;

    // Watches listening (non-blocking; not owned: it must outlive this object).
    tListenerWatch(int listening, Take take, QObject* parent = nullptr);
    ~tListenerWatch() override;

private:
    void TakeSome();
    void Rest(int cause);

    int listening_;
    Take take_;
    QSocketNotifier* notifier_;
    QTimer* rest_;
    bool toldRest_ = false;
    std::chrono::steady_clock::time_point lastTold_{};
};
