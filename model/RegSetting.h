// The setting table of reg.db: the user's speed limits and proxy.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ferrovane {

// The speed limit in force when nothing else decides it (KB/s): before the
// publisher's policies answer, a newly started task gets it, and without an
// account or IP policy the report module keeps it.
inline constexpr int kDefaultSpeedLimit = 1000;

struct tagRegSetting {
    bool download_limit = false;
    int download_speed = 0;
    bool upload_limit = false;
    int upload_speed = 0;
    int proxy_type = 0;
    std::string proxy_ip;
    int proxy_port = 0;
    std::string proxy_user;
    std::string proxy_pwd;
    std::string proxy_domain;
    // The player's speed schedule (net/SpeedSchedule.h); empty: none.
    std::string speed_schedule;
    // Downloads go on over a network the desktop says is metered.
    bool metered_allowed = false;
    // Files are fetched from machines of the local network that share the
    // game, each byte checked as from the publisher.
    bool lan_peers = true;
    // The game of the folder in use is served to the local network while
    // the windowed program runs (ferrovane-cli share does it on request).
    bool lan_share = false;
    // Background mode: the engine yields the line to other programs (it keeps
    // the delay it adds small); off: it downloads as fast as it may.
    bool background_mode = false;

    bool operator==(const tagRegSetting&) const = default;
};

}  // namespace ferrovane
