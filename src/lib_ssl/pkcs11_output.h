// Where the PKCS#11 front's lines go. They were written for a console; standard output carries
// the IDE's protocol here, so they take the library's console route (the process log while the
// program is an adapter). A test can catch them instead.
#pragma once

#include <functional>
#include <string>

// printf-style; one call is one piece of text, written as it is.
[[gnu::format(printf, 1, 2)]] void Pkcs11Printf(const char* format, ...);

using Pkcs11OutputSink = std::function<void(const std::string& text)>;
// Installs a sink for every later line; an empty one restores the console route. Returns the
// sink installed before.
Pkcs11OutputSink Pkcs11SetOutput(Pkcs11OutputSink sink);
