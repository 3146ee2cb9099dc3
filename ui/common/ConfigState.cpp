#include "ui/common/ConfigState.h"

#include "config/ZELConfigModule.h"
#include "core/Module.h"
#include "core/ZELCRoot.h"

namespace ferrovane {
namespace {

CZELConfigModule* ConfigModule() {
    auto* root = CZELCRoot::Instance();
    return root ? dynamic_cast<CZELConfigModule*>(root->GetModule(kConfigModuleName)) : nullptr;
}

}  // namespace

std::vector<std::string> ConfigLoadWarnings() {
    auto* config = ConfigModule();
    return config ? config->GetLoadWarnings() : std::vector<std::string>{};
}

bool ConfigSetupPending() {
    auto* config = ConfigModule();
    return config && config->IsSetupPending();
}

}  // namespace ferrovane
