// When the installer starts by itself: once per completed download, when the
// download completes with something fetched in this run, or when a folder is
// found complete while the run that booked its last file ended before the
// installer started (the configuration module still owes the start). The
// front end asks the configuration module whether a start is owed
// (ConfigSetupPending) and publishes LaunchSetup when told to.
//
// Whether it really started is the configuration module's word
// (SetupLaunchResult): it starts only an installer whose bytes an
// authenticated digest vouches for (config/InstallerTrust.h), and both front
// ends say why it did not in the same words (InstallerNotStartedText).
#pragma once

#include <string>

#include "model/InstallerStart.h"
#include "model/ZELStatistic.h"

namespace ferrovane::display {

class CInstallerStart {
public:
    // The state at start: every file of the folder in use complete, or not.
    // True: start the installer now, it is still owed.
    bool AtStart(bool complete, bool setupPending);
    // The download module found no task left. True: start it now, unless
    // this completion was already shown (a second report of it). Bytes of a
    // repair of game data alone (`repairOfDataOnly`, the configuration
    // module's word, also for a repair a later run finishes) start nothing.
    bool OnDownloadComplete(const tagZELStatistic& statistic, bool setupPending,
                            bool repairOfDataOnly = false);
    // A repair (files found damaged and fetched again) completed: it starts
    // the installer only when the installer was among them, or its start was
    // still owed; the configuration module says so.
    bool OnRepairComplete(bool setupPending);
    // The front end now shows the folder in use complete or not (a change of
    // folder, an error): a download shown complete does not start the
    // installer again; one that is not starts it on its own completion.
    void Shown(bool complete) { m_completionShown = complete; }

private:
    bool m_completionShown = false;
};

// What the player is told when the installer did not start (`name` its file
// name, `error` the system's error of a failed start), in the run's
// language; empty when it started.
std::string InstallerNotStartedText(InstallerStartResult result, const std::string& name,
                                    int error);

}  // namespace ferrovane::display
