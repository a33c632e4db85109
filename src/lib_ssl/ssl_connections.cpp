#include "lib_ssl/ssl_connections.h"

#include "lib_base/logmsg.h"

#include <string>
#include <unordered_map>

namespace {

// The list's table, reduced to the operations the list uses. The library's C-string hash map is
// to take its place; the list keeps its own copy of every key either way.
class ConnectionTable {
public:
    const unsigned char* Find(const char* key) const {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    unsigned char* FindMutable(const char* key) {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    bool Insert(const char* key, unsigned char value) {
        return entries_.emplace(key, value).second;
    }
    bool Erase(const char* key) { return entries_.erase(key) > 0; }
    void Clear() { entries_.clear(); }
    int Count() const { return static_cast<int>(entries_.size()); }

private:
    std::unordered_map<std::string, unsigned char> entries_;
};

tCriticalSection& SslLock() {
    static tCriticalSection lock;
    return lock;
}

ConnectionTable& Table() {
    static ConnectionTable table;
    return table;
}

// Both exist before main runs, and so before any thread can race their creation.
tCriticalSection& g_sslLock = SslLock();
ConnectionTable& g_table = Table();

} // namespace

tCriticalSection* GetSSLLock() {
    return &g_sslLock;
}

bool AddSSLConnection(tString url, unsigned char protocol) {
    tWaiting hold(&g_sslLock);
    url.Lower();
    if (unsigned char* stored = g_table.FindMutable(url.c_str())) {
        if (*stored != protocol) *stored = protocol;
        return true;
    }
    if (g_table.Insert(url.c_str(), protocol)) return true;
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
           "\n[ERROR][SSL] %s%s%s%u%s\n", "Failed to insert URL ", url.c_str(), ", protocol ",
           static_cast<unsigned>(protocol), ", into SSL connection list!");
    return false;
}

bool FindSSLConnection(tString url, unsigned char& protocol) {
    tWaiting hold(&g_sslLock);
    url.Lower();
    const unsigned char* stored = g_table.Find(url.c_str());
    protocol = stored != nullptr ? *stored : 0;
    return stored != nullptr;
}

bool RemoveSSLConnection(tString url) {
    tWaiting hold(&g_sslLock);
    url.Lower();
    return g_table.Erase(url.c_str());
}

void ReleaseSSLConnections() {
    tWaiting hold(&g_sslLock);
    g_table.Clear();
}

int SSLConnectionCount() {
    tWaiting hold(&g_sslLock);
    return g_table.Count();
}
