#include "config/ZELConfigModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "config/DownloadFolder.h"
#include "config/FileNames.h"
#include "config/FilePatch.h"
#include "config/GameUpdate.h"
#include "config/InstallerTrust.h"
#include "config/SessionId.h"
#include "config/TaskCheck.h"
#include "config/TaskLists.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "core/ZELCRoot.h"
#include "model/DownloadInfo.h"
#include "model/EventPayloads.h"
#include "model/InstallerStart.h"
#include "model/LatestVersionSource.h"
#include "model/UserInfo.h"
#include "nimbradl/FolderWalk.h"
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "platform/TextConversion.h"
#include "platform/Translation.h"
#include "storage/ConfigKeys.h"
#include "storage/NumberText.h"
#include "storage/RecordRows.h"
#include "storage/SecretIdCipher.h"
#include "storage/StorageTexts.h"
#include "storage/ZELDBModule.h"
#include "system/AutoStartEntry.h"
#include "system/FileSystemErrors.h"
#include "system/MachineProbes.h"
#include "system/ProcessLauncher.h"
#include "system/SafePath.h"

namespace ferrovane {
namespace {

constexpr const char* kInstallerSource = "xiazaiqi";
constexpr const char* kFolderOpener = "xdg-open";
// How long a batch save of reg.db rows waits for more bookings: a burst of
// small files then costs one transaction instead of two per file.
constexpr std::chrono::milliseconds kBatchSaveDelay{100};
// How often at most the task list goes to the UI.
constexpr std::chrono::milliseconds kTaskListInterval{250};

void LogCastFailure(const char* handler) {
    LogFormat(KernelModuleLog(), text::kCastFailed, handler);
}

// conf.db's common values as the record holds them, secret_id deciphered.
tagConfigCommon CommonFromStoredValues(CZELDBModule::TextMap values) {
    if (auto it = values.find(key::kSecretId); it != values.end()) {
        const auto secretId = DecipherSecretId(it->second);
        if (!secretId) LogText(KernelModuleLog(), text::kSecretIdInvalid);
        it->second = std::to_string(secretId.value_or(0));
    }
    return ConfigCommonFromMap(values);
}

// Another start asked for this program: the front end's controllers hear it
// on the UI thread, with the activation token that start was given.
void ActivateThisInstance(const std::string& token) {
    CEventHub::Instance().PostToUI(MakeEvent<ev::kActivateInstance>(token));
}

// Why a damaged database file could not be kept aside, in the player's words
// (the sentence names the file; the log has the system's words).
std::string DamageInWords(const CDBHelper::Damage& damage) {
    return FileSystemErrorText(damage.error);
}

}  // namespace

CZELConfigModule::~CZELConfigModule() { StopThread(); }

std::shared_ptr<const tagConfigSnapshot> CZELConfigModule::Snapshot() const {
    std::lock_guard lock(m_stateLock);
    return m_snapshot;
}

template <typename Change>
void CZELConfigModule::ChangeSnapshot(Change&& change) {
    std::lock_guard lock(m_stateLock);
    auto next = std::make_shared<tagConfigSnapshot>(*m_snapshot);
    change(*next);
    m_snapshot = std::move(next);
}

void CZELConfigModule::Start() {
    StartThread();
    Handle(ev::kUiReady, &CZELConfigModule::OnUiReady);
    Handle(ev::kChangeDownloadPath, &CZELConfigModule::OnChangeDownloadPath);
    Handle(ev::kDownloadUrlMissing, &CZELConfigModule::OnDownloadUrlMissing);
    Handle(ev::kDownloadProgress, &CZELConfigModule::OnDownloadProgress);
    Handle(ev::kDownloadDuration, &CZELConfigModule::OnDownloadDuration);
    Handle(ev::kClearDirtyFlag, &CZELConfigModule::OnClearDirtyFlag);
    Handle(ev::kLatestVersionInfo, &CZELConfigModule::OnLatestVersionInfo);
    Handle(ev::kLatestVersionChoice, &CZELConfigModule::OnLatestVersionChoice);
    Handle(ev::kAppExitNotify, &CZELConfigModule::OnAppExitNotify);
    Handle(ev::kExitDialogChoice, &CZELConfigModule::OnExitDialogChoice);
    Handle(ev::kExitDialogResult, &CZELConfigModule::OnExitDialogResult);
    Handle(ev::kSettingRequest, &CZELConfigModule::OnSettingRequest);
    Handle(ev::kSettingSaved, &CZELConfigModule::OnSettingSaved);
    Handle(ev::kLaunchSetup, &CZELConfigModule::OnLaunchSetup);
    Handle(ev::kOpenDownloadFolder, &CZELConfigModule::OnOpenDownloadFolder);
    Handle(ev::kLoginResponse, &CZELConfigModule::OnLoginResponse);
    Handle(ev::kLogoutResponse, &CZELConfigModule::OnLogoutResponse);
    m_database = CZELCRoot::FindModule<CZELDBModule>(kDatabaseModuleName);
}

// ---------------------------------------------------------------- direct operations

bool CZELConfigModule::GetNextTask(tagRegTask& task) {
    bool allComplete = false;
    if (auto next = m_book.NextTask(allComplete)) {
        task = std::move(*next);
        return true;
    }
    if (!allComplete) return false;
    if (m_updateUnderWay.load())
        PostWork(THREADEVENT{nullptr, [this](const PayloadPtr&) { FinishUpdate(); }});
    PublishToAll(MakeEvent<ev::kTaskStatisticUpdate>(m_book.Statistic()));
    PublishToOthers(MakeEvent<ev::kRealtimeReportPolicyRequest>());
    return false;
}

bool CZELConfigModule::AllTasksComplete() { return m_book.AllComplete(); }

void CZELConfigModule::PreparePatch(tagRegTask& task, const nimbradl::ProxyRoute& proxy,
                                    const std::atomic<bool>* stop) {
    const std::string folder = GetDownloadPath();
    if (folder.empty() || task.file_size == 0 || !IsSafeRelativeName(task.file_name)) return;
    std::vector<std::string> sources;
    {
        std::lock_guard lock(m_stateLock);
        sources = m_patchSources;
    }
    struct stat info {};
    const bool ownCopy =
        ::lstat((folder + task.file_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (!ownCopy && sources.empty()) return;
    if (::lstat((folder + task.file_name + kPartialSuffix).c_str(), &info) == 0) return;
    sources.insert(sources.begin(), task.file_name);
    std::string why;
    const auto index =
        FetchChunkIndex(task.url, task.file_size, task.md5, proxy, why, kIndexFetchSeconds, stop);
    if (!index) {
        LogFormat(KernelModuleLog(), text::kPatchNoIndex, task.url.c_str(), why.c_str());
        return;
    }
    const auto seed = SeedPartialFile(*index, folder, task.file_name, sources);
    if (!seed) {
        LogFormat(KernelModuleLog(), text::kPatchNothingFound, task.file_name.c_str());
        return;
    }
    task.present_ranges = seed->present;
    if (m_updateUnderWay) {
        m_updateBase += seed->presentBytes;
        SaveUpdateBaseSoon();
    }
    LogFormat(KernelModuleLog(), text::kPatchSeeded, task.file_name.c_str(),
              static_cast<unsigned long long>(seed->presentBytes),
              static_cast<unsigned long long>(task.file_size - seed->presentBytes), seed->requests,
              static_cast<unsigned long long>(seed->sourceBytesRead));
}

void CZELConfigModule::SetStartFolder(const std::string& folder) {
    std::lock_guard lock(m_stateLock);
    m_startFolder = folder;
}

bool CZELConfigModule::IsSetupPending() { return m_book.IsSetupPending(); }

bool CZELConfigModule::IsRepairOfDataOnly() { return m_book.RepairOfDataOnly(); }

std::vector<std::string> CZELConfigModule::GetLoadWarnings() { return Snapshot()->loadWarnings; }

void CZELConfigModule::AddLoadWarnings(const std::vector<std::string>& sentences) {
    if (sentences.empty()) return;
    ChangeSnapshot([&sentences](tagConfigSnapshot& next) {
        auto& warnings = next.loadWarnings;
        for (const std::string& sentence : sentences) {
            // A folder changed back and forth finds the same entries again.
            if (std::find(warnings.begin(), warnings.end(), sentence) == warnings.end())
                warnings.push_back(sentence);
        }
    });
}

bool CZELConfigModule::SetTaskStatus(const std::string& url, TaskStatus status) {
    if (status == TaskStatus::Complete) {
        FolderIdentity identity;
        {
            std::lock_guard lock(m_stateLock);
            identity = m_folderIdentity;
        }
        if (const std::string folder = GetDownloadPath(); !FolderStillThere(folder, identity)) {
            LogFormat(KernelModuleLog(), text::kCompleteFolderGone, url.c_str(), folder.c_str());
            return false;
        }
    }
    if (!m_book.Book(url, status)) return false;
    if (status == TaskStatus::Complete) QueueInstallerDigest(url);
    // The booking that completes the game owes the installer: it is saved at
    // once. Other bookings of a burst share one transaction; one lost to a
    // crash is found again at the next start, from the final file on disk
    // (a file gets its final name only once it passed its checks).
    QueueDirtyRowsSave(m_book.IsSetupPending() ? SaveUrgency::Now : SaveUrgency::Batch);
    return true;
}

std::size_t CZELConfigModule::BookDamaged(const std::vector<std::string>& urls) {
    const std::size_t booked = m_book.BookDamaged(urls);
    // On the caller's thread: reg.db must not say complete for these files
    // once a repair may start (and knows whether the repair owes an installer).
    SaveDirtyRows();
    if (booked == 0) return 0;
    PublishTaskListNow();
    CEventHub::Instance().PostToUI(MakeEvent<ev::kStatisticLoaded>(m_book.Statistic()));
    return booked;
}

std::string CZELConfigModule::GetDownloadPath() { return Snapshot()->regCommon.download_path; }

std::string CZELConfigModule::GetGameVersion() {
    const auto snapshot = Snapshot();
    const auto& tasks = *snapshot->configTasks;
    return tasks.empty() ? std::string() : tasks.front().version_id;
}

// The lists grow with every file: appended in place under the state lock
// rather than copied into a new snapshot each time.
void CZELConfigModule::GetFinishedLists(std::vector<std::string>& finished,
                                        std::vector<std::string>& failed) {
    std::lock_guard lock(m_stateLock);
    finished = m_finishedUrls;
    failed = m_failedEntries;
}

void CZELConfigModule::AddFinishedUrl(const std::string& url) {
    std::lock_guard lock(m_stateLock);
    m_finishedUrls.push_back(url);
}

void CZELConfigModule::AddFailedEntry(const std::string& entry) {
    std::lock_guard lock(m_stateLock);
    m_failedEntries.push_back(entry);
}

bool CZELConfigModule::GetNothingStarted() { return m_book.NothingStarted(); }

void CZELConfigModule::GetStatistic(tagZELStatistic& statistic) { statistic = m_book.Statistic(); }

std::vector<tagRegTask> CZELConfigModule::GetRegTasks() { return m_book.Tasks(); }

void CZELConfigModule::PublishTaskListSoon() {
    if (m_taskListQueued.exchange(true)) return;  // the queued one takes the latest state
    PostWorkAfter({nullptr,
                   [this](const PayloadPtr&) {
                       m_taskListQueued = false;
                       PublishTaskListNow();
                   }},
                  kTaskListInterval);
}

void CZELConfigModule::PublishTaskListNow() {
    CEventHub::Instance().PostToUI(MakeEvent<ev::kTaskListUpdate>(m_book.Tasks()));
}

std::vector<tagConfigTask> CZELConfigModule::GetConfigTasks() { return *Snapshot()->configTasks; }

std::shared_ptr<const std::vector<tagConfigTask>> CZELConfigModule::SharedConfigTasks() const {
    return Snapshot()->configTasks;
}

tagConfigCommon CZELConfigModule::GetConfigCommon() { return Snapshot()->common; }

tagRegCommon CZELConfigModule::GetRegCommon() { return Snapshot()->regCommon; }

tagRegSetting CZELConfigModule::GetRegSetting() { return Snapshot()->setting; }

void CZELConfigModule::SetAccount(const std::string& account) {
    ChangeSnapshot([&account](tagConfigSnapshot& next) { next.account = account; });
}

// ---------------------------------------------------------------- start-up load

void CZELConfigModule::OnUiReady(const PayloadPtr&) {
    ChangeSnapshot([](tagConfigSnapshot& next) {
        next.configTasks = std::make_shared<const std::vector<tagConfigTask>>();
    });
    m_book.Clear();
    if (!m_database) {
        LogText(KernelModuleLog(), text::kNoDatabaseModule);
        return;
    }
    if (m_database->ProgramFolderOwnedElsewhere()) return LeaveToTheOtherProgram();
    LoadConfiguration();
    FollowFirstTaskVersion();
    PublishToAll(MakeEvent<ev::kConfCommonSettingDone>(GetConfigCommon()));
    if (AnotherInstanceOwnsConfiguration()) {
        platform::OutputDebugString(text::kExitDirectly);
        PublishToAll(MakeEvent<ev::kAppExitNotify>());
        return;
    }
    LoadRegistry();
    SettleSession();
    SettleDownloadFolder();
    PublishToAll(MakeEvent<ev::kRegCommonSettingUpdate>(GetRegCommon()));
    // An update a run left unfinished: what it put in place is checked and
    // booked, what it had not reached yet is put in place now.
    const std::vector<ReuseResult> reused = ReuseOldFiles();
    RebuildTaskList(RebuildReason::Start);
    BookReuse(reused, true);
    PublishToAll(MakeEvent<ev::kLatestVersionPolicyRequest>(GetConfigCommon()));
}

// Another program holds the program folder: nothing was opened, nothing is
// written. A program of the same configuration in this session is asked to
// come forward; the front end says why this one exits.
void CZELConfigModule::LeaveToTheOtherProgram() {
    CZELDBModule::TextMap values;
    CZELDBModule::ReadConfigCommonReadOnly(values);
    const tagConfigCommon common = CommonFromStoredValues(values);
    CSingleInstance::AskOwnerToComeForward(
        CSingleInstance::InstanceName(common.secret_id, common.package_type));
    AddLoadWarnings({platform::TrFormat(text::kWarnOtherProgram,
                                        platform::GetProgramDirectory().string().c_str())});
    platform::OutputDebugString(text::kExitDirectly);
    PublishToAll(MakeEvent<ev::kAppExitNotify>());
}

void CZELConfigModule::LoadConfiguration() {
    std::vector<tagConfigTask> tasks;
    CZELDBModule::TextMap values;
    m_database->LoadConfigTasks(tasks);
    m_database->LoadConfigCommon(values);
    std::vector<std::string> warnings;
    if (const CConfigDBHelper* helper = m_database->ConfigDB()) {
        if (const auto damage = helper->FoundDamaged()) {
            warnings.push_back(damage->keptAs.empty()
                                   ? platform::TrFormat(text::kWarnConfigDamagedNotKept,
                                                        DamageInWords(*damage).c_str())
                                   : platform::TrFormat(text::kWarnConfigDamaged,
                                                        damage->keptAs.string().c_str()));
        } else if (!helper->IsOpen()) {
            warnings.push_back(platform::Tr(text::kWarnConfigUnreadable));
        }
    }
    const auto refused = RefuseUnusableTasks(tasks);
    warnings.insert(warnings.end(), refused.begin(), refused.end());
    AddLoadWarnings(warnings);
    auto loaded = std::make_shared<const std::vector<tagConfigTask>>(std::move(tasks));
    const tagConfigCommon common = CommonFromStoredValues(values);  // logs: outside the lock
    ChangeSnapshot([&](tagConfigSnapshot& next) {
        next.configTasks = std::move(loaded);
        next.common = common;
    });
}

void CZELConfigModule::FollowFirstTaskVersion() {
    const auto snapshot = Snapshot();
    if (snapshot->configTasks->empty()) return;
    const std::string version = snapshot->configTasks->front().version_id;
    // Only this worker changes the records: the check above stays true.
    if (version == snapshot->common.game_version) return;
    ChangeSnapshot([&version](tagConfigSnapshot& next) { next.common.game_version = version; });
    m_database->SetConfigCommon(key::kGameVersion, version);
}

bool CZELConfigModule::AnotherInstanceOwnsConfiguration() {
    if (m_instance) return false;  // settled once per run
    const tagConfigCommon common = GetConfigCommon();
    m_instance = std::make_unique<CSingleInstance>();
    const auto result = m_instance->Acquire(
        CSingleInstance::InstanceName(common.secret_id, common.package_type), ActivateThisInstance);
    if (result == CSingleInstance::Result::UnsafeFolder) {
        // Someone else's folder could hold the lock and stop this download at
        // any time: refuse it rather than run unguarded or take it over.
        AddLoadWarnings({platform::TrFormat(text::kWarnLockFolderUnsafe,
                                            CSingleInstance::RuntimeFolder().string().c_str())});
        m_lockFolderRefused = true;
    }
    return result == CSingleInstance::Result::OtherRunning ||
           result == CSingleInstance::Result::UnsafeFolder;
}

void CZELConfigModule::LoadRegistry() {
    std::vector<tagRegTask> stored;
    CZELDBModule::TextMap common;
    CZELDBModule::TextMap setting;
    m_database->LoadRegTasks(stored);
    m_database->LoadRegCommon(common);
    m_database->LoadRegSetting(setting);
    if (const CRegDBHelper* helper = m_database->RegDB()) {
        if (const auto damage = helper->FoundDamaged()) {
            AddLoadWarnings({damage->keptAs.empty()
                                 ? platform::TrFormat(text::kWarnRegistryDamagedNotKept,
                                                      DamageInWords(*damage).c_str())
                                 : platform::TrFormat(text::kWarnRegistryDamaged,
                                                      damage->keptAs.string().c_str())});
        } else if (!helper->IsOpen()) {
            AddLoadWarnings({platform::Tr(text::kWarnRegistryUnreadable)});
        }
    }
    bool setupPending = false;
    if (auto it = common.find(key::kSetupPending); it != common.end()) {
        std::int32_t value = 0;
        LogStoredNumber(ReadStoredInt32(it->second, value), key::kSetupPending, it->second);
        setupPending = value != 0;
    }
    bool repairDataOnly = false;
    if (auto it = common.find(key::kRepairDataOnly); it != common.end()) {
        std::int32_t value = 0;
        LogStoredNumber(ReadStoredInt32(it->second, value), key::kRepairDataOnly, it->second);
        repairDataOnly = value != 0;
    }
    m_book.Load(std::move(stored), setupPending, repairDataOnly);
    if (auto it = common.find(key::kFoundUnverified); it != common.end())
        m_foundUnverified = it->second == "1";
    if (auto it = common.find(key::kUpdateFrom); it != common.end())
        m_updateFrom = DecodeOldFiles(it->second);
    m_updateUnderWay = !m_updateFrom.empty();
    if (auto it = common.find(key::kUpdateBase); it != common.end() && m_updateUnderWay) {
        std::uint64_t base = 0;
        LogStoredNumber(ReadStoredUInt64(it->second, 0, base), key::kUpdateBase, it->second);
        m_updateBase = base;
    }
    KeepPatchSources();
    if (auto it = common.find(key::kMoveJournal); it != common.end() && !it->second.empty()) {
        auto move = DecodePendingMove(it->second);
        if (!move) LogFormat(KernelModuleLog(), text::kMoveJournalUnreadable, it->second.c_str());
        std::lock_guard lock(m_stateLock);
        m_pendingMove = std::move(move);
    }
    KeptInstallerDigest installerDigest;
    if (auto it = common.find(key::kInstallerDigest); it != common.end())
        installerDigest = KeptDigestFromText(it->second);
    ChangeSnapshot([&](tagConfigSnapshot& next) {
        next.regCommon = RegCommonFromMap(common);
        next.setting = RegSettingFromMap(setting);
        next.installerDigest = installerDigest;
    });
}

void CZELConfigModule::SettleSession() {
    const auto snapshot = Snapshot();
    const tagConfigCommon& common = snapshot->common;
    if (!snapshot->regCommon.session_id.empty() &&
        snapshot->regCommon.session_date == common.zel_date)
        return;
    // Made outside the lock: the adapter probe asks the system.
    const std::string sessionId = MakeSessionId(common.game_version, GetAdapterAddressText(),
                                                static_cast<std::int64_t>(std::time(nullptr)));
    const std::string sessionDate = common.zel_date;
    ChangeSnapshot([&](tagConfigSnapshot& next) {
        next.regCommon.session_id = sessionId;
        next.regCommon.session_date = sessionDate;
    });
    m_database->SetRegCommon(key::kSessionId, sessionId);
    m_database->SetRegCommon(key::kSessionDate, sessionDate);
}

void CZELConfigModule::SettleDownloadFolder() {
    std::string folder;
    {
        std::lock_guard lock(m_stateLock);
        folder = std::exchange(m_startFolder, {});
    }
    const auto snapshot = Snapshot();
    const tagConfigCommon& common = snapshot->common;
    // The folder named at start, else the stored one, else the default one.
    bool chosenNow = !folder.empty() || snapshot->regCommon.download_path.empty();
    if (!folder.empty()) {
        // named at start
    } else if (!snapshot->regCommon.download_path.empty()) {
        folder = snapshot->regCommon.download_path;
    } else {
        folder = DefaultDownloadRoot();
        if (!common.file_folder.empty()) {
            if (IsSafeRelativeName(common.file_folder)) {
                folder += common.file_folder;
            } else {
                LogFormat(KernelModuleLog(), text::kUnsafeSaveName, common.file_folder.c_str());
            }
        }
    }
    folder = WithTrailingSeparator(folder);
    m_folderNewAtStart = chosenNow && folder != snapshot->regCommon.download_path;
    ChangeSnapshot([&folder](tagConfigSnapshot& next) { next.regCommon.download_path = folder; });
    if (chosenNow) m_database->SetRegCommon(key::kDownloadPath, folder);
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
    auto changed = MakeEvent<ev::kDownloadPathChanged>(folder);
    changed->code = CheckFolderWriteAccess(folder);
    PublishToAll(changed);
}

void CZELConfigModule::RebuildTaskList(RebuildReason reason) {
    const auto snapshot = Snapshot();
    std::vector<std::string> refused;
    // A folder named or chosen, or one whose check a run left unfinished:
    // every file there read complete is a copy found, for a check to confirm.
    // A folder the game was moved to holds checked copies.
    const bool looksForCopies =
        reason == RebuildReason::Start || reason == RebuildReason::FolderChange;
    const bool folderIsNew =
        reason == RebuildReason::FolderChange ||
        (reason == RebuildReason::Start && (m_folderNewAtStart || m_foundUnverified));
    std::vector<std::string> found;
    m_book.Rebuild(*snapshot->configTasks, snapshot->regCommon.download_path,
                   reason == RebuildReason::Start, &refused, looksForCopies ? &found : nullptr,
                   folderIsNew);
    {
        const FolderIdentity identity = IdentityOf(snapshot->regCommon.download_path);
        std::lock_guard lock(m_stateLock);
        m_folderIdentity = identity;
    }
    AddLoadWarnings(refused);
    if (looksForCopies || reason == RebuildReason::UrlRefresh) {
        const bool anyFound = !found.empty();
        {
            std::lock_guard lock(m_stateLock);
            m_foundUrls = std::move(found);
        }
        if (m_database && (anyFound || m_foundUnverified))
            m_database->SetRegCommon(key::kFoundUnverified, anyFound ? "1" : "0");
        m_foundUnverified = anyFound;
    }
    // Without a readable configuration the list is empty for this run only:
    // the stored progress stays for the run that has its configuration back.
    if (m_database && m_database->ConfigurationReadable()) {
        SaveRegTasks();
        SaveDirtyRows();  // the pending installer, when the rebuild found one owed
    }
}

void CZELConfigModule::SaveRegTasks() {
    if (!m_database) return;
    m_database->SaveRegTasks(m_book.TakeAllForSave());
}

void CZELConfigModule::QueueDirtyRowsSave(SaveUrgency urgency) {
    THREADEVENT save{nullptr, [this](const PayloadPtr&) { SaveDirtyRows(); }};
    const bool batchQueued = !m_book.QueueRowSave();
    // An urgent save does not wait for a queued batch; the batch then finds
    // nothing left, or what came after.
    if (urgency == SaveUrgency::Now)
        PostWork(std::move(save));
    else if (!batchQueued)
        PostWorkAfter(std::move(save), kBatchSaveDelay);
}

void CZELConfigModule::SaveDirtyRows() {
    if (!m_database) return;
    const CTaskBook::PendingRows pending = m_book.TakePendingRows();
    if (pending.rows.empty() && !pending.setupPending && !pending.repairDataOnly) return;
    const std::optional<bool> setupPending =
        pending.setupPending ? std::optional<bool>(true) : std::nullopt;
    if (const int code =
            m_database->SaveRegTaskRows(pending.rows, setupPending, pending.repairDataOnly);
        code != 0) {
        // Kept for the next save (a later booking, a duration or the exit).
        m_book.Untake(pending);
        if (pending.setupPending) LogFormat(KernelModuleLog(), text::kSetupPendingFailed, code);
    }
}

bool CZELConfigModule::ClearSetupPending() {
    if (!m_book.ClearSetupPending()) return false;
    if (m_database) m_database->SetRegCommon(key::kSetupPending, "0");
    return true;
}

void CZELConfigModule::RestoreSetupPending() {
    m_book.RestoreSetupPending();
    if (m_database) m_database->SetRegCommon(key::kSetupPending, "1");
}

// ---------------------------------------------------------------- a copy found in the folder

std::vector<tagConfigTask> CZELConfigModule::GetFoundFiles() {
    std::set<std::string> urls;
    {
        std::lock_guard lock(m_stateLock);
        urls.insert(m_foundUrls.begin(), m_foundUrls.end());
    }
    std::vector<tagConfigTask> files;
    for (const tagConfigTask& task : *Snapshot()->configTasks)
        if (urls.count(task.url)) files.push_back(task);
    return files;
}

std::size_t CZELConfigModule::BookFoundFiles(const std::vector<std::string>& urlsNotGood) {
    const std::size_t booked = m_book.BookFoundDamaged(urlsNotGood);
    SaveDirtyRows();
    {
        std::lock_guard lock(m_stateLock);
        m_foundUrls.clear();
    }
    if (m_database) m_database->SetRegCommon(key::kFoundUnverified, "0");
    if (booked == 0) return 0;
    PublishTaskListNow();
    CEventHub::Instance().PostToUI(MakeEvent<ev::kStatisticLoaded>(m_book.Statistic()));
    return booked;
}

// ---------------------------------------------------------------- moving the game

std::optional<PendingMove> CZELConfigModule::GetPendingMove() {
    std::lock_guard lock(m_stateLock);
    return m_pendingMove;
}

bool CZELConfigModule::BeginMove(const PendingMove& move) {
    if (!m_database || m_database->SetRegCommon(key::kMoveJournal, EncodePendingMove(move)) != 0)
        return false;
    LogFormat(KernelModuleLog(), text::kMoveBegun, move.from.c_str(), move.to.c_str());
    std::lock_guard lock(m_stateLock);
    m_pendingMove = move;
    return true;
}

bool CZELConfigModule::SwitchToMovedFolder(const std::string& folder) {
    if (!m_database) return false;
    const std::string normalized = WithTrailingSeparator(folder);
    if (m_database->SetRegCommon(key::kDownloadPath, normalized) != 0) return false;
    ChangeSnapshot(
        [&normalized](tagConfigSnapshot& next) { next.regCommon.download_path = normalized; });
    RebuildTaskList(RebuildReason::FolderMoved);
    PublishTaskListNow();
    PublishToAll(MakeEvent<ev::kRegCommonSettingUpdate>(GetRegCommon()));
    return true;
}

void CZELConfigModule::EndMove() {
    if (m_database) m_database->SetRegCommon(key::kMoveJournal, "");
    LogText(KernelModuleLog(), text::kMoveEnded);
    std::lock_guard lock(m_stateLock);
    m_pendingMove.reset();
}

// ---------------------------------------------------------------- folder, progress, durations

void CZELConfigModule::OnChangeDownloadPath(const PayloadPtr& payload) {
    const std::string* folder = EventValue<ev::kChangeDownloadPath>(payload);
    if (!folder) return LogCastFailure("OnChangeDownloadPath");
    if (folder->empty() || !m_database) return;
    const std::string normalized = WithTrailingSeparator(*folder);
    ChangeSnapshot(
        [&normalized](tagConfigSnapshot& next) { next.regCommon.download_path = normalized; });
    m_database->SetRegCommon(key::kDownloadPath, normalized);
    RebuildTaskList(RebuildReason::FolderChange);
    // The new folder's files, before the front ends show what it holds.
    PublishTaskListNow();
    PublishToAll(MakeEvent<ev::kRegCommonSettingUpdate>(GetRegCommon()));
}

void CZELConfigModule::OnDownloadUrlMissing(const PayloadPtr& payload) {
    const auto* missing = EventValue<ev::kDownloadUrlMissing>(payload);
    if (!missing) return LogCastFailure("OnDownloadUrlMissing");
    if (!SetTaskStatus(missing->url, missing->status))
        LogText(KernelModuleLog(), text::kSetTaskStatusFailed);
}

void CZELConfigModule::OnDownloadProgress(const PayloadPtr& payload) {
    const auto* info = EventValue<ev::kDownloadProgress>(payload);
    if (!info) return LogCastFailure("OnDownloadProgress");
    tagZELStatistic statistic;
    // The last report of a file races with its completion, which the download
    // module books on its own thread: a report that arrives after the booking
    // must not reopen the finished task.
    if (!m_book.ReportProgress(*info, statistic)) return;
    PublishTaskListSoon();
    CEventHub::Instance().PostToUI(MakeEvent<ev::kStatisticLoaded>(statistic));
}

void CZELConfigModule::OnDownloadDuration(const PayloadPtr& payload) {
    const auto* value = EventValue<ev::kDownloadDuration>(payload);
    if (!value) return LogCastFailure("OnDownloadDuration");
    m_book.AddDuration(value->task.url,
                       value->seconds > 0 ? static_cast<std::uint64_t>(value->seconds) : 0);
    QueueDirtyRowsSave(SaveUrgency::Batch);  // with its file's booking
}

// Bookings waiting for their save stay queued: only the flag goes.
void CZELConfigModule::OnClearDirtyFlag(const PayloadPtr&) { m_book.ClearChangedFlag(); }

// Leaving saves the rows that changed since the last save.
void CZELConfigModule::OnAppExitNotify(const PayloadPtr&) {
    if (m_book.HasUnsaved()) SaveDirtyRows();
}

// The signed-in account goes to the installer as "/uin <account>". A failed
// attempt leaves the account of an earlier login as it is: the component
// keeps that session.
void CZELConfigModule::OnLoginResponse(const PayloadPtr& payload) {
    const auto* result = EventValue<ev::kLoginResponse>(payload);
    if (!result) return LogCastFailure("OnLoginResponse");
    if (payload->code != 0) return;
    std::string account = platform::WideToUtf8(result->user.account);
    const char* blanks = " \t\r\n";
    account.erase(0, account.find_first_not_of(blanks));
    account.erase(account.find_last_not_of(blanks) + 1);
    SetAccount(account);
}

void CZELConfigModule::OnLogoutResponse(const PayloadPtr& payload) {
    if (payload->code == 0) SetAccount({});
}

// ---------------------------------------------------------------- new download urls

ILatestVersionSource* CZELConfigModule::LatestVersionSource() const {
    return CZELCRoot::FindModule<ILatestVersionSource>(kReportModuleName);
}

void CZELConfigModule::PublishConfigLoaded() {
    PublishToAll(MakeEvent<ev::kConfigLoaded>(tagConfigLoaded{GetConfigCommon(), GetRegCommon()}));
    PublishToOthers(MakeEvent<ev::kBulletinRequest>());
}

void CZELConfigModule::OnLatestVersionInfo(const PayloadPtr&) {
    const ILatestVersionSource* source = LatestVersionSource();
    const tagLatestVersionResult result =
        source ? source->GetLatestVersionResult() : tagLatestVersionResult{};
    if (LatestVersionHoldsData(result) && TaskUrlsDiffer(SplitList(result.url), GetConfigTasks())) {
        const auto percent =
            static_cast<platform::DWORD>(DownloadedPercent(GetRegTasks(), GetConfigTasks()));
        std::vector<tagConfigTask> fresh;
        if (BuildTasksFromLatestVersion(result, fresh) == RefreshListResult::Ok)
            m_updateFetchAtMost = ferrovane::UpdateFetchAtMost(fresh, GetConfigTasks());
        CEventHub::Instance().PostToUI(MakeEvent<ev::kLatestVersionInfo>(percent));
        return;
    }
    PublishConfigLoaded();
}

void CZELConfigModule::OnLatestVersionChoice(const PayloadPtr& payload) {
    const platform::DWORD* choice = EventValue<ev::kLatestVersionChoice>(payload);
    if (!choice) LogCastFailure("OnLatestVersionChoice");
    if (choice && *choice != 0) RefreshDownloadUrls();
    PublishConfigLoaded();
}

bool CZELConfigModule::RefreshDownloadUrls() {
    const ILatestVersionSource* source = LatestVersionSource();
    if (!source || !m_database) return false;
    std::vector<tagConfigTask> fresh;
    switch (BuildTasksFromLatestVersion(source->GetLatestVersionResult(), fresh)) {
        case RefreshListResult::Unauthenticated:
            LogText(KernelModuleLog(), text::kRefreshUnauthenticated);
            return false;
        case RefreshListResult::Mismatch:
            LogText(KernelModuleLog(), text::kRefreshMismatch);
            return false;
        case RefreshListResult::Empty:
            LogText(KernelModuleLog(), text::kNoTasksToRefresh);
            return false;
        case RefreshListResult::Ok:
            break;
    }
    AddLoadWarnings(RefuseUnusableTasks(fresh));
    if (fresh.empty()) {
        LogText(KernelModuleLog(), text::kNoTasksToRefresh);
        return false;
    }
    KeepUpdateSource();
    auto tasks = std::make_shared<const std::vector<tagConfigTask>>(fresh);
    ChangeSnapshot([&tasks](tagConfigSnapshot& next) { next.configTasks = std::move(tasks); });
    m_database->SaveConfigTasks(fresh);
    FollowFirstTaskVersion();
    ChangeSnapshot([](tagConfigSnapshot& next) { next.regCommon.session_id.clear(); });
    SettleSession();
    PublishToAll(MakeEvent<ev::kRegCommonSettingUpdate>(GetRegCommon()));
    const std::vector<ReuseResult> reused = ReuseOldFiles();
    RebuildTaskList(RebuildReason::UrlRefresh);
    BookReuse(reused, false);
    if (m_updateUnderWay) {
        std::uint64_t had = 0;
        for (const tagRegTask& task : m_book.Tasks())
            if (task.task_status == TaskStatus::Complete) had += task.file_size;
        m_updateBase = had;
        SaveUpdateBaseSoon();
    }
    PublishToOthers(MakeEvent<ev::kConfigRefreshAllTasks>());
    return true;
}

void CZELConfigModule::SaveUpdateBaseSoon() {
    PostWork(THREADEVENT{nullptr, [this](const PayloadPtr&) {
                             if (m_database && m_updateUnderWay)
                                 m_database->SetRegCommon(key::kUpdateBase,
                                                          std::to_string(m_updateBase.load()));
                         }});
}

// The old files stay until the new version is complete: reg.db knows them
// before the new list replaces the old one, so a run that ends in between
// still removes them at the end. An update taken over an unfinished one
// keeps the first one's files too.
void CZELConfigModule::KeepUpdateSource() {
    std::vector<OldFile> sources = OldFilesOf(GetConfigTasks());
    std::set<std::string> names;
    for (const OldFile& file : sources) names.insert(FileSystemKey(file.save_name));
    for (OldFile& file : m_updateFrom) {
        if (sources.size() >= kMaxOldFiles) break;
        if (names.insert(FileSystemKey(file.save_name)).second) sources.push_back(std::move(file));
    }
    m_updateFrom = std::move(sources);
    m_updateUnderWay = !m_updateFrom.empty();
    KeepPatchSources();
    if (m_database->SetRegCommon(key::kUpdateFrom, EncodeOldFiles(m_updateFrom)) != 0)
        LogText(KernelModuleLog(), text::kUpdateListUnsaved);
}

// The old version's names the current list does not hold: where a patch
// looks for bytes besides a file's own name.
void CZELConfigModule::KeepPatchSources() {
    std::set<std::string> current;
    for (const tagConfigTask& task : GetConfigTasks())
        current.insert(FileSystemKey(task.save_name));
    std::vector<std::string> sources;
    for (const OldFile& file : m_updateFrom)
        if (!current.count(FileSystemKey(file.save_name))) sources.push_back(file.save_name);
    std::lock_guard lock(m_stateLock);
    m_patchSources = std::move(sources);
}

std::vector<ReuseResult> CZELConfigModule::ReuseOldFiles() {
    if (m_updateFrom.empty()) return {};
    return ReuseVerifiedFiles(GetConfigTasks(), m_updateFrom, GetDownloadPath());
}

// Only a checked digest books a file complete: a file put in place, or one the
// old list does not vouch for at its name, was hashed against the new list.
// An old file of the right size with other bytes waits for its download,
// which replaces it once its successor is verified.
void CZELConfigModule::BookReuse(const std::vector<ReuseResult>& results, bool atStart) {
    if (!m_updateUnderWay.load()) return;
    std::vector<std::string> stale;
    std::set<std::string> settled;
    std::size_t kept = 0, placed = 0;
    std::uint64_t placedBytes = 0, hashedBytes = 0;
    for (const ReuseResult& result : results) {
        hashedBytes += result.hashed;
        switch (result.verdict) {
            case ReuseVerdict::Untouched:
                continue;
            case ReuseVerdict::Kept:
                ++kept;
                continue;
            case ReuseVerdict::Verified:
                if (result.placed > 0) ++placed;
                placedBytes += result.placed;
                m_book.Book(result.url, TaskStatus::Complete);
                break;
            case ReuseVerdict::Stale:
                stale.push_back(result.url);
                break;
        }
        settled.insert(result.url);
    }
    m_book.BookFoundDamaged(stale);
    if (atStart && !settled.empty()) {
        std::lock_guard lock(m_stateLock);
        std::erase_if(m_foundUrls,
                      [&settled](const std::string& url) { return settled.count(url); });
    }
    SaveDirtyRows();
    LogFormat(KernelModuleLog(), text::kUpdateSummary, kept, placed,
              static_cast<unsigned long long>(placedBytes), stale.size(),
              static_cast<unsigned long long>(hashedBytes));
    if (m_book.AllComplete()) FinishUpdate();
}

void CZELConfigModule::FinishUpdate() {
    if (m_updateFrom.empty() || !m_book.AllComplete()) return;
    const std::size_t removed = RetireOldFiles(m_updateFrom, GetConfigTasks(), GetDownloadPath());
    LogFormat(KernelModuleLog(), text::kUpdateOldFilesRemoved, removed);
    m_updateFrom.clear();
    m_updateUnderWay = false;
    m_updateBase = 0;
    KeepPatchSources();
    if (m_database) {
        m_database->SetRegCommon(key::kUpdateFrom, "");
        m_database->SetRegCommon(key::kUpdateBase, "");
    }
}

// ---------------------------------------------------------------- exit, settings

void CZELConfigModule::OnExitDialogChoice(const PayloadPtr& payload) {
    const CAutoStartEntry entry(GetConfigCommon().regedit_path);
    const bool allComplete = m_book.AllCompleteNoted();
    bool done = false;
    if (payload->value1 != 0) {
        platform::OutputDebugString(text::kSetAutoBoot);
        done = allComplete ? entry.Remove() : entry.Set(CAutoStartEntry::CurrentProgramPath());
    } else {
        platform::OutputDebugString(text::kUnsetAutoBoot);
        done = entry.Remove();
    }
    if (!done) LogFormat(KernelModuleLog(), text::kAutoStartFailed, entry.FilePath().c_str());
}

void CZELConfigModule::OnExitDialogResult(const PayloadPtr& payload) {
    char line[96];
    std::snprintf(line, sizeof(line), text::kSetExitSpeeds, payload->value1, payload->value2);
    platform::OutputDebugString(line);
    ChangeSnapshot([&payload](tagConfigSnapshot& next) {
        next.setting.download_limit = payload->value1 != 0;
        next.setting.download_speed = payload->value1;
        next.setting.upload_limit = payload->value2 != 0;
        next.setting.upload_speed = payload->value2;
    });
}

void CZELConfigModule::OnSettingRequest(const PayloadPtr& payload) {
    tagRegSetting* setting = EventValue<ev::kSettingRequest>(payload);
    if (!setting) return LogCastFailure("OnSettingRequest");
    *setting = GetRegSetting();
    CEventHub::Instance().PostToUI(payload);
}

void CZELConfigModule::OnSettingSaved(const PayloadPtr& payload) {
    const tagRegSetting* setting = EventValue<ev::kSettingSaved>(payload);
    if (!setting) return LogCastFailure("OnSettingSaved");
    ChangeSnapshot([setting](tagConfigSnapshot& next) { next.setting = *setting; });
    if (!m_database) return;
    for (const auto& [name, value] : RegSettingEntries(*setting))
        m_database->SetRegSetting(name, value);
}

// ---------------------------------------------------------------- installer, folder

// The digest is taken on the worker, ahead of any LaunchSetup the completion
// leads to (work goes before events).
void CZELConfigModule::QueueInstallerDigest(const std::string& url) {
    const auto snapshot = Snapshot();
    const tagConfigTask* installer = InstallerTaskOf(*snapshot->configTasks);
    if (!installer || installer->url != url || !TakesDigestAtCompletion(*installer)) return;
    PostWork(THREADEVENT{nullptr, [this, url](const PayloadPtr&) { KeepInstallerDigest(url); }});
}

void CZELConfigModule::KeepInstallerDigest(const std::string& url) {
    const std::string path = GetDownloadPath() + m_book.FileNameOf(url);
    const auto md5 = Md5OfRegularFile(path);
    if (!md5) return LogFormat(KernelModuleLog(), text::kInstallerDigestUnreadable, path.c_str());
    const KeptInstallerDigest kept{url, *md5};
    ChangeSnapshot([&kept](tagConfigSnapshot& next) { next.installerDigest = kept; });
    if (m_database) m_database->SetRegCommon(key::kInstallerDigest, KeptDigestText(kept));
    LogFormat(KernelModuleLog(), text::kInstallerDigestKept, md5->c_str(), url.c_str());
}

void CZELConfigModule::OnLaunchSetup(const PayloadPtr&) {
    std::string name;
    int error = 0;
    const InstallerStartResult result = StartInstaller(name, error);
    auto told = MakeEvent<ev::kSetupLaunchResult>();
    told->code = static_cast<std::int32_t>(result);
    told->value1 = error;
    told->text = name;
    CEventHub::Instance().PostToUI(told);
}

InstallerStartResult CZELConfigModule::StartInstaller(std::string& name, int& error) {
    const auto snapshot = Snapshot();
    const tagConfigTask* installer = InstallerTaskOf(*snapshot->configTasks);
    if (!installer || installer->url.empty()) {
        LogText(KernelModuleLog(), text::kNoInstallUrl);
        return InstallerStartResult::NoInstaller;
    }
    name = m_book.FileNameOf(installer->url);
    if (name.empty()) {
        LogText(KernelModuleLog(), text::kNoInstallPath);
        return InstallerStartResult::NoInstaller;
    }
    const tagRegCommon& common = snapshot->regCommon;
    const std::string path = common.download_path + name;
    // Only bytes an authenticated digest vouches for start, from the very
    // descriptor they were hashed from.
    const ExpectedDigest expected = ExpectedInstallerDigest(*installer, snapshot->installerDigest);
    CFileDescriptor file;
    InstallerStartResult verdict = expected.refusal;
    if (verdict == InstallerStartResult::Started)
        verdict = OpenVerifiedInstaller(path, expected.md5, file);
    if (verdict != InstallerStartResult::Started) {
        LogFormat(KernelModuleLog(), text::kInstallerRefused, static_cast<int>(verdict),
                  path.c_str());
        // Fetched over HTTPS once, but what lies there now is not known to
        // be that: the next download fetches it again and keeps its digest.
        if (verdict == InstallerStartResult::DigestNotKept) BookDamaged({installer->url});
        return verdict;
    }
    std::vector<std::string> arguments = {"/source", kInstallerSource};
    if (!common.session_id.empty()) arguments.insert(arguments.end(), {"/guid", common.session_id});
    const std::string& account = snapshot->account;
    if (!account.empty()) arguments.insert(arguments.end(), {"/uin", account});
    // The start is booked before it happens: a run killed between the two
    // leaves an installer the player starts with "安装" (or `setup`), never
    // one started twice on the same game.
    const bool wasOwed = ClearSetupPending();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    error = LaunchProgramFromDescriptor(file.Get(), path, arguments, folder);
    if (error != 0) {
        LogFormat(KernelModuleLog(), text::kLaunchFailed, error, path.c_str());
        if (wasOwed) RestoreSetupPending();  // a later run tries again
        return InstallerStartResult::LaunchFailed;
    }
    return InstallerStartResult::Started;
}

void CZELConfigModule::OnOpenDownloadFolder(const PayloadPtr&) {
    const std::string folder = GetDownloadPath();
    if (const int error = LaunchCommand(kFolderOpener, {folder}); error != 0) {
        LogFormat(KernelModuleLog(), text::kOpenFolderFailed, error, folder.c_str());
    }
}

}  // namespace ferrovane
