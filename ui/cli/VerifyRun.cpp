#include "ui/cli/VerifyRun.h"

#include <glib.h>

#include <string_view>

#include "config/FileNames.h"
#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "ui/common/DisplayText.h"

namespace ferrovane::cli {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string VerdictLine(const VerifiedFile& file) {
    std::string line = platform::TrFormat("%s：%s", platform::Tr(VerdictText(file.verdict)),
                                          file.save_name.c_str());
    if (file.verdict == FileVerdict::SizeMismatch)
        line += platform::TrFormat("（%llu 字节，游戏的文件有 %llu 字节）",
                                   static_cast<unsigned long long>(file.found_size),
                                   static_cast<unsigned long long>(file.expected_size));
    // The system's words (strerror) are for the debug output.
    if (file.verdict == FileVerdict::Unreadable)
        platform::OutputDebugString("verify: " + file.save_name + ": " + file.detail);
    if (file.verdict == FileVerdict::Missing && file.partial_present)
        line += platform::Tr("（已部分下载）");
    return line;
}

std::string VerifyProgressLine(const VerifyProgress& progress) {
    const double fraction =
        progress.bytes_total > 0 ? double(progress.bytes_done) / double(progress.bytes_total) : 0;
    const double bytesPerSecond = progress.seconds > 0 ? progress.bytes_done / progress.seconds : 0;
    const double left = progress.bytes_total > progress.bytes_done
                            ? double(progress.bytes_total - progress.bytes_done)
                            : 0;
    return platform::TrFormat(
        "正在校验 %s %llu/%llu 个文件  %s/%s  %s/s  %s", CTerminalView::Bar(fraction, 20).c_str(),
        static_cast<unsigned long long>(progress.files_done),
        static_cast<unsigned long long>(progress.files_total),
        display::SizeText(double(progress.bytes_done)).c_str(),
        display::SizeText(double(progress.bytes_total)).c_str(),
        display::SizeText(bytesPerSecond).c_str(),
        display::RemainingTimeText(left, static_cast<std::uint32_t>(bytesPerSecond / 1024))
            .c_str());
}

CVerifyRun::CVerifyRun(std::vector<tagConfigTask> tasks, std::string folder, CTerminalView& view,
                       DoneHandler done)
    : m_view(view), m_done(std::move(done)), m_alive(std::make_shared<CVerifyRun*>(this)) {
    m_view.Line(platform::TrFormat("正在校验 %llu 个文件，位于 %s",
                                   static_cast<unsigned long long>(tasks.size()), folder.c_str()));
    IVerifyObserver& observer = *this;
    m_verifier = std::make_unique<CGameVerifier>(std::move(tasks), std::move(folder), observer);
    m_verifier->Start();
}

CVerifyRun::~CVerifyRun() {
    *m_alive = nullptr;  // queued calls find nobody (UI thread: none runs now)
    m_verifier.reset();  // stops and joins
}

void CVerifyRun::OnUiThread(std::function<void(CVerifyRun&)> work) {
    struct Call {
        std::weak_ptr<CVerifyRun*> run;
        std::function<void(CVerifyRun&)> work;
    };
    auto* call = new Call{m_alive, std::move(work)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* queued = static_cast<Call*>(data);
            if (auto run = queued->run.lock(); run && *run) queued->work(**run);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
}

void CVerifyRun::OnVerifyProgress(const VerifyProgress& progress) {
    OnUiThread(
        [progress](CVerifyRun& run) { run.m_view.StatusLine(VerifyProgressLine(progress)); });
}

void CVerifyRun::OnFileVerified(const VerifiedFile& file) {
    OnUiThread([file](CVerifyRun& run) {
        if (file.verdict != FileVerdict::Good || !run.m_view.Interactive())
            run.m_view.Line(VerdictLine(file));
    });
}

void CVerifyRun::OnVerifyDone(const VerifyReport& report) {
    OnUiThread([report](CVerifyRun& run) { run.m_done(report); });
}

void CVerifyRun::ShowReport(const VerifyReport& report, CTerminalView& view) {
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

}  // namespace ferrovane::cli
