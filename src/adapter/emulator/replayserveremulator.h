// ReplayServerEmulator: a connection thread that plays a fixed server from a replay database.
// Nothing in the adapter creates one: a replay launch opens a replay session over the database
// instead (handlers/replay_backend.h), and its tests are its only users. It is kept as the
// stand-in a client of the controller can put in place of the server connection thread.
//
// It stands in for the server connection thread when a recorded run is replayed. Its thread
// connects nowhere: it opens the replay database, counts the recorded timelines, then plays the
// server's part at the start of a run (the session information, then one stop), and answers the
// requests that the controller and its handlers send through SendMessage on their own thread: a
// stack request with one fixed frame, every other request with an empty answer. A disconnect
// request ends it.
//
// The two server messages reach the controller as the connection thread's commands do: through
// the base's delivery to this object's thread (the main thread), so that none is delivered once
// this object is gone. Each is shared between this object and its delivery, so it stays valid
// while a delivery of it is on its way.
#pragma once

#include "lib_comm_toolchains/terminal_thread.h"
#include "platform/sync.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ReplayDatabase;
class ReplayExecutionSourceDAO;
class ReplaySourceDAO;
class ReplayStackFrameDAO;
class ReplayStackMomentDAO;
class ReplayTimeLineDAO;

class ReplayServerEmulator : public TDebuggerThread {
public:
    // The stop comes this long after the session information.
    static constexpr uint32_t SET_INFO_PAUSE_MS = 5000;

    explicit ReplayServerEmulator(const QString& databasePath);
    // Ends a running thread first (as the disconnect request would), then releases the database.
    ~ReplayServerEmulator() override;

    int SendMessage(TMessage* message, bool wait) override;
    // Sets the finished flag and waits for the thread; true when it has ended within the time.
    bool Stop(unsigned long milliseconds) override;

    // The emulator's counterparts of the connection's operations.
    bool OpenConnection();
    void CloseConnection();

    // For tests: the pause between the session information and the stop; a pause under way
    // takes the new length.
    void SetPause(uint32_t milliseconds) {
        pauseMs_.store(milliseconds);
        finishedMoved_.Signal();
    }
    bool IsFinished() const { return finished_.load(std::memory_order_acquire); }

protected:
    void run() override;

private:
    void sendSetInfo();
    void sendGetAction(const char* firstText, const char* source, int32_t line,
                       const char* lastText);
    void deliver(std::shared_ptr<TDelivery> delivery);
    // Waits until the finished flag is set or milliseconds (read anew at each wake) have
    // passed; true when it is set.
    bool waitFinished(const std::atomic<uint32_t>& milliseconds);

    // Written by SendMessage on the caller's thread, polled by the emulator's thread.
    std::atomic<bool> finished_{false};
    // Stored (release) as run() returns and read (acquire) once a wait for the thread has ended,
    // before the database goes: the join that Qt performs is invisible to the thread sanitizer.
    std::atomic<bool> runEnded_{false};
    platform::Beacon finishedMoved_;
    QString databasePath_;
    std::atomic<uint32_t> pauseMs_{SET_INFO_PAUSE_MS};

    ReplayDatabase* database_;
    ReplayExecutionSourceDAO* executionSourceDAO_;
    ReplaySourceDAO* sourceDAO_;
    ReplayStackFrameDAO* stackFrameDAO_;
    ReplayStackMomentDAO* stackMomentDAO_;
    ReplayTimeLineDAO* timeLineDAO_;

    // The two commands it emitted (set when emitted).
    std::shared_ptr<TDelivery> getAction_;
    std::shared_ptr<TDelivery> setInfo_;
};
