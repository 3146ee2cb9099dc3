#include "ui/cli/VerifyRun.h"

#include <string_view>

#include "config/FileNames.h"
#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"
#include "ui/common/DisplayText.h"
#include "ui/common/RepairPlan.h"

namespace ferrovane::cli {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string VerifyProgressLine(const VerifyProgress& progress) {
    const auto figures =
        CTerminalView::FiguresOf(progress.bytes_done, progress.bytes_total, progress.seconds);
    return platform::TrFormat("正在校验 %s %llu/%llu 个文件  %s/%s  %s/s  %s", figures.bar.c_str(),
                              static_cast<unsigned long long>(progress.files_done),
                              static_cast<unsigned long long>(progress.files_total),
                              figures.done.c_str(), figures.total.c_str(), figures.speed.c_str(),
                              figures.remaining.c_str());
}

CVerifyRun::CVerifyRun(CTerminalView& view, DoneHandler done)
    : m_view(view), m_done(std::move(done)) {
    IGameCheckPresenter& presenter = *this;
    m_check = std::make_unique<CGameCheckRun>(presenter);
    m_view.Line(platform::TrFormat("正在校验 %llu 个文件，位于 %s",
                                   static_cast<unsigned long long>(m_check->FileCount()),
                                   m_check->Folder().c_str()));
}

CVerifyRun::CVerifyRun(CTerminalView& view, std::vector<tagConfigTask> found, DoneHandler done)
    : m_view(view), m_done(std::move(done)) {
    m_view.Line(platform::TrFormat("文件夹中已有游戏的文件：先校验 %zu 个文件", found.size()));
    IGameCheckPresenter& presenter = *this;
    m_check = std::make_unique<CGameCheckRun>(presenter, std::move(found),
                                              CGameCheckRun::Booking::FoundCopy);
}

void CVerifyRun::OnCheckProgress(const VerifyProgress& progress) {
    m_view.StatusLine(VerifyProgressLine(progress));
}

void CVerifyRun::OnFileChecked(const VerifiedFile& file) {
    if (file.verdict != FileVerdict::Good || !m_view.Interactive())
        m_view.Line(display::VerdictLine(file));
}

void CVerifyRun::OnCheckDone(const VerifyReport& report, const display::RepairPlan& plan) {
    // The handler may end this run: it runs from a copy.
    const DoneHandler done = m_done;
    done(report, plan);
}

namespace {

void ShowReport(const VerifyReport& report, CTerminalView& view) {
    for (const std::string& name : report.not_part_of_game) {
        view.Line(EndsWith(name, kPartialSuffix)
                      ? platform::TrFormat("残留的部分下载，不属于游戏（未改动）：%s", name.c_str())
                      : platform::TrFormat("不属于游戏（未改动）：%s", name.c_str()));
    }
    const std::size_t notGood = report.CountNotGood();
    if (notGood == 0) {
        view.Line(platform::TrFormat("全部 %llu 个文件完好",
                                     static_cast<unsigned long long>(report.files.size())));
        return;
    }
    view.Line(platform::TrFormat("%llu 个文件中有 %llu 个已损坏、缺失或无法读取",
                                 static_cast<unsigned long long>(report.files.size()),
                                 static_cast<unsigned long long>(notGood)));
}

}  // namespace

// Damaged files are booked waiting by now, whether or not a repair follows:
// reg.db must not say complete for them.
VerifyEnd CVerifyRun::Conclude(const VerifyReport& report, const display::RepairPlan& plan,
                               bool repair, CTerminalView& view) {
    ShowReport(report, view);
    const auto& [urls, installer] = plan;
    ConfigBookFoundFiles({}, [](std::size_t) {});  // this check confirmed what was found
    if (urls.empty()) return {kExitOk};
    if (!repair) {
        view.Line(
            platform::Tr("运行 ferrovane-cli verify --repair（或 ferrovane-cli）重新下载这些文件"));
        return {kExitDownloadError};
    }
    view.Line(platform::TrFormat("正在修复：重新下载 %zu 个文件", urls.size()) +
              (installer ? platform::Tr("（其中有安装程序）") : ""));
    return {kExitOk, urls.size()};
}

}  // namespace ferrovane::cli
