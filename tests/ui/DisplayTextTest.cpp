#include <gtest/gtest.h>

#include "ui/common/DisplayText.h"

namespace ferrovane::display {
namespace {

TEST(DisplayText, SizeTextUnits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1023.9, "1023"},
        {1024, "1024"},
        {1025, "1K"},
        {1536, "1K"},
        {1048576, "1024K"},
        {1048577, "1M"},
        {700.0 * 1048576, "700M"},
        {5.0 * 1073741824, "5.0G"},
        {2048.0 * 1073741824, "2048.0G"},  // nothing above G
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(DisplayText, RemainingAndDurationTexts) {
    EXPECT_EQ(RemainingTimeText(1024.0 * 1000 * 3661, 1000), "01:01:01");
    EXPECT_EQ(RemainingTimeText(1024.0 * 100 * 360000, 100), "100:00:00") << "hours are not capped";
    EXPECT_EQ(RemainingTimeText(1000, 0), "--:--:--")
        << "no speed: the time is unknown, not a division by zero";
    EXPECT_EQ(RemainingTimeText(-5, 10), "00:00:00");
    EXPECT_EQ(DurationText(0), "0小时0分钟0秒");
    EXPECT_EQ(DurationText(3 * 3600 + 125), "3小时2分钟5秒");
}

TEST(DisplayText, SpeedSplitShowsPartOfAHighSpeedAsSpeedUp) {
    struct Case {
        std::uint32_t speed;
        int random;
        SpeedSplit expected;
        const char* text;
    };
    const Case cases[] = {
        {400, 9, {400, 0}, "400KB/S"},
        {0, 0, {0, 0}, "0KB/S"},
        {1000, 0, {400, 600}, "400KB/S + 600KB/S"},
        {1000, -10, {410, 590}, "410KB/S + 590KB/S"},
        {401, -10, {0, 401}, "0KB/S + 401KB/S"},  // the difference wraps: all of it is speed-up
        {401, 5, {395, 6}, "395KB/S + 6KB/S"},
    };
    for (const auto& c : cases) {
        const auto split = SplitSpeed(c.speed, c.random);
        EXPECT_EQ(split.base, c.expected.base) << c.speed << " " << c.random;
        EXPECT_EQ(split.extra, c.expected.extra) << c.speed << " " << c.random;
        EXPECT_EQ(SpeedText(split), c.text);
    }
    EXPECT_EQ(SpeedText({100, 20}, "Viva"), "100KB/S + 20KB/S (Viva)");
}

TEST(DisplayText, CompletionSummaryAndRunDetection) {
    tagZELStatistic statistic;
    statistic.total_size = 10.0 * 1048576;
    EXPECT_EQ(CompletionSummary(statistic).averageSpeed, "平均下载速度:0/S")
        << "zero duration gives zero average";
    statistic.present_size = 2.0 * 1048576;
    statistic.stored_time = 60;
    statistic.current_elapsed = 4;
    const auto summary = CompletionSummary(statistic);
    EXPECT_EQ(summary.averageSpeed, "平均下载速度:128K/S");
    EXPECT_EQ(summary.sizeAndDuration, "总大小:10M 下载时长:0小时1分钟4秒");

    EXPECT_FALSE(DownloadedThisRun(statistic));
    statistic.current_elapsed_copy = 1;
    EXPECT_TRUE(DownloadedThisRun(statistic));
    statistic.current_elapsed_copy = 0;
    statistic.run_time = 0x100000000ull;  // only the low halves count
    EXPECT_FALSE(DownloadedThisRun(statistic));
    statistic.downloaded_this_run = 4096;  // a run too fast to time a whole second
    EXPECT_TRUE(DownloadedThisRun(statistic));
}

TEST(DisplayText, ProgressAndSizeTexts) {
    tagZELStatistic statistic;
    statistic.total_size = 4096;
    statistic.complete_size = 1024;
    statistic.current_bytes = 1024;
    statistic.speed = 1;
    statistic.estimated_progress = 0.4567;
    statistic.byte_progress = 0.5;
    EXPECT_EQ(SizeAndTimeText(statistic), "2K/4K 00:00:02");
    // Waiting for the server: no estimate, whatever the last speed said.
    EXPECT_EQ(SizeAndTimeText(statistic, true), "2K/4K --:--:--");
    const auto progress = ProgressOf(statistic);
    EXPECT_EQ(progress.estimated, 456);
    EXPECT_EQ(progress.bytes, 500);
}

// An update counts what it fetches: the game is 80M, of which 60M came from
// the old version (reused files, chunks put in place).
TEST(DisplayText, AnUpdatesProgressIsInItsOwnSizes) {
    constexpr double kMiB = 1 << 20;
    struct Case {
        const char* name;
        double complete, current;
        std::uint64_t base;
        const char* sizes;
        int perMille;
    };
    const Case cases[] = {
        {"no update: the game's sizes", 60 * kMiB, 4 * kMiB, 0, "64M/80M 00:00:16", 800},
        {"the update begins", 56 * kMiB, 4 * kMiB, 60 << 20, "0/20M 00:00:20", 0},
        {"half of it fetched", 60 * kMiB, 10 * kMiB, 60 << 20, "10M/20M 00:00:10", 500},
        {"complete", 80 * kMiB, 0, 60 << 20, "20M/20M 00:00:00", 1000},
        {"a base beyond the game counts as the game", 80 * kMiB, 0, 90u << 20, "0/0 00:00:00",
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagZELStatistic statistic;
        statistic.total_size = 80 * kMiB;
        statistic.complete_size = c.complete;
        statistic.current_bytes = c.current;
        statistic.present_size = 40 * kMiB;
        statistic.speed = 1024;
        statistic.byte_progress = (c.complete + c.current) / statistic.total_size;
        statistic.estimated_progress = statistic.byte_progress;
        const tagZELStatistic view = UpdateProgressView(statistic, c.base);
        EXPECT_EQ(SizeAndTimeText(view), c.sizes);
        EXPECT_EQ(ProgressOf(view).bytes, c.perMille);
        EXPECT_EQ(ProgressOf(view).estimated, c.perMille);
    }
}

TEST(DisplayText, TaskLinesCarryStateAndPercent) {
    std::vector<tagRegTask> tasks(4);
    tasks[0].file_name = "game.part1";
    tasks[0].file_size = 200;
    tasks[0].download_size = 100;
    tasks[0].task_status = TaskStatus::Partial;
    tasks[1].file_name = "game.part2";
    tasks[1].task_status = TaskStatus::NotStarted;
    tasks[2].file_name = "setup.sh";
    tasks[2].task_status = static_cast<TaskStatus>(9);  // no such state
    tasks[3].file_name = "fast.pak";  // booked complete before any progress report
    tasks[3].file_size = 1000;
    tasks[3].task_status = TaskStatus::Complete;
    EXPECT_EQ(TaskLines(tasks, "/games/"),
              (std::vector<std::string>{"文件1 : /games/game.part1\t50.0%\t下载中...",
                                        "文件2 : /games/game.part2\t0.0%\t等待下载",
                                        "文件3 : /games/setup.sh\t0.0%\t其他错误",
                                        "文件4 : /games/fast.pak\t100.0%\t下载完成"}));
    EXPECT_EQ(TaskStatusText(TaskStatus::UrlMissing), "下载链接不存在");
}

// Names and messages from conf.db reach a terminal: nothing in them may act
// as a control sequence, and readable text (Chinese too) stays as it is.
TEST(DisplayText, EscapeControlsShowsControlCharactersAndKeepsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"game.pak1", "game.pak1"},
        {"下载完成\t50.0%", "下载完成\t50.0%"},
        {"evil\x1b]0;owned\x07.pak", "evil\\x1B]0;owned\\x07.pak"},
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xC2\\x9B31m"},                                // U+009B, a CSI to many terminals
        {"no-break\xc2\xa0space", "no-break\xc2\xa0space"},  // U+00A0 is text
        {"latin1 \x9b"
         "31m",
         "latin1 \\x9B31m"},  // not UTF-8
        {"cut \xe4\xb8", "cut \\xE4\\xB8"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"emoji \xf0\x9f\x8e\xae", "emoji \xf0\x9f\x8e\xae"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(EscapeControls(raw), shown) << shown;
}

TEST(DisplayText, VersionLabelIsTheGameVersionAndTheEventText) {
    tagConfigCommon common;
    common.zel_version = "1.0";
    common.game_version = "2.3.4";
    EXPECT_EQ(VersionLabel(common, ""), "2.3.4");
    EXPECT_EQ(VersionLabel(common, "beta"), "2.3.4 (beta)");
}

// The main window's schedule line: the rule that holds at each time of day,
// with the limit in force once it is known.
TEST(DisplayText, ScheduleNoteNamesTheRuleInForce) {
    const std::string schedule = "01:00-07:00=unlimited,09:00-17:00=100";
    struct Case {
        std::string schedule;
        int secondOfDay;
        unsigned limit;
        std::string shown;
    };
    const Case cases[] = {
        {schedule, 3600, 1000, "限速 1000KB/S（时间表 01:00-07:00=unlimited）"},
        {schedule, 7 * 3600 - 1, 1000, "限速 1000KB/S（时间表 01:00-07:00=unlimited）"},
        {schedule, 9 * 3600, 100, "限速 100KB/S（时间表 09:00-17:00=100）"},
        {schedule, 9 * 3600, 0, "时间表 09:00-17:00=100"},
        {schedule, 8 * 3600, 1000, "限速 1000KB/S（时间表中此时没有规则）"},
        {schedule, 8 * 3600, 0, "时间表中此时没有规则"},
        {"09:00-17:00=100,else=300", 8 * 3600, 300, "限速 300KB/S（时间表 else=300）"},
        {"", 3600, 1000, ""},
        {"25:00-07:00=1", 3600, 1000, ""},  // one that does not read is none
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScheduleNoteText(c.schedule, c.secondOfDay, c.limit), c.shown)
            << c.schedule << " at " << c.secondOfDay;
}

}  // namespace
}  // namespace ferrovane::display
