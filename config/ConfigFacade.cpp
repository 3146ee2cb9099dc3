/*
 * Free functions that find the config module by name on every call and forward to it, so callers
 * need no module pointer of their own. When the module is not registered, each getter returns an
 * empty, zero or false value in place of an answer. The two booking calls post the work to the
 * module's thread and deliver the count to the caller's callback on the UI thread.
 */
#include "config/ConfigFacade.h"

#include <memory>
#include <utility>

#include "config/ZELConfigModule.h"
#include "core/Module.h"
#include "core/ZELCRoot.h"
#include "platform/UiThreadCall.h"

namespace ferrovane {
namespace {

// The lookup is not cached, so a call made before the module starts or after it stops simply finds
// nothing.
CZELConfigModule* Module() { return CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName); }

}  // namespace

bool ConfigRunning() { return Module() != nullptr; }

std::vector<std::string> ConfigLoadWarnings() {
    auto* config = Module();
    return config ? config->GetLoadWarnings() : std::vector<std::string>{};
}

bool ConfigLockFolderRefused() {
    auto* config = Module();
    return config && config->LockFolderRefused();
}

bool ConfigSetupPending() {
    auto* config = Module();
    return config && config->IsSetupPending();
}

std::uint64_t ConfigUpdateFetchAtMost() {
    auto* config = Module();
    return config ? config->UpdateFetchAtMost() : 0;
}

std::uint64_t ConfigUpdateBase() {
    auto* config = Module();
    return config ? config->UpdateBase() : 0;
}

bool ConfigRepairOfDataOnly() {
    auto* config = Module();
    return config && config->IsRepairOfDataOnly();
}

std::vector<tagRegTask> ConfigTasks() {
    auto* config = Module();
    return config ? config->GetRegTasks() : std::vector<tagRegTask>{};
}

tagZELStatistic ConfigStatistic() {
    tagZELStatistic statistic;
    // Without a module, the statistic stays default-constructed.
    if (auto* config = Module()) config->GetStatistic(statistic);
    return statistic;
}

std::vector<tagConfigTask> ConfigFileList() {
    auto* config = Module();
    return config ? config->GetConfigTasks() : std::vector<tagConfigTask>{};
}

std::shared_ptr<const std::vector<tagConfigTask>> SharedConfigFileList() {
    auto* config = Module();
    auto list = config ? config->SharedConfigTasks() : nullptr;
    // Never null: when the module is missing or gives no list, an empty shared list is returned,
    // so callers can use the result without checking it.
    return list ? list : std::make_shared<const std::vector<tagConfigTask>>();
}

std::string ConfigDownloadFolder() {
    auto* config = Module();
    return config ? config->GetDownloadPath() : std::string{};
}

tagRegSetting ConfigUserSetting() {
    auto* config = Module();
    return config ? config->GetRegSetting() : tagRegSetting{};
}

void UseStartFolder(const std::string& folder) {
    if (auto* config = Module()) config->SetStartFolder(folder);
}

namespace {

// A booking on the module's thread, its answer on the UI thread.
void BookOnModuleThread(std::vector<std::string> urls, std::function<void(std::size_t)> booked,
                        std::size_t (CZELConfigModule::*book)(const std::vector<std::string>&)) {
    auto* config = Module();
    if (!config) {
        // With no module, the callback still gets an answer of 0 booked, on the UI thread just as
        // a real booking would.
        platform::RunOnUiThread([booked = std::move(booked)] { booked(0); });
        return;
    }
    // The urls and the callback are moved into one shared pair. Both lambdas hold it, so it stays
    // alive until the UI-thread call has run.
    auto work =
        std::make_shared<std::pair<std::vector<std::string>, std::function<void(std::size_t)>>>(
            std::move(urls), std::move(booked));
    config->PostWork({nullptr, [config, work, book](PayloadPtr) {
                          // This runs on the module's thread and calls whichever member was passed
                          // in, for example BookDamaged or BookFoundFiles. Only the count is
                          // carried back to the UI thread.
                          const std::size_t count = (config->*book)(work->first);
                          platform::RunOnUiThread([work, count] { work->second(count); });
                      }});
}

}  // namespace

void ConfigBookDamaged(std::vector<std::string> urls, std::function<void(std::size_t)> booked) {
    BookOnModuleThread(std::move(urls), std::move(booked), &CZELConfigModule::BookDamaged);
}

std::optional<PendingMove> ConfigPendingMove() {
    auto* config = Module();
    return config ? config->GetPendingMove() : std::nullopt;
}

// Returns the module as an IMoveBook, so this is null when the module is not running.
IMoveBook* ConfigMoveBook() { return Module(); }

std::vector<tagConfigTask> ConfigFoundFiles() {
    auto* config = Module();
    return config ? config->GetFoundFiles() : std::vector<tagConfigTask>{};
}

void ConfigBookFoundFiles(std::vector<std::string> urlsNotGood,
                          std::function<void(std::size_t)> booked) {
    BookOnModuleThread(std::move(urlsNotGood), std::move(booked),
                       &CZELConfigModule::BookFoundFiles);
}

}  // namespace ferrovane
