#include "ui/cli/MoveRun.h"

#include "platform/Translation.h"

namespace ferrovane::cli {

std::string MoveProgressLine(const MoveProgress& progress) {
    if (progress.bytesTotal == 0) {
        return platform::TrFormat("正在移动 %llu/%llu 个文件",
                                  static_cast<unsigned long long>(progress.filesDone),
                                  static_cast<unsigned long long>(progress.filesTotal));
    }
    const auto figures =
        CTerminalView::FiguresOf(progress.bytesDone, progress.bytesTotal, progress.seconds);
    return platform::TrFormat("正在移动 %s %s/%s  %s/s  剩余 %s", figures.bar.c_str(),
                              figures.done.c_str(), figures.total.c_str(), figures.speed.c_str(),
                              figures.remaining.c_str());
}

CMoveRun::CMoveRun(CTerminalView& view, std::string from, std::string to,
                   std::optional<PendingMove> pending, DoneHandler done)
    : m_view(view), m_done(std::move(done)), m_finishing(pending.has_value()) {
    IGameMovePresenter& presenter = *this;
    m_move = std::make_unique<CGameMoveRun>(presenter, std::move(from), std::move(to),
                                            std::move(pending));
}

void CMoveRun::OnMoveProgress(const MoveProgress& progress) {
    const std::string line = MoveProgressLine(progress);
    if (m_view.Interactive()) {
        m_view.StatusLine(line);
        return;
    }
    if (progress.bytesTotal == 0) return;
    const int tenth = static_cast<int>(progress.bytesDone * 10 / progress.bytesTotal);
    if (tenth == m_lastTenth) return;
    m_lastTenth = tenth;
    m_view.Line(line);
}

}  // namespace ferrovane::cli
