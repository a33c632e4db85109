// The standard-input reader: a thread that reads one byte at a time and hands every non-zero
// byte to the main thread as its own queued signal.
//
// End of input (the IDE has gone) or a read error ends the thread; the finished() signal tells
// whoever cares. Destroying the object stops a thread still waiting for input.
#pragma once

#include <QThread>
#include <atomic>

class tConsoleCin : public QThread {
    Q_OBJECT

public:
    // Reads standard input; another descriptor only for tests. No byte is ever translated.
    explicit tConsoleCin(int fd = 0);
    ~tConsoleCin() override;

signals:
    // The byte as a signed 8-bit value widened to int (0x80..0xFF arrive negative); receivers
    // use the low 8 bits.
    void messageReady(int message);

protected:
    void run() override;

private:
    int fd_;
    int wake_[2] = {-1, -1}; // written by the destructor to end a thread blocked on input
};
