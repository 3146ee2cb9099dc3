// The download limit the report module asks for: the account policy's grant,
// else the IP policy's, else the default of 1000 KB/s; a limit the realtime
// report's server sent replaces it; the user's own limit applies when it is
// smaller. The accelerated line (Viva) is wanted when the granting policy's
// speed type is 2. No threads, no network: the report module feeds it the
// replies and the user's choices and acts on the decision.
#pragma once

#include <string>
#include <vector>

#include "model/RegSetting.h"
#include "net/Policies.h"
#include "net/SpeedSchedule.h"
#include "platform/Translation.h"

namespace ferrovane {

// Where the limit in force comes from; DownloadSetSpeed carries it in `text`
// (message ids: the log's English, shown through platform::Tr).
inline constexpr const char* kLimitSourceDefault = N_("default");
inline constexpr const char* kLimitSourceIp = N_("IP policy");
inline constexpr const char* kLimitSourceAccount = N_("account policy");
inline constexpr const char* kLimitSourceRealtime = N_("realtime");
inline constexpr const char* kLimitSourceUser = N_("user");
inline constexpr const char* kLimitSourceSchedule = N_("schedule");

struct tagLimitDecision {
    int limit = kDefaultSpeedLimit;  // KB/s; not positive: no valid limit, nothing changes
    const char* source = kLimitSourceDefault;
    bool vivaWanted = false;
    // How it came about, one log line a step ("Apply speedup policy.(ip-1-800)").
    std::vector<std::string> steps;

    bool Valid() const { return limit > 0; }
};

class CLimitDecision {
public:
    // The limit reg.db holds, read when the configuration loads: it holds from
    // the start, unless the player already chose one in this run (that choice
    // is newer).
    void StoredSetting(const tagRegSetting& setting);
    // The player saved the settings, or chose a limit in the exit dialog
    // (positive KB/s, else none).
    void SavedSetting(const tagRegSetting& setting);
    void ExitDialogLimit(int limit);
    // The realtime report's server sent a new limit.
    void SetRealtimeLimit(int limit) { m_realtimeLimit = limit; }

    int UserLimit() const { return m_userLimit; }
    // The player's schedule, from the same settings; a text that does not
    // read is no schedule (the settings refuse it before it is saved).
    const CSpeedSchedule& Schedule() const { return m_schedule; }

    // `secondOfDay`: local time, for the schedule.
    tagLimitDecision Decide(const tagSpeedUpReply& account, const tagSpeedUpReply& ip,
                            int secondOfDay = 0) const;

private:
    static int LimitOf(const tagRegSetting& setting);
    void TakeSchedule(const tagRegSetting& setting);

    int m_realtimeLimit = -1;
    int m_userLimit = -1;
    bool m_userLimitChosen = false;
    CSpeedSchedule m_schedule;
};

}  // namespace ferrovane
