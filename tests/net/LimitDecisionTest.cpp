// The download limit from the policies' grants, the realtime limit and the
// user's own limit, without the module, its thread or the bus.
#include <gtest/gtest.h>

#include <string>

#include "net/LimitDecision.h"

namespace {

using namespace ferrovane;

tagSpeedUpReply Grant(int speedtype, int speed) {
    tagSpeedUpReply reply;
    reply.retcode = 0;
    reply.speedup = true;
    reply.speedtype = speedtype;
    reply.speed = speed;
    return reply;
}

tagSpeedUpReply Refused(int retcode = -1) {
    tagSpeedUpReply reply;
    reply.retcode = retcode;
    return reply;
}

tagSpeedUpReply NoSpeedUp() {
    tagSpeedUpReply reply = Grant(1, 2000);
    reply.speedup = false;
    return reply;
}

tagRegSetting Setting(bool limited, int speed) {
    tagRegSetting setting;
    setting.download_limit = limited;
    setting.download_speed = speed;
    return setting;
}

TEST(LimitDecision, PoliciesRealtimeAndUserLimit) {
    struct Case {
        const char* what;
        tagSpeedUpReply account, ip;
        int realtime, user;
        int limit;
        const char* source;
        bool viva;
        const char* lastStep;
    };
    const Case cases[] = {
        {"no policy answered", Refused(), Refused(), -1, -1, 1000, kLimitSourceDefault, false,
         "Apply speedup policy.(default)"},
        {"the IP policy grants", Refused(), Grant(1, 800), -1, -1, 800, kLimitSourceIp, false,
         "Apply speedup policy.(ip-1-800)"},
        {"an IP grant without speed-up", Refused(), NoSpeedUp(), -1, -1, 1000, kLimitSourceDefault,
         false, "Apply speedup policy.(default)"},
        {"the account wins over the IP", Grant(2, 900), Grant(1, 800), -1, -1, 900,
         kLimitSourceAccount, true, "Apply speedup policy.(uin-2-900)"},
        {"a refused account leaves the IP grant", Refused(3), Grant(2, 800), -1, -1, 800,
         kLimitSourceIp, true, "Apply speedup policy.(ip-2-800)"},
        {"the realtime limit replaces the grant", Refused(), Grant(1, 800), 300, -1, 300,
         kLimitSourceRealtime, false, "Apply speedup policy.(set realtime speed limit 300)"},
        {"a smaller user limit", Refused(), Grant(1, 800), -1, 200, 200, kLimitSourceUser, false,
         "Apply speedup policy.(set user-defined speed limit 200)"},
        {"a larger user limit changes nothing", Refused(), Grant(1, 800), -1, 5000, 800,
         kLimitSourceIp, false, "Apply speedup policy.(ip-1-800)"},
        {"user below realtime", Refused(), Refused(), 300, 100, 100, kLimitSourceUser, false,
         "Apply speedup policy.(set user-defined speed limit 100)"},
        {"a granted speed of 0 is no valid limit", Refused(), Grant(1, 0), -1, -1, 0,
         kLimitSourceIp, false, "Apply speedup policy.(ip-1-0)"},
    };
    for (const Case& c : cases) {
        CLimitDecision limits;
        if (c.realtime > 0) limits.SetRealtimeLimit(c.realtime);
        limits.ExitDialogLimit(c.user);
        const tagLimitDecision decision = limits.Decide(c.account, c.ip);
        EXPECT_EQ(decision.limit, c.limit) << c.what;
        EXPECT_EQ(decision.Valid(), c.limit > 0) << c.what;
        EXPECT_STREQ(decision.source, c.source) << c.what;
        EXPECT_EQ(decision.vivaWanted, c.viva) << c.what;
        ASSERT_FALSE(decision.steps.empty()) << c.what;
        EXPECT_EQ(decision.steps.back(), c.lastStep) << c.what;
    }
}

TEST(LimitDecision, TheStoredLimitYieldsToAChoiceOfThisRun) {
    enum class Step { Stored, Saved, ExitDialog };
    struct Case {
        const char* what;
        std::vector<std::pair<Step, tagRegSetting>> steps;
        int userLimit;
    };
    const Case cases[] = {
        {"the stored limit holds from the start", {{Step::Stored, Setting(true, 300)}}, 300},
        {"a stored limit switched off", {{Step::Stored, Setting(false, 300)}}, -1},
        {"a stored speed of 0", {{Step::Stored, Setting(true, 0)}}, -1},
        {"a save before the configuration loads stays",
         {{Step::Saved, Setting(true, 250)}, {Step::Stored, Setting(true, 300)}},
         250},
        {"a save that lifts the limit stays lifted",
         {{Step::Saved, Setting(false, 250)}, {Step::Stored, Setting(true, 300)}},
         -1},
        {"the exit dialog's choice stays",
         {{Step::ExitDialog, Setting(true, 120)}, {Step::Stored, Setting(true, 300)}},
         120},
        {"a later save replaces the stored one",
         {{Step::Stored, Setting(true, 300)}, {Step::Saved, Setting(true, 50)}},
         50},
    };
    for (const Case& c : cases) {
        CLimitDecision limits;
        for (const auto& [step, setting] : c.steps) {
            switch (step) {
                case Step::Stored:
                    limits.StoredSetting(setting);
                    break;
                case Step::Saved:
                    limits.SavedSetting(setting);
                    break;
                case Step::ExitDialog:
                    limits.ExitDialogLimit(setting.download_speed);
                    break;
            }
        }
        EXPECT_EQ(limits.UserLimit(), c.userLimit) << c.what;
    }
}

}  // namespace

// A rule of the schedule that holds stands for the player's own limit: it
// only ever lowers the granted speed, and "unlimited" lifts the own limit.
TEST(LimitDecision, TheScheduleStandsForTheOwnLimitWhileARuleHolds) {
    constexpr int kNight = 3 * 3600, kDay = 12 * 3600;
    struct Case {
        const char* schedule;
        int second;
        int limit;
        const char* source;
    };
    const Case cases[] = {
        {"01:00-07:00=unlimited,else=300", kNight, 800, kLimitSourceIp},
        {"01:00-07:00=unlimited,else=300", kDay, 300, kLimitSourceSchedule},
        {"01:00-07:00=5000", kNight, 800, kLimitSourceIp},  // never above the grant
        {"01:00-07:00=100", kDay, 250, kLimitSourceUser},   // no rule: the own limit
        {"01:00-07:00=100", kNight, 100, kLimitSourceSchedule},
        {"not a schedule", kNight, 250, kLimitSourceUser},  // unreadable: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.schedule) + " at " + std::to_string(c.second));
        tagRegSetting setting = Setting(true, 250);
        setting.speed_schedule = c.schedule;
        CLimitDecision limits;
        limits.SavedSetting(setting);
        const auto decision = limits.Decide(Refused(), Grant(1, 800), c.second);
        EXPECT_EQ(decision.limit, c.limit);
        EXPECT_STREQ(decision.source, c.source);
    }
}
