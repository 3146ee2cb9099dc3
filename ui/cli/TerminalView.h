// What the terminal shows: on a terminal, one progress line rewritten in
// place; otherwise quiet lines, one per change of state, for logs and scripts.
// Control characters in the texts are shown escaped, never sent raw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/RegTask.h"
#include "model/ZELStatistic.h"

namespace ferrovane::cli {

class CTerminalView {
public:
    CTerminalView(std::FILE* out, bool interactive, std::FILE* err = stderr);

    bool Interactive() const { return m_interactive; }

    void Line(const std::string& text);
    void Error(const std::string& text);
    void Warning(const std::string& text);
    void Progress(const tagZELStatistic& statistic, const std::string& speedText);
    void Verifying(unsigned percent);
    // A progress text rewritten in place on a terminal; nothing otherwise.
    void StatusLine(const std::string& text);
    void Files(const std::vector<std::string>& lines);
    void Complete(const std::string& averageSpeed, const std::string& sizeAndDuration);

    // "[#####.....]" of `width` cells for a fraction 0…1.
    static std::string Bar(double fraction, int width);

    // The figures of a transfer's progress line (a check's, a move's): the
    // bar of 20 cells, bytes done and in all, bytes a second, remaining time.
    struct TransferFigures {
        std::string bar, done, total, speed, remaining;
    };
    static TransferFigures FiguresOf(std::uint64_t done, std::uint64_t total, double seconds);

private:
    void EndProgressLine();

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_interactive;
    bool m_progressShown = false;
    int m_lastTenth = -1;  // line mode: the last tenth of the download reported
    // Line mode: the engine's check of a file, begun, and told once it lasted.
    enum class Check { None, Begun, Told };
    Check m_check = Check::None;
    unsigned m_lastVerifyPercent = 0;
};

}  // namespace ferrovane::cli
