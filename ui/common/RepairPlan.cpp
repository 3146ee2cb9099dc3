#include "ui/common/RepairPlan.h"

#include <algorithm>

#include "platform/DebugOutput.h"
#include "platform/Translation.h"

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

std::string NotGoodFilesText(const VerifyReport& report, std::size_t most) {
    std::string text;
    std::size_t shown = 0, more = 0;
    for (const VerifiedFile& file : report.files) {
        if (file.verdict == FileVerdict::Good) continue;
        if (shown == most) {
            ++more;
            continue;
        }
        if (shown++ > 0) text += "\n";
        text += VerdictLine(file);
    }
    if (more == 0) return text;
    if (!text.empty()) text += "\n";
    return text + platform::TrFormat("……还有 %zu 个文件", more);
}

unsigned VerifiedPercent(const VerifyProgress& progress) {
    if (progress.bytes_total == 0) return 100;
    const std::uint64_t done = std::min(progress.bytes_done, progress.bytes_total);
    return static_cast<unsigned>(double(done) * 100.0 / double(progress.bytes_total));
}

}  // namespace ferrovane::display
