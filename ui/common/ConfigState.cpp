#include "ui/common/ConfigState.h"

#include "core/Module.h"
#include "core/ZELCRoot.h"
#include "storage/ZELConfigModule.h"

namespace ferrovane {
namespace {

CZELConfigModule* ConfigModule() {
    auto* root = CZELCRoot::Instance();
    return root ? dynamic_cast<CZELConfigModule*>(root->GetModule(kConfigModuleName)) : nullptr;
}

// The configuration module gains both queries with its load checks; until a
// build has them they answer "nothing to say".
template <typename Config>
std::vector<std::string> LoadWarningsOf(Config& config) {
    if constexpr (requires { config.GetLoadWarnings(); }) {
        return config.GetLoadWarnings();
    } else {
        return {};
    }
}

template <typename Config>
bool SetupPendingOf(Config& config) {
    if constexpr (requires { config.IsSetupPending(); }) {
        return config.IsSetupPending();
    } else {
        return false;
    }
}

}  // namespace

std::vector<std::string> ConfigLoadWarnings() {
    auto* config = ConfigModule();
    return config ? LoadWarningsOf(*config) : std::vector<std::string>{};
}

bool ConfigSetupPending() {
    auto* config = ConfigModule();
    return config && SetupPendingOf(*config);
}

}  // namespace ferrovane
