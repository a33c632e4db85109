// The standard-input reader: a thread that reads standard input in blocks and hands each block
// to the main thread as one queued signal.
//
// End of input (the IDE has gone) or a read error ends the thread; the finished() signal tells
// whoever cares. Destroying the object stops a thread still waiting for input.
#pragma once

#include "adapter/dap/input_observer.h"

#include <QByteArray>
#include <QSemaphore>
#include <QThread>
#include <atomic>

class tConsoleCin : public QThread {
    Q_OBJECT

public:
    // Told of the blocks (input_observer.h), and of the end of the input (not of a stop by the
    // destructor).
    using Observer = DAP::InputObserver;

    // The most one read takes, and so the largest block.
    static constexpr int kBlockSize = 64 * 1024;
    // Blocks handed on whose signal the main thread has not yet taken. Past this the reader
    // waits, so that an IDE writing faster than the adapter reads fills the pipe, not memory.
    static constexpr int kBlocksInFlight = 64;

    // Reads standard input; another descriptor only for tests. No byte is ever translated.
    explicit tConsoleCin(int fd = 0);
    ~tConsoleCin() override;

    // The observer of every reader made after this (not owned; null for none).
    static void SetObserver(Observer* observer);

signals:
    // The bytes of one read, in order, zero bytes left out; never empty.
    void messageReady(const QByteArray& message);

protected:
    void run() override;

private:
    // The next block, or a null array at end of input, on a read error or when stopped.
    QByteArray ReadBlock(char* scratch);

    int fd_;
    Observer* observer_;     // taken at construction, before the thread starts
    int wake_[2] = {-1, -1}; // written by the destructor to end a thread blocked on input
    QSemaphore blockSlots_{kBlocksInFlight};
    std::atomic<bool> stopping_{false};
};
