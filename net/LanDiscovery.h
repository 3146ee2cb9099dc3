// Finding the machines of the local network that share the same game.
//
// A machine that shares announces it, every second and only while it shares: a
// UDP broadcast to port 47121 of each interface that has an address of the
// local network, with a time-to-live of 1 (a broadcast never passes a router
// anyway). Broadcast rather than multicast: a listener joins no group, so
// it sends nothing at all, not even a membership report. Its text is one line:
//
//     FERROVANE 1 <list digest> <port>
//
// <list digest> names the game and version (hex, a digest of the file list,
// nothing secret); <port> is where its share server listens. A machine that
// downloads only listens: it sends nothing to the network until a peer has
// announced itself, and keeps only announcements of its own list digest
// that come from an address of the local network.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrovane {

struct tagLanPeer {
    std::string address;  // numeric, as it sent its announcement
    std::uint16_t port = 0;
    bool operator==(const tagLanPeer&) const = default;
};

inline constexpr std::uint16_t kLanDiscoveryPort = 47121;

// The announcement's text, and reading one: nothing unless it is exactly
// of this form, for this digest.
std::string LanAnnouncement(const std::string& listDigest, std::uint16_t port);
std::optional<std::uint16_t> ReadLanAnnouncement(const std::string& text,
                                                 const std::string& listDigest);

// A thread that stops: polls a pipe beside its own socket.
class CLanWorker {
public:
    CLanWorker() = default;
    virtual ~CLanWorker() { Stop(); }
    CLanWorker(const CLanWorker&) = delete;
    CLanWorker& operator=(const CLanWorker&) = delete;
    void Stop();
    bool Running() const { return m_thread.joinable(); }

protected:
    bool StartThread(int socket, std::string& error);
    // Waits up to `ms` for the socket to be readable or the stop; false on the stop.
    bool Wait(int ms, bool& readable);
    virtual void Run() = 0;
    int m_socket = -1;

private:
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

class CLanAnnouncer : public CLanWorker {
public:
    static constexpr int kIntervalMs = 1000;
    ~CLanAnnouncer() override { Stop(); }
    bool Start(const std::string& listDigest, std::uint16_t sharePort, std::string& error,
               std::uint16_t discoveryPort = kLanDiscoveryPort);
    std::uint32_t Sent() const { return m_sent.load(); }

private:
    void Run() override;
    void AnnounceOnEveryInterface();
    std::string m_text;
    std::uint16_t m_discoveryPort = kLanDiscoveryPort;
    std::atomic<std::uint32_t> m_sent{0};
};

class CLanListener : public CLanWorker {
public:
    // A peer not heard for this long is forgotten.
    static constexpr int kForgetAfterMs = 10000;
    ~CLanListener() override { Stop(); }
    bool Start(const std::string& listDigest, std::string& error,
               std::uint16_t discoveryPort = kLanDiscoveryPort);
    // The peers heard lately, the first heard first.
    std::vector<tagLanPeer> Peers() const;

private:
    void Run() override;
    void Hear();
    struct Heard {
        tagLanPeer peer;
        std::int64_t lastMs = 0;
    };
    std::string m_digest;
    mutable std::mutex m_lock;
    std::vector<Heard> m_heard;
};

}  // namespace ferrovane
