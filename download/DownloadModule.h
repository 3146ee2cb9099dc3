// The back-end side of downloading: on its worker it asks the configuration
// module for the next task and hands it to the download controller, books
// finished tasks, and relays pause, continue, speed and refresh commands from
// the bus to the controller on the UI thread.
#pragma once

#include <memory>

#include "core/ModuleBase.h"

namespace ferrovane {

class CZELConfigModule;

class CDownloadModule : public CModuleBase<CDownloadModule> {
public:
    ~CDownloadModule() override;

    void Start() override;

    void RelayToUi(const PayloadPtr& payload);
    void OnConfigLoaded(const PayloadPtr& payload);
    void OnDownloadStart(const PayloadPtr& payload);
    void OnNewTaskRequest(const PayloadPtr& payload);
    void OnDownloadTaskSuccess(const PayloadPtr& payload);
    void OnDownloadUrlMissing(const PayloadPtr& payload);
    void OnDownloadErrorReport(const PayloadPtr& payload);

private:
    // Posts the next task to the UI as DownloadNewTask and tells the others;
    // logs `noTaskText` when none is left.
    void HandOutNextTask(const char* noTaskText);

    CZELConfigModule* m_config = nullptr;
};

}  // namespace ferrovane
