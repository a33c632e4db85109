/*
 * Keeps one table for the whole process, from lowercased URL text to a protocol byte, guarded by a
 * critical section that is also handed out as the SSL lock. Adding, finding and removing each take
 * the lock, lower a copy of the URL and look it up by its text. The table owns heap copies of its
 * keys, so removal and teardown free each copy after the entry is gone.
 */
#include "lib_ssl/ssl_connections.h"

#include "lib_base/cstrhashmap.h"
#include "lib_base/logmsg.h"

#include <cstring>
#include <utility>

namespace {

// The map stores key pointers only: the list inserts a heap copy of every key and frees it when
// the entry goes, and also when the process ends with entries left.
class ConnectionMap : public tCStringHashMap<unsigned char, KondarHash> {
public:
    // Runs at static destruction, so key copies still in the table at exit are freed.
    ~ConnectionMap() override { ReleaseAll(); }

    void ReleaseAll() {
        for (auto& entry : *this)
            delete[] entry.first;
        // clear comes only after the loop, because clearing first would lose the pointers the loop
        // needs to free.
        clear();
    }
};

char* KeyCopy(const tString& text) {
    // Length + 1 bytes, so the terminating zero is copied too: "a.b" takes 4 bytes.
    char* copy = new char[text.Length() + 1];
    std::memcpy(copy, text.c_str(), text.Length() + 1);
    return copy;
}

tCriticalSection& SslLock() {
    static tCriticalSection lock;
    return lock;
}

ConnectionMap& Table() {
    static ConnectionMap table;
    return table;
}

// Both exist before main runs, and so before any thread can race their creation.
tCriticalSection& g_sslLock = SslLock();
ConnectionMap& g_table = Table();

} // namespace

tCriticalSection* GetSSLLock() {
    return &g_sslLock;
}

bool AddSSLConnection(tString url, unsigned char protocol) {
    tWaiting hold(&g_sslLock);
    // url is a by-value copy, so lowering it leaves the caller's text alone; "HOST:443" and
    // "host:443" share one entry.
    url.Lower();
    const auto found = g_table.find(const_cast<char*>(url.c_str()));
    if (found != g_table.end()) {
        // An existing entry keeps its key copy and only its protocol changes, so a repeated add
        // allocates nothing.
        if (found->second != protocol) found->second = protocol;
        return true;
    }
    char* key = KeyCopy(url);
    if (g_table.insert(std::make_pair(key, protocol)).second) return true;
    // The map did not adopt the copy, so it is freed here.
    delete[] key;
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
           "\n[ERROR][SSL] %s%s%s%u%s\n", "Failed to insert URL ", url.c_str(), ", protocol ",
           static_cast<unsigned>(protocol), ", into SSL connection list!");
    return false;
}

bool FindSSLConnection(tString url, unsigned char& protocol) {
    tWaiting hold(&g_sslLock);
    url.Lower();
    const auto found = g_table.find(const_cast<char*>(url.c_str()));
    const bool present = found != g_table.end();
    // protocol is written on both paths, so a miss never leaves a stale value in it.
    protocol = present ? found->second : 0;
    return present;
}

bool RemoveSSLConnection(tString url) {
    tWaiting hold(&g_sslLock);
    url.Lower();
    const auto found = g_table.find(const_cast<char*>(url.c_str()));
    if (found == g_table.end()) return false;
    // The key pointer is taken before erase, because the entry cannot be read afterwards.
    char* key = found->first;
    g_table.erase(found);
    delete[] key;
    return true;
}

void ReleaseSSLConnections() {
    tWaiting hold(&g_sslLock);
    g_table.ReleaseAll();
}

int SSLConnectionCount() {
    tWaiting hold(&g_sslLock);
    return static_cast<int>(g_table.size());
}
