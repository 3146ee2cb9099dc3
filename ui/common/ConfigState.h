// What a front end asks the configuration module directly, on the UI thread,
// beside the events it gets: the sentences about refused conf.db entries and
// damaged databases, and whether an installer start is still owed.
#pragma once

#include <string>
#include <vector>

namespace ferrovane {

// The configuration module's load warnings (filled before ConfigLoaded);
// empty when there is no configuration module.
std::vector<std::string> ConfigLoadWarnings();
// True when the last task was booked complete but the installer has not been
// started since.
bool ConfigSetupPending();
// True when the run stopped at start on a lock folder that is not the user's
// alone (see the load warnings).
bool ConfigLockFolderRefused();

}  // namespace ferrovane
