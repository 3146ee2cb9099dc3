#include "ui/common/InstallerStart.h"

#include "ui/common/DisplayText.h"

namespace ferrovane::display {

bool CInstallerStart::AtStart(bool complete, bool setupPending) {
    m_completionShown = complete;
    return complete && setupPending;
}

bool CInstallerStart::OnDownloadComplete(const tagZELStatistic& statistic, bool setupPending) {
    if (m_completionShown) return false;
    m_completionShown = true;
    return DownloadedThisRun(statistic) || setupPending;
}

bool CInstallerStart::OnRepairComplete(bool setupPending) {
    if (m_completionShown) return false;
    m_completionShown = true;
    return setupPending;
}

}  // namespace ferrovane::display
