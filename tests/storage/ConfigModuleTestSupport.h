// A program on the real bus for the configuration module tests: base window,
// root, the database and configuration modules (and a stand-in report module
// when a test needs the latest-version reply), and a UI-side recorder.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "config/ZELConfigModule.h"
#include "core/BaseWnd.h"
#include "core/EventIds.h"
#include "core/EventSource.h"
#include "core/Events.h"
#include "core/ModuleBase.h"
#include "model/LatestVersionSource.h"
#include "platform/MessageWindow.h"
#include "storage/SecretIdCipher.h"
#include "storage/ZELDBModule.h"
#include "tests/storage/StorageTestSupport.h"

namespace ferrovane::testing {

// The report module's part the configuration module reads.
class CStubReportModule : public CModuleBase<CStubReportModule>, public ILatestVersionSource {
public:
    explicit CStubReportModule(tagLatestVersionResult result) : m_result(std::move(result)) {}
    ~CStubReportModule() override { StopThread(); }
    void Start() override { StartThread(); }
    tagLatestVersionResult GetLatestVersionResult() const override { return m_result; }

private:
    tagLatestVersionResult m_result;
};

// Keeps a clone of every payload the UI receives for the ids it watches.
class CUiRecorder : public CValidityMarker {
public:
    void Watch(Tarsk::CBaseWnd& window, const std::vector<std::int32_t>& ids) {
        for (auto id : ids) window.RegisterModuleHandler(id, this, &CUiRecorder::OnEvent);
    }
    void OnEvent(const PayloadPtr& payload) { m_seen[payload->id].emplace_back(payload->Clone()); }
    std::size_t Count(std::int32_t id) const {
        auto it = m_seen.find(id);
        return it == m_seen.end() ? 0 : it->second.size();
    }
    const PayloadPtr& Last(std::int32_t id) { return m_seen[id].back(); }
    template <std::int32_t Id>
    EventPayload<Id> LastValue() {
        const auto* value = EventValue<Id>(Last(Id));
        return value ? *value : EventPayload<Id>{};
    }
    bool WaitFor(std::int32_t id, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return platform::PumpMessagesUntil([&] { return Count(id) >= count; }, timeout);
    }

private:
    std::map<std::int32_t, std::vector<PayloadPtr>> m_seen;
};

inline tagConfigTask ConfigTask(std::string url, std::string name, std::uint64_t size,
                                std::string version = "3.1", int type = 0) {
    tagConfigTask task;
    task.url = std::move(url);
    task.save_name = std::move(name);
    task.file_size = size;
    task.md5 = "0123456789abcdef0123456789abcdef";
    task.version_id = std::move(version);
    task.file_type = type;
    return task;
}

class ConfigProgram {
public:
    ConfigProgram()
        : m_home("HOME", m_homeFolder.Path().string()),
          m_runtime("XDG_RUNTIME_DIR", m_runtimeFolder.Path().string()),
          m_config("XDG_CONFIG_HOME", (m_homeFolder.Path() / ".config").string()),
          m_data("XDG_DATA_HOME", (m_homeFolder.Path() / ".local" / "share").string()) {}
    ~ConfigProgram() { Stop(); }

    // conf.db: the tasks and the common keys (secret_id given in clear).
    void WriteConfiguration(const std::vector<tagConfigTask>& tasks,
                            std::map<std::string, std::string> common) {
        CZELDBModule database;
        database.OpenDatabases();
        database.SaveConfigTasks(tasks);
        if (auto it = common.find("secret_id"); it != common.end()) {
            it->second = EncipherSecretId(std::stoi(it->second));
        }
        for (const auto& [name, value] : common) database.SetConfigCommon(name, value);
    }

    void WriteRegistry(const std::vector<tagRegTask>& tasks,
                       const std::map<std::string, std::string>& common) {
        CZELDBModule database;
        database.OpenDatabases();
        database.SaveRegTasks(tasks);
        for (const auto& [name, value] : common) database.SetRegCommon(name, value);
    }

    // Starts the program and runs the start-up load to its end.
    bool Start(std::unique_ptr<CStubReportModule> report = nullptr) {
        CRootParts parts;
        parts.modules[static_cast<std::size_t>(ModuleSlot::Database)] = [] {
            return std::make_unique<CZELDBModule>();
        };
        parts.modules[static_cast<std::size_t>(ModuleSlot::Config)] = [] {
            return std::make_unique<CZELConfigModule>();
        };
        if (report) {
            auto shared = std::make_shared<std::unique_ptr<CStubReportModule>>(std::move(report));
            parts.modules[static_cast<std::size_t>(ModuleSlot::Report)] = [shared] {
                return std::unique_ptr<IModule>(std::move(*shared));
            };
        }
        m_window.Create(std::move(parts), [&](Tarsk::CBaseWnd& window) {
            recorder.Watch(window,
                           {ev::kConfCommonSettingDone, ev::kRegCommonSettingUpdate,
                            ev::kDownloadPathChanged, ev::kLatestVersionPolicyRequest,
                            ev::kTaskStatisticUpdate, ev::kTaskListUpdate, ev::kStatisticLoaded,
                            ev::kLatestVersionInfo, ev::kConfigLoaded, ev::kSettingRequest,
                            ev::kAppExitNotify, ev::kActivateInstance, ev::kSetupLaunchResult});
        });
        CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
        return platform::PumpMessagesUntil(
            [&] {
                return recorder.Count(ev::kLatestVersionPolicyRequest) > 0 ||
                       recorder.Count(ev::kAppExitNotify) > 0;
            },
            std::chrono::seconds(10));
    }

    void Stop() { m_window.Destroy(); }

    CZELConfigModule& Config() {
        return *CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName);
    }

    // Waits until the configuration module handled everything published before.
    bool Settle() {
        const std::size_t before = recorder.Count(ev::kSettingRequest);
        CEventHub::Instance().Publish(MakeEvent<ev::kSettingRequest>(tagRegSetting{}));
        return recorder.WaitFor(ev::kSettingRequest, before + 1);
    }

    const std::filesystem::path& Home() const { return m_homeFolder.Path(); }
    const std::filesystem::path& Runtime() const { return m_runtimeFolder.Path(); }

    CUiRecorder recorder;

private:
    TempFolder m_homeFolder;
    TempFolder m_runtimeFolder;
    EnvironmentOverride m_home;
    EnvironmentOverride m_runtime;
    EnvironmentOverride m_config;
    EnvironmentOverride m_data;
    Tarsk::CBaseWnd m_window;
};

}  // namespace ferrovane::testing
