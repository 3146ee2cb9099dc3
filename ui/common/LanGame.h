// The game on the local network, for every front end: sharing the game of
// the folder in use (CLanShare: the share server and its announcements) and
// finding the machines that share it (CLanHelpers: the download
// controller's helper source, listening only). Both name the game by the
// list digest of config/LanGame.h; see docs/NETWORK.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "download/HelperSource.h"
#include "model/ConfigTask.h"
#include "net/LanDiscovery.h"
#include "net/ShareServer.h"
#include "platform/Translation.h"

namespace ferrovane {

class CLanHelpers final : public COMMON::IHelperSource {
public:
    // How long a first task waits for an announcement: one interval and a half,
    // and only when the game still needs this much (a few seconds are not
    // worth it for a small rest).
    static constexpr auto kFirstListen =
        std::chrono::milliseconds(3 * CLanAnnouncer::kIntervalMs / 2);
    static constexpr double kWorthWaitingBytes = 32.0 * 1024 * 1024;

    explicit CLanHelpers(std::uint16_t discoveryPort = kLanDiscoveryPort)
        : m_discoveryPort(discoveryPort) {}
    // This run's word (ferrovane-cli --lan), over the player's setting.
    void SetEnabled(std::optional<bool> enabled) { m_enabled = enabled; }

    std::string HelperUrlFor(const tagRegTask& task) override;
    bool StillListening() override;
    void Drop(const std::string& helperUrl) override;

private:
    bool Enabled() const;
    // Listens for announcements of `digest` (again when the list changed).
    void Listen(const std::string& digest);

    std::uint16_t m_discoveryPort;
    std::optional<bool> m_enabled;
    // The list m_digest was computed from, and the place of each URL in it.
    std::shared_ptr<const std::vector<tagConfigTask>> m_list;
    std::unordered_map<std::string, std::uint32_t> m_places;
    std::string m_digest;
    CLanListener m_listener;
    std::chrono::steady_clock::time_point m_listeningSince{};
    std::set<std::string> m_dropped;  // "address:port" of helpers that failed
};

class CLanShare {
public:
    struct Shared {
        std::size_t files = 0;
        std::uint16_t port = 0;
        std::vector<std::string> addresses;  // this machine's on the local network
        std::uint64_t uploadLimit = 0;       // bytes per second; 0: none
        std::string digest;                  // the list digest requests name
    };
    // Shares the files of the folder in use that are booked complete (each
    // was checked by its MD5 when it was booked) and announces them.
    std::optional<Shared> Start(std::string& error,
                                std::uint16_t discoveryPort = kLanDiscoveryPort);
    void Stop();
    // The files booked complete changed: the running share serves them now.
    // False when it does not run or the game's list changed (a new version:
    // stop and start again).
    bool Refresh();
    bool Running() const { return m_server.Running(); }
    // What Start said, kept up by Refresh.
    const Shared& Current() const { return m_shared; }
    CShareServer::Statistics Stats() const { return m_server.Stats(); }

private:
    Shared m_shared;
    CShareServer m_server;
    CLanAnnouncer m_announcer;
};

// The tray's words while the windowed program shares the game.
inline constexpr const char* kSharingTrayText = N_("正在局域网中共享游戏");

// The upload limit without the player's own: half of what the fastest link
// of the local network carries (bytes per second; 0 when no link says).
std::uint64_t HalfOfTheLink();
// The player's line while the game is shared: where, and how to stop.
std::string SharingText(const CLanShare::Shared& shared);
// How much of this run came from machines of the local network ("局域网：…").
std::string FromLanText(std::uint64_t bytes);

}  // namespace ferrovane
