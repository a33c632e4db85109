// How long the adapter waits on the server before the program runs. Every such wait has an end:
// reaching the server (the name's resolution, the TCP connection and the TLS handshake, each in
// turn) is bounded by the connection bound, and each answer the launch waits for (the answer to
// the hello, the session's first information) by the answer bound. Past a bound the launch
// fails, saying which wait ran out. Once the program runs, the server may be silent as long as it
// likes: nothing here applies then.
#pragma once

#include <string>

inline constexpr char kConnectTimeoutSetting[] = "NEXAL_CONNECT_TIMEOUT";
inline constexpr char kAnswerTimeoutSetting[] = "NEXAL_ANSWER_TIMEOUT";

struct WaitBounds {
    static constexpr int kDefaultConnectSeconds = 10;
    static constexpr int kDefaultAnswerSeconds = 15;
    // An hour: anything longer is a wait without end in all but name.
    static constexpr int kMostSeconds = 3600;

    int connectSeconds = kDefaultConnectSeconds;
    int answerSeconds = kDefaultAnswerSeconds;
    // Whether a server that closes the plain hello without answering is asked whether it speaks
    // TLS (one more connection and a handshake), so that the failure can say so. A connection
    // whose failure nobody reads goes without: the probe's handshake costs the checked build a
    // tenth of a second, and several times that on a busy machine.
    bool probeTls = true;

    // The defaults with each setting that holds a whole number of seconds from 1 to kMostSeconds
    // in their place; a setting that does not is named in *warnings (one line each) and its
    // default stays.
    static WaitBounds FromSettings(std::string* warnings = nullptr);
};
