// The log of refused connections, kept small however many come: a neighbour who connects without
// end, or a web page that retries, must not fill the disk through the log.
//
// The first kOneByOne refusals are logged one by one; after them, one line at most in each
// kQuietPeriod, for the refusal that comes once the period has passed, with how many were
// refused since the line before it. Those of a flood that stops in the middle of a period are
// told in one last line when the log goes (the adapter's end), and when the client is taken, so
// that the log shows where the editor came among them. A day of flooding thus costs some 1,450
// lines. Any thread may tell it of a refusal: the listener's thread refuses other users'
// connections, the main thread those that do not speak DAP.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace DAP {

class RefusalLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const std::string& line)>;

    static constexpr int kOneByOne = 10;
    static constexpr std::chrono::seconds kQuietPeriod{60};

    // Lines go to the process log as warnings, unless a sink takes them; the clock is the
    // steady one unless another is given (tests pass their own).
    explicit RefusalLog(Sink sink = nullptr, Clock clock = nullptr);
    // The refusals not yet told, in one line.
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // One connection refused; why says whose and why, as a sentence without its full stop.
    void Refused(const std::string& why);
    // The refusals not yet told, in one line now (nothing when there are none): before the line
    // that says the client was taken. Once in a listener's life.
    void TellUntold();

private:
    void Write(const std::string& line);

    Sink sink_;
    Clock clock_;
    std::mutex mutex_; // guards the counts and the lines' order
    std::uint64_t total_ = 0;
    std::uint64_t untold_ = 0; // refused since the last line
    std::chrono::steady_clock::time_point lastLine_{};
};

} // namespace DAP
