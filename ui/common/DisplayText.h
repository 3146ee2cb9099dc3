// The texts the main window shows, shared by every front end: sizes,
// remaining time, durations, the speed split, the completion summary and the
// per-file lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConfigCommon.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"

namespace ferrovane::display {

// "1024" up to 1024 bytes, then "1K", "1024K", "5.0G": whole K and M, one decimal G.
std::string SizeText(double bytes);
// "%02u:%02u:%02u" of remaining / (speed KB/s); "--:--:--" when nothing moves.
std::string RemainingTimeText(double remainingBytes, std::uint32_t speedKBps);
// "1小时2分钟3秒".
std::string DurationText(std::uint64_t seconds);
// "<downloaded>/<total> <remaining time>"; the time is "--:--:--" while the
// download waits for its server (no estimate holds then).
std::string SizeAndTimeText(const tagZELStatistic& statistic, bool waiting = false);

// A high speed is shown as a base part and a speed-up part.
struct SpeedSplit {
    std::uint32_t base = 0;
    std::uint32_t extra = 0;
};
// `randomTerm` is the draw from -10 to 9 the window makes for every refresh.
SpeedSplit SplitSpeed(std::uint32_t speedKBps, int randomTerm);
// "400KB/S", "100KB/S + 301KB/S", or with a note: "100KB/S + 301KB/S (note)".
std::string SpeedText(const SpeedSplit& split, const std::string& note = {});

// An update's progress in the update's own sizes: `base` bytes of the new
// version came from the old game (files reused, chunks put in place) and
// are neither to download nor downloaded. Both bars follow the bytes (the
// time-based estimate counts the whole game's download times).
tagZELStatistic UpdateProgressView(const tagZELStatistic& statistic, std::uint64_t base);

// Per mille of the statistic's estimated and byte progress.
struct ProgressPerMille {
    int estimated = 0;
    int bytes = 0;
};
ProgressPerMille ProgressOf(const tagZELStatistic& statistic);

// The completion summary: "平均下载速度:<size>/S" and "总大小:<size> 下载时长:<duration>".
struct Summary {
    std::string averageSpeed;
    std::string sizeAndDuration;
};
Summary CompletionSummary(const tagZELStatistic& statistic);
// True when something was downloaded in this run (timed seconds or bytes):
// the installer starts by itself then.
bool DownloadedThisRun(const tagZELStatistic& statistic);

// "下载完成", "等待下载", … for a task status code.
std::string TaskStatusText(TaskStatus status);
// "文件1 : <folder><name>\t50.0%\t下载中..." for each task, one per line;
// the file being fetched says "等待重试" while its server cannot be reached.
std::vector<std::string> TaskLines(const std::vector<tagRegTask>& tasks, const std::string& folder,
                                   bool waitingForServer = false);

// The version label: "%s (%s)" of the game version and the text the
// configuration-loaded event carries; the version alone while that text is
// empty (as it is today).
std::string VersionLabel(const tagConfigCommon& common, const std::string& eventText);

// The text with every control character made visible as "\xNN": C0 controls
// but the tab, DEL, the C1 controls (U+0080 … U+009F) and bytes that are not
// UTF-8. Names and messages from conf.db or a server pass through it before
// they reach a terminal, which would otherwise obey an escape sequence in them.
std::string EscapeControls(std::string_view text);

// Where the limit in force comes from (a DownloadSetSpeed's text), in the
// run's language; for the player's schedule with the rule that holds at
// `secondOfDay` ("时间表 01:00-07:00=300").
std::string LimitSourceText(const std::string& source, const std::string& schedule,
                            int secondOfDay);
// The main window's line while the player keeps a schedule: the limit in
// force (KB/s; 0 while none is known) and the schedule's rule that holds at
// `secondOfDay`, "限速 100KB/S（时间表 01:00-07:00=100）", or that none does.
// Empty without a schedule, or with one that does not read.
std::string ScheduleNoteText(const std::string& schedule, int secondOfDay, unsigned limitKBps);

}  // namespace ferrovane::display
