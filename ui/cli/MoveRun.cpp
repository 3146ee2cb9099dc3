#include "ui/cli/MoveRun.h"

#include <glib.h>

#include "platform/Translation.h"
#include "ui/common/DisplayText.h"
#include "ui/common/ModuleParts.h"

namespace ferrovane::cli {

std::string MoveProgressLine(const MoveProgress& progress) {
    if (progress.bytesTotal == 0) {
        return platform::TrFormat("正在移动 %llu/%llu 个文件",
                                  static_cast<unsigned long long>(progress.filesDone),
                                  static_cast<unsigned long long>(progress.filesTotal));
    }
    const double fraction = double(progress.bytesDone) / double(progress.bytesTotal);
    const double bytesPerSecond = progress.seconds > 0 ? progress.bytesDone / progress.seconds : 0;
    const double left = progress.bytesTotal > progress.bytesDone
                            ? double(progress.bytesTotal - progress.bytesDone)
                            : 0;
    return platform::TrFormat(
        "正在移动 %s %s/%s  %s/s  剩余 %s", CTerminalView::Bar(fraction, 20).c_str(),
        display::SizeText(double(progress.bytesDone)).c_str(),
        display::SizeText(double(progress.bytesTotal)).c_str(),
        display::SizeText(bytesPerSecond).c_str(),
        display::RemainingTimeText(left, static_cast<std::uint32_t>(bytesPerSecond / 1024))
            .c_str());
}

CMoveRun::CMoveRun(std::vector<tagConfigTask> tasks, std::string from, std::string to,
                   std::optional<PendingMove> pending, IMoveBook& book, CTerminalView& view,
                   DoneHandler done)
    : m_view(view), m_done(std::move(done)), m_alive(std::make_shared<CMoveRun*>(this)) {
    IMoveObserver& observer = *this;
    m_move = std::make_unique<CGameMove>(std::move(tasks), std::move(from), std::move(to),
                                         std::move(pending), book, observer,
                                         RootSettings().moveBytesPerSecond);
    m_move->Start();
}

CMoveRun::~CMoveRun() {
    *m_alive = nullptr;  // queued calls find nobody (UI thread: none runs now)
    m_move.reset();      // stops and joins
}

void CMoveRun::OnUiThread(std::function<void(CMoveRun&)> work) {
    struct Call {
        std::weak_ptr<CMoveRun*> run;
        std::function<void(CMoveRun&)> work;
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

void CMoveRun::ShowProgress(const MoveProgress& progress) {
    const std::string line = MoveProgressLine(progress);
    if (m_view.Interactive()) {
        m_view.StatusLine(line);
        return;
    }
    // Scripts and logs: a line per tenth of the bytes.
    if (progress.bytesTotal == 0) return;
    const int tenth = static_cast<int>(progress.bytesDone * 10 / progress.bytesTotal);
    if (tenth == m_lastTenth) return;
    m_lastTenth = tenth;
    m_view.Line(line);
}

void CMoveRun::OnMoveProgress(const MoveProgress& progress) {
    OnUiThread([progress](CMoveRun& run) { run.ShowProgress(progress); });
}

void CMoveRun::OnMoveDone(const MoveResult& result) {
    OnUiThread([result](CMoveRun& run) { run.m_done(result); });
}

}  // namespace ferrovane::cli
