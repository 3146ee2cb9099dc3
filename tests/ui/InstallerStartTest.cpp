// When the installer starts by itself, the rule both front ends follow: once
// per completed download, when something came in this run or a start is owed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/common/InstallerStart.h"

namespace {

using ferrovane::tagZELStatistic;
using ferrovane::display::CInstallerStart;

// One step of a run: what the front end learns and whether the installer
// must start right then.
enum class Step {
    AtStartComplete,
    AtStartIncomplete,
    Done,
    NothingNewDone,
    Repaired,
    ShownIncomplete,
    ShownComplete
};

struct Case {
    const char* what;
    bool pending;  // the configuration module owes a start
    std::vector<Step> steps;
    std::vector<bool> starts;  // per step
};

bool Apply(CInstallerStart& rule, Step step, bool pending) {
    tagZELStatistic fetched;
    fetched.downloaded_this_run = 4096;
    const tagZELStatistic nothing;
    switch (step) {
        case Step::AtStartComplete:
            return rule.AtStart(true, pending);
        case Step::AtStartIncomplete:
            return rule.AtStart(false, pending);
        case Step::Done:
            return rule.OnDownloadComplete(fetched, pending);
        case Step::NothingNewDone:
            return rule.OnDownloadComplete(nothing, pending);
        case Step::Repaired:
            return rule.OnRepairComplete(pending);
        case Step::ShownIncomplete:
            rule.Shown(false);
            return false;
        case Step::ShownComplete:
            rule.Shown(true);
            return false;
    }
    return false;
}

TEST(InstallerStart, OncePerCompletedDownload) {
    using S = Step;
    const Case cases[] = {
        {"a download of this run completes", false, {S::AtStartIncomplete, S::Done}, {false, true}},
        {"its completion reported twice starts it once",
         false,
         {S::AtStartIncomplete, S::Done, S::Done},
         {false, true, false}},
        {"complete with nothing fetched and nothing owed",
         false,
         {S::AtStartIncomplete, S::NothingNewDone},
         {false, false}},
        {"complete with nothing fetched, the start owed",
         true,
         {S::AtStartIncomplete, S::NothingNewDone},
         {false, true}},
        {"found complete, the last run ended before the installer",
         true,
         {S::AtStartComplete},
         {true}},
        {"found complete, nothing owed", false, {S::AtStartComplete, S::Done}, {false, false}},
        {"found complete and owed: a later report does not start it again",
         true,
         {S::AtStartComplete, S::Done},
         {true, false}},
        {"another folder, not complete, then its own completion",
         false,
         {S::AtStartIncomplete, S::Done, S::ShownIncomplete, S::Done},
         {false, true, false, true}},
        {"a folder shown complete after a change owes no start on a late report",
         false,
         {S::AtStartIncomplete, S::ShownComplete, S::Done},
         {false, false, false}},
        {"a repair of game data alone", false, {S::Repaired}, {false}},
        {"a repair that fetched the installer", true, {S::Repaired}, {true}},
    };
    for (const Case& c : cases) {
        CInstallerStart rule;
        ASSERT_EQ(c.steps.size(), c.starts.size()) << c.what;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(Apply(rule, c.steps[i], c.pending), c.starts[i]) << c.what << ", step " << i;
    }
}

}  // namespace
