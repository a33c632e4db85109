// The standard-input reader: a thread that reads standard input and frames and reads what comes
// as it comes (input_frames.h), whatever the main thread is doing, and hands each piece to the
// main thread.
//
// What waits for the main thread is bounded in bytes; at the bound the reading waits only while
// the main thread is taking what waits, and what comes past the bound while it takes nothing is
// answered at once, so an ending request and the end of the input are seen whatever the main
// thread waits for. End of input (the IDE has gone) or a read error ends the
// thread; the finished() signal tells whoever cares. Destroying the object stops a thread still
// waiting for input.
#pragma once

#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_observer.h"

#include <QByteArray>
#include <QThread>
#include <atomic>

class tConsoleCin : public QThread {
    Q_OBJECT

public:
    // Told of the frames (input_observer.h), and of the end of the input (not of a stop by the
    // destructor).
    using Observer = DAP::InputObserver;

    // The most one read takes.
    static constexpr int kBlockSize = 64 * 1024;

    // Reads standard input; another descriptor only for tests. No byte is ever translated.
    explicit tConsoleCin(int fd = 0);
    ~tConsoleCin() override;

    // The observer of every reader made after this (not owned; null for none).
    static void SetObserver(Observer* observer);

    // What was read, for the main thread (its received signal); wire it before the start.
    DAP::InputFrames* Frames() { return &frames_; }

protected:
    void run() override;

private:
    // The next block, or a null array at end of input, on a read error or when stopped.
    QByteArray ReadBlock(char* scratch);

    int fd_;
    DAP::InputFrames frames_;
    int wake_[2] = {-1, -1}; // written by the destructor to end a thread blocked on input
    std::atomic<bool> stopping_{false};
};
