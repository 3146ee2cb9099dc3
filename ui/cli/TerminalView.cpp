#include "ui/cli/TerminalView.h"

#include <algorithm>

#include "platform/Translation.h"
#include "ui/common/DisplayText.h"
#include "ui/common/MainWindowTexts.h"

namespace ferrovane::cli {

CTerminalView::CTerminalView(std::FILE* out, bool interactive, std::FILE* err)
    : m_out(out), m_err(err), m_interactive(interactive) {}

std::string CTerminalView::Bar(double fraction, int width) {
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on the chain of operator+.
    std::string bar;
    bar.reserve(static_cast<std::size_t>(width) + 2);
    bar += '[';
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    bar += ']';
    return bar;
}

CTerminalView::TransferFigures CTerminalView::FiguresOf(std::uint64_t done, std::uint64_t total,
                                                        double seconds) {
    const double fraction = total > 0 ? double(done) / double(total) : 0;
    const double bytesPerSecond = seconds > 0 ? double(done) / seconds : 0;
    const double left = total > done ? double(total - done) : 0;
    return {Bar(fraction, 20), display::SizeText(double(done)), display::SizeText(double(total)),
            display::SizeText(bytesPerSecond),
            display::RemainingTimeText(left, static_cast<std::uint32_t>(bytesPerSecond / 1024))};
}

void CTerminalView::EndProgressLine() {
    if (m_progressShown) std::fputs("\n", m_out);
    m_progressShown = false;
}

// Every text passes display::EscapeControls on its way out: file names,
// versions and messages come from conf.db and servers.
void CTerminalView::Line(const std::string& text) {
    EndProgressLine();
    std::fprintf(m_out, "%s\n", display::EscapeControls(text).c_str());
    std::fflush(m_out);
}

void CTerminalView::Error(const std::string& text) {
    EndProgressLine();
    std::fflush(m_out);
    std::fprintf(m_err, "ferrovane: %s\n", display::EscapeControls(text).c_str());
    std::fflush(m_err);
}

void CTerminalView::Warning(const std::string& text) {
    Error(platform::TrFormat("警告：%s", text.c_str()));
}

void CTerminalView::Progress(const tagZELStatistic& statistic, const std::string& speedText) {
    const double fraction = statistic.byte_progress;
    const std::string sizeAndTime = display::SizeAndTimeText(statistic);
    if (m_interactive) {
        std::fprintf(m_out, "\r\033[K%s %5.1f%%  %s  %s", Bar(fraction, 30).c_str(), fraction * 100,
                     speedText.c_str(), sizeAndTime.c_str());
        std::fflush(m_out);
        m_progressShown = true;
        return;
    }
    const int tenth = static_cast<int>(fraction * 10);
    if (tenth == m_lastTenth) return;
    m_lastTenth = tenth;
    Line(platform::TrFormat("进度 %d%%  %s  %s", tenth * 10, speedText.c_str(),
                            sizeAndTime.c_str()));
}

// In line mode a check is told only once it lasts: the engine reports one
// every quarter second, so a check that ends before its second report (every
// small file's) leaves no line, and a game of a thousand files no two
// thousand. A check that lasts gets a line when that is seen, and one at its
// end.
void CTerminalView::Verifying(unsigned percent) {
    const std::string text = platform::TrFormat(text::kVerifyingFormat, percent);
    if (m_interactive) {
        std::fprintf(m_out, "\r\033[K%s", text.c_str());
        std::fflush(m_out);
        m_progressShown = true;
        return;
    }
    // A lower figure than the last is a new check (the last one never ended).
    if (m_check != Check::None && percent < m_lastVerifyPercent) m_check = Check::None;
    m_lastVerifyPercent = percent;
    if (percent >= 100) {
        if (m_check == Check::Told) Line(text);
        m_check = Check::None;
    } else if (m_check == Check::None) {
        m_check = Check::Begun;
    } else if (m_check == Check::Begun) {
        m_check = Check::Told;
        Line(text);
    }
}

void CTerminalView::StatusLine(const std::string& text) {
    if (!m_interactive) return;
    std::fprintf(m_out, "\r\033[K%s", display::EscapeControls(text).c_str());
    std::fflush(m_out);
    m_progressShown = true;
}

void CTerminalView::Files(const std::vector<std::string>& lines) {
    EndProgressLine();
    for (const auto& line : lines)
        std::fprintf(m_out, "%s\n", display::EscapeControls(line).c_str());
    std::fflush(m_out);
}

void CTerminalView::Complete(const std::string& averageSpeed, const std::string& sizeAndDuration) {
    Line(averageSpeed + "  " + sizeAndDuration);
}

}  // namespace ferrovane::cli
