#include "ui/cli/MoveRun.h"

#include "platform/Translation.h"
#include "ui/common/MoveTexts.h"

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
    m_view.Line(pending ? platform::TrFormat("上次移动游戏没有完成：正在完成（%s → %s）",
                                             pending->from.c_str(), pending->to.c_str())
                        : platform::TrFormat("正在把游戏从 %s 移到 %s", from.c_str(), to.c_str()));
    IGameMovePresenter& presenter = *this;
    m_move = std::make_unique<CGameMoveRun>(presenter, std::move(from), std::move(to),
                                            std::move(pending));
}

MoveEnd CMoveRun::Conclude(const MoveResult& result) const {
    using Next = MoveEnd::Next;
    const MovePlan& plan = result.plan;
    switch (result.outcome) {
        case MoveOutcome::Done:
            m_view.Line(platform::TrFormat("游戏已移到 %s", plan.to.c_str()));
            return m_finishing ? MoveEnd{Next::GoOn} : MoveEnd{Next::Quit, kExitOk};
        case MoveOutcome::Refused:
            if (plan.refusal == MoveRefusal::SameFolder && !m_finishing) {
                m_view.Line(display::MoveRefusalText(result));
                return {Next::Quit, kExitOk};
            }
            m_view.Error(display::MoveRefusalText(result));
            m_view.Error(platform::Tr("没有移动或删除任何文件"));
            return {Next::Quit, kExitFolderError};
        case MoveOutcome::Failed:
            m_view.Error(display::MoveFailureText(result));
            m_view.Error(
                platform::TrFormat("再次运行 ferrovane-cli move %s 会接着移动", plan.to.c_str()));
            return {Next::Quit, kExitFolderError};
        case MoveOutcome::Stopped:
            break;
    }
    return {};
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
