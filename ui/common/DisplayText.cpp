#include "ui/common/DisplayText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "net/LimitDecision.h"
#include "net/SpeedSchedule.h"
#include "platform/Translation.h"
#include "ui/common/ConnectionWait.h"

namespace ferrovane::display {
namespace {

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

}  // namespace

std::string SizeText(double bytes) {
    if (!(bytes > 1024)) return Format("%d", static_cast<int>(bytes));
    int divisions = 0;
    while (bytes > 1024 && divisions < 3) {
        bytes /= 1024;
        ++divisions;
    }
    switch (divisions) {
        case 1:
            return Format("%dK", static_cast<int>(bytes));
        case 2:
            return Format("%dM", static_cast<int>(bytes));
        default:
            return Format("%.1fG", bytes);
    }
}

std::string RemainingTimeText(double remainingBytes, std::uint32_t speedKBps) {
    // With no speed the division means nothing: show that the time is unknown.
    if (speedKBps == 0) return "--:--:--";
    const double seconds = std::max(0.0, remainingBytes / (double(speedKBps) * 1024));
    const auto total = seconds >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(seconds);
    return Format("%02u:%02u:%02u", total / 3600, total / 60 % 60, total % 60);
}

std::string DurationText(std::uint64_t seconds) {
    return platform::TrFormat("%llu小时%llu分钟%llu秒",
                              static_cast<unsigned long long>(seconds / 3600),
                              static_cast<unsigned long long>(seconds / 60 % 60),
                              static_cast<unsigned long long>(seconds % 60));
}

std::string SizeAndTimeText(const tagZELStatistic& statistic, bool waiting) {
    const double downloaded = statistic.complete_size + statistic.current_bytes;
    const double remaining = statistic.total_size - downloaded;
    return SizeText(downloaded) + "/" + SizeText(statistic.total_size) + " " +
           RemainingTimeText(remaining, waiting ? 0 : statistic.speed);
}

SpeedSplit SplitSpeed(std::uint32_t speedKBps, int randomTerm) {
    if (speedKBps <= 400) return {speedKBps, 0};
    // Unsigned on purpose: a negative difference wraps and the whole speed
    // becomes the speed-up part, as the window has always shown it.
    const std::uint32_t candidate = speedKBps - 400u + static_cast<std::uint32_t>(randomTerm);
    const std::uint32_t extra = std::min(candidate, speedKBps);
    return {speedKBps - extra, extra};
}

std::string SpeedText(const SpeedSplit& split, const std::string& note) {
    if (split.extra == 0) return Format("%uKB/S", split.base);
    if (note.empty()) return Format("%uKB/S + %uKB/S", split.base, split.extra);
    return Format("%uKB/S + %uKB/S (%s)", split.base, split.extra, note.c_str());
}

tagZELStatistic UpdateProgressView(const tagZELStatistic& statistic, std::uint64_t base) {
    if (base == 0) return statistic;
    tagZELStatistic view = statistic;
    const double had = std::min(static_cast<double>(base), statistic.total_size);
    const double done = statistic.complete_size + statistic.current_bytes;
    view.total_size = statistic.total_size - had;
    // What is done of the update: what the files hold beyond what they had.
    view.complete_size = std::max(0.0, done - had);
    view.current_bytes = 0;
    view.present_size = 0;
    view.byte_progress =
        view.total_size > 0 ? std::min(1.0, view.complete_size / view.total_size) : 1.0;
    view.estimated_progress = view.byte_progress;
    return view;
}

ProgressPerMille ProgressOf(const tagZELStatistic& statistic) {
    return {static_cast<int>(statistic.estimated_progress * 1000),
            static_cast<int>(statistic.byte_progress * 1000)};
}

Summary CompletionSummary(const tagZELStatistic& statistic) {
    const std::uint64_t duration = statistic.stored_time + statistic.current_elapsed;
    const double average =
        duration == 0 ? 0.0 : (statistic.total_size - statistic.present_size) / double(duration);
    return {platform::TrFormat("平均下载速度:%s/S", SizeText(average).c_str()),
            platform::TrFormat("总大小:%s 下载时长:%s", SizeText(statistic.total_size).c_str(),
                               DurationText(duration).c_str())};
}

bool DownloadedThisRun(const tagZELStatistic& statistic) {
    const auto low = [](std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFFFFFFu); };
    // The timed seconds alone miss a fast run: files that each took less than
    // a second add no whole second, yet they were downloaded.
    return low(statistic.run_time) + low(statistic.current_elapsed_copy) != 0 ||
           statistic.downloaded_this_run > 0;
}

