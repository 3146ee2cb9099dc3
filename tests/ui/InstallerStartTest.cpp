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
    RepairOfDataDone,  // bytes came in, all of a repair of game data alone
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
        case Step::RepairOfDataDone:
            return rule.OnDownloadComplete(fetched, pending, true);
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
        // A repair finished by a plain download (a later run's "继续下载").
        {"a download that completes a repair of game data alone",
         false,
         {S::AtStartIncomplete, S::RepairOfDataDone},
         {false, false}},
        {"... with a start still owed",
         true,
         {S::AtStartIncomplete, S::RepairOfDataDone},
         {false, true}},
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

namespace {

using ferrovane::InstallerStartResult;
using ferrovane::display::InstallerNotStartedText;

// Why an installer did not start, as both front ends say it: every refusal
// has its own sentence naming the file (control characters escaped), a
// started one none, and a code no sentence knows still says something.
TEST(InstallerStart, EveryRefusalIsSaidWithTheFilesName) {
    using R = InstallerStartResult;
    const R refusals[] = {R::NoDigestOverPlainHttp, R::DigestNotKept, R::NotARegularFile,
                          R::DigestMismatch, R::LaunchFailed};
    std::vector<std::string> seen;
    for (const R result : refusals) {
        const std::string text = InstallerNotStartedText(result, "set\nup.exe", 2);
        EXPECT_NE(text.find("set\\x0Aup.exe"), std::string::npos) << text;
        for (const auto& other : seen) EXPECT_NE(text, other);
        seen.push_back(text);
    }
    EXPECT_EQ(InstallerNotStartedText(R::Started, "setup.exe", 0), "");
    EXPECT_FALSE(InstallerNotStartedText(R::NoInstaller, "", 0).empty());
    EXPECT_FALSE(InstallerNotStartedText(static_cast<R>(77), "setup.exe", 0).empty());
}

}  // namespace
