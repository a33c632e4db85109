// The SSL lock and the SSL connection list: URLs, compared without case, with the protocol number
// a caller chose for them. The list's operations hold the SSL lock.
#pragma once

#include "lib_base/locks.h"
#include "lib_base/stringz.h"

tCriticalSection* GetSSLLock();

// True when the URL is in the list with that protocol afterwards.
bool AddSSLConnection(tString url, unsigned char protocol);
// True when the URL is in the list; protocol is its value, or 0 when it is absent.
bool FindSSLConnection(tString url, unsigned char& protocol);
// True when an entry was removed.
bool RemoveSSLConnection(tString url);
// Empties the list (part of the TLS teardown).
void ReleaseSSLConnections();
// The number of entries.
int SSLConnectionCount();