std::string TaskStatusText(TaskStatus status) {
    switch (status) {
        case TaskStatus::Complete:
            return platform::Tr("下载完成");
        case TaskStatus::NotStarted:
            return platform::Tr("等待下载");
        case TaskStatus::Partial:
            return platform::Tr("下载中...");
        case TaskStatus::Failed:
            return platform::Tr("下载失败");
        case TaskStatus::DigestFailed:
            return platform::Tr("MD5校验失败");
        case TaskStatus::UrlMissing:
            return platform::Tr("下载链接不存在");
        default:  // unset, or a number reg.db holds that no state has
            return platform::Tr("其他错误");
    }
}

std::vector<std::string> TaskLines(const std::vector<tagRegTask>& tasks, const std::string& folder,
                                   bool waitingForServer) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& task = tasks[i];
        // A file booked complete is whole, whatever the last progress report
        // said (a fast file may finish before its first report).
        const double percent = task.task_status == TaskStatus::Complete ? 100.0
                               : (task.download_size != 0 && task.file_size != 0)
                                   ? task.download_size * 100.0 / task.file_size
                                   : 0.0;
        lines.push_back(platform::TrFormat("文件%d : ", static_cast<int>(i + 1)) + folder +
                        task.file_name + Format("\t%.1f%%\t", percent) +
                        (waitingForServer && task.task_status == TaskStatus::Partial
                             ? std::string(platform::Tr(kWaitingForRetry))
                             : TaskStatusText(task.task_status)));
    }
    return lines;
}

std::string VersionLabel(const tagConfigCommon& common, const std::string& eventText) {
    // "%s (%s)"; the event carries no text today, and "1.0 ()" would look broken.
    if (eventText.empty()) return common.game_version;
    return common.game_version + " (" + eventText + ")";
}

namespace {

// Length of the well-formed UTF-8 sequence at `text[i]` (2 … 4), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte) { out += Format("\\x%02X", byte); }

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                AppendEscaped(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            AppendEscaped(out, byte);
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // A C1 control (U+0080 … U+009F): U+009B is a CSI to many terminals.
            AppendEscaped(out, byte);
            AppendEscaped(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string LimitSourceText(const std::string& source, const std::string& schedule,
                            int secondOfDay) {
    std::string text = platform::Tr(source.c_str());
    if (source != kLimitSourceSchedule) return text;
    std::string error;
    const auto parsed = CSpeedSchedule::Parse(schedule, error);
    const auto rule = parsed ? parsed->RuleAt(secondOfDay) : std::nullopt;
    if (rule) {
        text += ' ';
        text += parsed->Describe(*rule);
    }
    return text;
}

std::string ScheduleNoteText(const std::string& schedule, int secondOfDay, unsigned limitKBps) {
    std::string error;
    const auto parsed = CSpeedSchedule::Parse(schedule, error);
    if (!parsed || parsed->Empty()) return {};
    const auto rule = parsed->RuleAt(secondOfDay);
    const std::string described = rule ? parsed->Describe(*rule) : std::string();
    if (limitKBps == 0)
        return rule ? platform::TrFormat("时间表 %s", described.c_str())
                    : std::string(platform::Tr("时间表中此时没有规则"));
    return rule ? platform::TrFormat("限速 %uKB/S（时间表 %s）", limitKBps, described.c_str())
                : platform::TrFormat("限速 %uKB/S（时间表中此时没有规则）", limitKBps);
}

}  // namespace ferrovane::display
