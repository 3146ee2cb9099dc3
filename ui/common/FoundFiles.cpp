#include "ui/common/FoundFiles.h"

#include "config/ZELConfigModule.h"
#include "core/Module.h"
#include "core/ZELCRoot.h"
#include "platform/Translation.h"

namespace ferrovane::display {
namespace {

inline constexpr const char* kFoundComplete = N_("已找到 %zu 个完整的文件");
inline constexpr const char* kFoundDamaged = N_("，%zu 个已损坏的文件将重新下载");

CZELConfigModule* ConfigModule() {
    return CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName);
}

}  // namespace

std::vector<tagConfigTask> FoundFilesToCheck() {
    auto* config = ConfigModule();
    return config ? config->GetFoundFiles() : std::vector<tagConfigTask>{};
}

FoundFilesOutcome BookFoundFilesCheck(const VerifyReport& report) {
    FoundFilesOutcome outcome;
    std::vector<std::string> notGood;
    for (const VerifiedFile& file : report.files) {
        if (file.verdict == FileVerdict::Good) {
            ++outcome.complete;
        } else {
            notGood.push_back(file.url);
        }
    }
    outcome.notGood = notGood.size();
    if (auto* config = ConfigModule()) config->BookFoundFiles(notGood);
    return outcome;
}

std::string FoundFilesText(const FoundFilesOutcome& outcome) {
    std::string text = platform::TrFormat(kFoundComplete, outcome.complete);
    if (outcome.notGood > 0) text += platform::TrFormat(kFoundDamaged, outcome.notGood);
    return text;
}

}  // namespace ferrovane::display
