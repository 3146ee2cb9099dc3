// What other threads read of the configuration module: the configuration
// tasks, conf.db's and reg.db's records, the settings, the account and the
// load warnings. The module replaces it whole; a reader keeps the one it got
// for as long as it likes, and it never changes under the reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/InstallerTrust.h"
#include "model/ConfigCommon.h"
#include "model/ConfigTask.h"
#include "model/RegCommon.h"
#include "model/RegSetting.h"

namespace ferrovane {

struct tagConfigSnapshot {
    // Shared between snapshots until the list itself changes: a change of a
    // setting does not copy thousands of tasks.
    std::shared_ptr<const std::vector<tagConfigTask>> configTasks =
        std::make_shared<const std::vector<tagConfigTask>>();
    tagConfigCommon common;
    tagRegCommon regCommon;
    tagRegSetting setting;
    std::string account;                    // the signed-in account; empty when signed out
    std::vector<std::string> loadWarnings;  // sentences for the user, see GetLoadWarnings
    KeptInstallerDigest installerDigest;    // reg.db's "installer_md5"
};

}  // namespace ferrovane
