// Serves the game's verified files to the other machines of the local
// network, read-only, over plain HTTP/1.1 on a thread of its own.
//
// A peer asks "GET /ferrovane/<list digest>/<index>" (or HEAD), with at most
// one byte range ("Range: bytes=A-B" or "bytes=A-"): <index> is the file's
// place in the game's file list, never a path, and <list digest> names the
// game and version both sides have (a digest of the file list, nothing
// secret). Only the files the caller names are served: the ones verified
// complete. A peer outside the local network (net/LocalNetwork.h) is
// closed at once, without a byte; connections, request sizes and idle times
// are bounded; the bytes sent per second are held under the upload limit.
// What a peer receives it checks against its own list's MD5: nothing here is
// trusted by the other side.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrovane {

struct tagSharedFile {
    std::uint32_t index = 0;  // its place in the file list
    std::filesystem::path path;
    std::uint64_t size = 0;  // the list's size: a file of another size is not served
};

struct tagShareOptions {
    std::string listDigest;  // hex, as in the request's path
    std::vector<tagSharedFile> files;
    std::string bindAddress = "::";  // every interface, IPv4 and IPv6
    std::uint16_t port = 0;          // 0: any free port (Port() says which)
    std::size_t maxConnections = 8;
    std::uint64_t uploadLimit = 0;  // bytes per second over all peers; 0: none
};

class CShareServer {
public:
    // A request's head may not be longer; a peer may stay quiet this long.
    static constexpr std::size_t kMaxRequestHead = 8 * 1024;
    static constexpr int kIdleSeconds = 30;

    struct Statistics {
        std::uint64_t bytesServed = 0;  // body bytes sent
        std::uint32_t requestsServed = 0;
        std::uint32_t refusedPeers = 0;     // outside the local network
        std::uint32_t refusedRequests = 0;  // malformed, not shared, too many
        std::uint32_t openConnections = 0;
    };

    CShareServer();
    ~CShareServer();
    CShareServer(const CShareServer&) = delete;
    CShareServer& operator=(const CShareServer&) = delete;

    // Listens and serves until Stop(); false with `error` when it cannot.
    bool Start(tagShareOptions options, std::string& error);
    // Ends every connection and the thread; safe to call twice.
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    std::uint16_t Port() const { return m_port; }
    // The files verified complete change while the program runs.
    void SetFiles(std::vector<tagSharedFile> files);
    Statistics Stats() const;

private:
    struct Connection;
    void Serve();
    void Accept();
    bool ReadRequest(Connection& connection);
    void Answer(Connection& connection, const std::string& head);
    void Refuse(Connection& connection, int code, const std::string& extra = {});
    bool SendSome(Connection& connection, std::uint64_t& allowance);
    std::uint64_t Allowance();

    tagShareOptions m_options;
    mutable std::mutex m_lock;  // m_options.files, m_stats
    Statistics m_stats;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<Connection>> m_connections;  // the serving thread's
    double m_tokens = 0;
    std::int64_t m_lastRefillNs = 0;
    std::thread m_thread;
};

}  // namespace ferrovane
