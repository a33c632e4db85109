// Why a connection to the server was not made, in words a user can act on. The handshake records
// one for every attempt that fails; whoever reports the failed launch puts its sentence after the
// system's own text, and the log gets the sentence with the detail behind it.
//
// The sentence names the server as HOST:PORT, as the connection was opened (after a redirect:
// the server it was sent to), and says what happened in plain words: the system's reason for a
// connection that failed, what the server sent when it did not answer as a Valdane server does,
// or the server's own reason for refusing the debugger.
#pragma once

#include "lib_ssl/ssl_socket.h"
#include "platform/host_lookup.h"

#include <cstdint>
#include <string>

struct ConnectFailure {
    // "HOST:PORT".
    std::string address;
    // The sentence, UTF-8, beginning with the address (or with "The server's certificate").
    std::string sentence;
    // For the log: codes and bytes that the sentence leaves out.
    std::string detail;

    bool Empty() const { return sentence.empty(); }

    // The name could not be resolved (or not in time).
    static ConnectFailure Lookup(const std::string& host, std::uint16_t port,
                                 const platform::HostLookupResult& result, int seconds);
    // The TCP connection failed with the socket's Winsock code, or (code 0) did not come about
    // within seconds.
    static ConnectFailure Tcp(const std::string& host, std::uint16_t port, unsigned code,
                              int seconds);
    // The TLS handshake ended as `end` said, after the server sent `bytes`; `certificate` is the
    // verification's reason when the server's certificate was refused.
    static ConnectFailure Tls(const std::string& host, std::uint16_t port,
                              tSSLSocketAPI::HandshakeEnd end, const std::string& bytes,
                              const std::string& certificate, int seconds);
    // The answer to the hello was not one: `bytes` is what arrived (at most the answer's size),
    // `closed` whether the server closed the connection after them.
    static ConnectFailure Answer(const std::string& host, std::uint16_t port,
                                 const std::string& bytes, bool closed, int seconds);
    // The server speaks TLS to a plain hello (its alert, or a TLS handshake after it closed the
    // plain connection without a word).
    static ConnectFailure TlsExpected(const std::string& host, std::uint16_t port,
                                      std::string detail = {});
    // The server refused the debugger with this code in its answer.
    static ConnectFailure Refused(const std::string& host, std::uint16_t port, std::int8_t code);
    // A server that kept sending the connection elsewhere.
    static ConnectFailure TooManyMoves(const std::string& host, std::uint16_t port, int moves);
    // The connection was made, but the session's first information did not come: the server
    // closed it (closed), or sent nothing of it within seconds.
    static ConnectFailure SessionNotBegun(const std::string& host, std::uint16_t port, bool closed,
                                          int seconds);
    // The attempt was given up from outside (the session is ending).
    static ConnectFailure Interrupted(const std::string& host, std::uint16_t port);
};

// What the first bytes of a server's answer look like, for the words of a failure.
enum class PeerSpeaks {
    Unknown,
    Http, // "HTTP/": a web server
    Tls,  // a TLS record (an alert, most often): a server that expects TLS
};
PeerSpeaks RecogniseAnswer(const std::string& bytes);
// Whether the first bytes already tell that the rest will be no answer to the hello: waiting for
// more would only add time to the failure.
bool AnswerIsForeign(const std::string& bytes);

// "host:port".
std::string HostPort(const std::string& host, std::uint16_t port);
// Up to 16 bytes as hexadecimal pairs, for the log.
std::string HexBytes(const std::string& bytes);
