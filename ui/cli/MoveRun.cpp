#include "ui/cli/MoveRun.h"

#include "platform/Translation.h"
#include "ui/common/DisplayText.h"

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
