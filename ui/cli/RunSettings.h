// The settings one run of ferrovane-cli was given: this run's own limit,
// which holds over whatever the download module applies, and what the run
// keeps for later runs (limit, schedule, metered network, background mode,
// the local network), saved once the configuration is loaded as the settings
// window's save does. Also the limit line: every limit in force, with where
// it comes from, shown when it changes; and background mode's line, when it
// is on or switched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/EventSource.h"
#include "model/RegSetting.h"
#include "ui/cli/TerminalView.h"
#include "ui/common/SessionPresenter.h"

namespace ferrovane::cli {

struct RunSettings {
    // A limit so high that nothing on a real line reaches it.
    static constexpr std::uint32_t kUnlimitedSpeed = 0xFFFFFFFFu;

    std::uint32_t speedLimit = 0;               // KB/s, this run only ('unlimited'); 0 = none
    std::optional<std::uint32_t> storedLimit;   // the player's own limit to keep; 0 clears it
    std::optional<std::string> storedSchedule;  // the player's schedule to keep; "" clears it
    std::optional<bool> meteredAllowed;         // download over a metered network, kept
    std::optional<bool> lanPeers;               // fetch from machines of the local network, kept
    std::optional<bool> backgroundMode;         // background mode, kept
};

class CRunSettings {
public:
    CRunSettings(CTerminalView& view, CSessionPresenter& session)
        : m_view(view), m_session(session) {}

    void Set(RunSettings settings);
    // The configuration is loaded: what this run keeps is saved now.
    void SaveKept();
    // A file starts at the program's default limit: this run's own follows.
    void ApplyToNewTask() const;
    // The download module applied `payload`'s limit.
    void OnLimitApplied(const PayloadPtr& payload);

private:
    void PublishOwnLimit() const;

    CTerminalView& m_view;
    CSessionPresenter& m_session;
    RunSettings m_settings;
    std::string m_limitShown;  // the limit line last shown
};

}  // namespace ferrovane::cli
