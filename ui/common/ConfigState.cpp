#include "ui/common/ConfigState.h"

#include "config/ZELConfigModule.h"
#include "core/Module.h"
#include "core/ZELCRoot.h"

namespace ferrovane {
namespace {

CZELConfigModule* ConfigModule() {
    return CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName);
}

}  // namespace

std::vector<std::string> ConfigLoadWarnings() {
    auto* config = ConfigModule();
    return config ? config->GetLoadWarnings() : std::vector<std::string>{};
}

bool ConfigLockFolderRefused() {
    auto* config = ConfigModule();
    return config && config->LockFolderRefused();
}

bool ConfigSetupPending() {
    auto* config = ConfigModule();
    return config && config->IsSetupPending();
}

bool ConfigRepairOfDataOnly() {
    auto* config = ConfigModule();
    return config && config->IsRepairOfDataOnly();
}

std::vector<tagRegTask> ConfigTasks() {
    auto* config = ConfigModule();
    return config ? config->GetRegTasks() : std::vector<tagRegTask>{};
}

tagZELStatistic ConfigStatistic() {
    tagZELStatistic statistic;
    if (auto* config = ConfigModule()) config->GetStatistic(statistic);
    return statistic;
}

std::string ConfigDownloadFolder() {
    auto* config = ConfigModule();
    return config ? config->GetDownloadPath() : std::string();
}

display::ShownState ShownStateNow(display::Activity activity) {
    return display::ShownStateOf(ConfigTasks(), activity);
}

void UseStartFolder(const std::string& folder) {
    if (auto* config = ConfigModule()) config->SetStartFolder(folder);
}

}  // namespace ferrovane
