#include "ui/common/RepairPlan.h"

#include <algorithm>

namespace ferrovane::display {

RepairPlan RepairPlanOf(const VerifyReport& report) {
    RepairPlan plan;
    for (const VerifiedFile& file : report.files) {
        if (file.verdict == FileVerdict::Good) continue;
        plan.urls.push_back(file.url);
        plan.installer = plan.installer || file.installer;
    }
    return plan;
}

unsigned VerifiedPercent(const VerifyProgress& progress) {
    if (progress.bytes_total == 0) return 100;
    const std::uint64_t done = std::min(progress.bytes_done, progress.bytes_total);
    return static_cast<unsigned>(double(done) * 100.0 / double(progress.bytes_total));
}

}  // namespace ferrovane::display
