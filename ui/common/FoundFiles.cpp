#include "ui/common/FoundFiles.h"

#include "config/ConfigFacade.h"
#include "platform/Translation.h"

namespace ferrovane::display {
namespace {

inline constexpr const char* kFoundComplete = N_("已找到 %zu 个完整的文件");
inline constexpr const char* kFoundDamaged = N_("，%zu 个已损坏的文件将重新下载");

}  // namespace

std::vector<tagConfigTask> FoundFilesToCheck() { return ConfigFoundFiles(); }

FoundFilesOutcome FoundFilesOutcomeOf(const VerifyReport& report) {
    FoundFilesOutcome outcome;
    outcome.notGood = report.CountNotGood();
    outcome.complete = report.files.size() - outcome.notGood;
    return outcome;
}

std::string FoundFilesText(const FoundFilesOutcome& outcome) {
    std::string text = platform::TrFormat(kFoundComplete, outcome.complete);
    if (outcome.notGood > 0) text += platform::TrFormat(kFoundDamaged, outcome.notGood);
    return text;
}

}  // namespace ferrovane::display
