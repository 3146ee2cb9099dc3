// `ferrovane-cli share`: the game of the folder in use served to the local
// network until a quit signal or q, with the line that says where; it stops
// with the run.
#pragma once

#include "ui/cli/TerminalView.h"
#include "ui/common/LanGame.h"

namespace ferrovane::cli {

class CShareRun {
public:
    // Starts at once; when it cannot, says why as an error.
    explicit CShareRun(CTerminalView& view);
    ~CShareRun() { m_share.Stop(); }
    CShareRun(const CShareRun&) = delete;
    CShareRun& operator=(const CShareRun&) = delete;

    bool Started() const { return m_started; }

private:
    CLanShare m_share;
    bool m_started = false;
};

}  // namespace ferrovane::cli
