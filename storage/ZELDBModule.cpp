#include "storage/ZELDBModule.h"

#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "platform/DataDirectory.h"
#include "platform/PrivateFiles.h"
#include "storage/ConfigKeys.h"
#include "storage/DatabaseSchema.h"
#include "storage/NumberText.h"
#include "storage/PrivateState.h"
#include "storage/ShippedConfiguration.h"
#include "storage/SqlText.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

// Numbers of the task tables are read as strtol/strtoul read them (NumberText.h).
std::int32_t ReadInt32(const CQueryTable& table, int row, int column, std::int32_t fallback) {
    const std::string text = table.Text(row, column);
    std::int32_t value = fallback;
    LogStoredNumber(ReadStoredInt32(text, value), table.Text(0, column), text);
    return value;
}

template <typename Number>
Number ReadUnsigned(const CQueryTable& table, int row, int column, int base) {
    const std::string text = table.Text(row, column);
    Number value{};
    if constexpr (sizeof(Number) == sizeof(std::uint32_t)) {
        LogStoredNumber(ReadStoredUInt32(text, base, value), table.Text(0, column), text);
    } else {
        LogStoredNumber(ReadStoredUInt64(text, base, value), table.Text(0, column), text);
    }
    return value;
}

SqlRow ConfigTaskRow(const tagConfigTask& task) {
    return {task.url, task.save_name,  static_cast<std::int64_t>(task.file_size),
            task.md5, task.version_id, std::int64_t{task.file_type}};
}

SqlRow RegTaskRow(const tagRegTask& task) {
    // download_time is stored as SQLite's signed 64-bit integer.
    return {std::int64_t{static_cast<int>(task.task_status)},
            task.url,
            task.file_name,
            static_cast<std::int64_t>(task.file_size),
            task.md5,
            static_cast<std::int64_t>(task.download_size),
            static_cast<std::int64_t>(task.download_time)};
}

std::string KeyValueReplace(const char* statement, const std::string& name,
                            const std::string& value) {
    return std::string(statement) + SqlQuote(name) + "," + SqlQuote(value) + ")";
}

}  // namespace

CZELDBModule::~CZELDBModule() { StopThread(); }

void CZELDBModule::Start() {
    StartThread();
    const std::filesystem::path folder = CDBHelper::DatabaseFolder();
    std::error_code ec;
    platform::CreatePrivateFolders(folder, ec);  // 0700 when made here; a shipped one stays
    // Two programs on one folder would download into the same files: the
    // later one opens nothing (so it changes nothing) and is told to exit.
    m_folderOwnedElsewhere =
        m_folderLock.Lock(folder) == CProgramFolderLock::Result::OwnedElsewhere;
    if (m_folderOwnedElsewhere) {
        LogFormat(KernelModuleLog(), text::kFolderOwnedElsewhere, folder.c_str());
    } else {
        const int madePrivate =
            MakeEarlierRunsPrivate(platform::GetDataDirectory(), platform::UsesUserDataDirectory());
        if (madePrivate > 0)
            LogFormat(KernelModuleLog(), text::kMadeEarlierRunsPrivate, madePrivate);
        CopyShippedConfiguration();
        OpenDatabases();
    }
    auto ready = MakeEvent<ev::kDatabaseReady>();
    PublishToAll(ready);
}

void CZELDBModule::OpenDatabases() {
    OpenConfigDatabase();
    OpenRegDatabase();
}

bool CZELDBModule::OpenConfigDatabase() {
    m_config = std::make_unique<CConfigDBHelper>();
    return m_config->SetDBFile(schema::kConfigDbName) && m_config->Initialize() == 0;
}

bool CZELDBModule::OpenRegDatabase() {
    m_reg = std::make_unique<CRegDBHelper>();
    return m_reg->SetDBFile(schema::kRegDbName) && m_reg->Initialize() == 0;
}

bool CZELDBModule::ConfigurationReadable() const { return m_config && m_config->IsOpen(); }

void CZELDBModule::ReadConfigCommonReadOnly(TextMap& values) {
    ReadKeyValuesReadOnly(CDBHelper::DatabaseFolder() / schema::kConfigDbName,
                          schema::kSelectCommon, values);
}

void CZELDBModule::LoadConfigTasks(std::vector<tagConfigTask>& tasks) {
    if (!m_config) return;
    CQueryTable table;
    if (m_config->Query(schema::kSelectTasks, table) != 0) return;
    for (int row = 1; row <= table.Rows(); ++row) {
        tagConfigTask task;
        task.url = table.Text(row, 1);
        task.save_name = table.Text(row, 2);
        task.file_size = ReadUnsigned<std::uint64_t>(table, row, 3, 0);
        task.md5 = table.Text(row, 4);
        task.version_id = table.Text(row, 5);
        task.file_type = ReadInt32(table, row, 6, 0);
        tasks.push_back(std::move(task));
    }
}

void CZELDBModule::LoadRegTasks(std::vector<tagRegTask>& tasks) {
    if (!m_reg) return;
    CQueryTable table;
    if (m_reg->Query(schema::kSelectTasks, table) != 0) return;
    for (int row = 1; row <= table.Rows(); ++row) {
        tagRegTask task;
        // A missing status stays unset; the state is read from the disk anyway.
        if (!table.Text(row, 1).empty())
            task.task_status = static_cast<TaskStatus>(
                ReadInt32(table, row, 1, static_cast<int>(TaskStatus::Unset)));
        task.url = table.Text(row, 2);
        task.file_name = table.Text(row, 3);
        task.file_size = ReadUnsigned<std::uint64_t>(table, row, 4, 0);
        task.md5 = table.Text(row, 5);
        task.download_size = ReadUnsigned<std::uint64_t>(table, row, 6, 10);
        task.download_time = ReadUnsigned<std::uint64_t>(table, row, 7, 10);
        tasks.push_back(std::move(task));
    }
}

void CZELDBModule::LoadKeyValues(CDBHelper* helper, const char* sql, TextMap& values) {
    if (!helper) return;
    CQueryTable table;
    if (helper->Query(sql, table) != 0) return;
    for (int row = 1; row <= table.Rows(); ++row) values[table.Text(row, 0)] = table.Text(row, 1);
}

void CZELDBModule::LoadConfigCommon(TextMap& values) {
    LoadKeyValues(m_config.get(), schema::kSelectCommon, values);
}
void CZELDBModule::LoadRegCommon(TextMap& values) {
    LoadKeyValues(m_reg.get(), schema::kSelectCommon, values);
}
void CZELDBModule::LoadRegSetting(TextMap& values) {
    LoadKeyValues(m_reg.get(), schema::kSelectSetting, values);
}

int CZELDBModule::SaveRows(CDBHelper* helper, const char* operation, const char* insert,
                           const std::vector<SqlRow>& rows) {
    if (!helper) return 1;
    if (const int code = helper->BeginTransaction(); code != 0) {
        // Without a transaction the delete and inserts would land one by one.
        LogFormat(KernelModuleLog(), text::kSaveRolledBack, operation, code);
        return code;
    }
    int code = helper->Execute(schema::kDeleteTasks);
    if (code == 0) {
        code = helper->ExecuteRows(insert, rows);  // a bad row is logged and never stops the others
        if (code == 0) code = helper->CommitTransaction();
    }
    if (code != 0) {
        helper->RollbackTransaction();
        LogFormat(KernelModuleLog(), text::kSaveRolledBack, operation, code);
    }
    return code;
}

int CZELDBModule::SaveConfigTasks(const std::vector<tagConfigTask>& tasks) {
    std::vector<SqlRow> rows;
    rows.reserve(tasks.size());
    for (const auto& task : tasks) rows.push_back(ConfigTaskRow(task));
    return SaveRows(m_config.get(), "SaveConfigTasks", schema::kInsertConfigTask, rows);
}

int CZELDBModule::SaveRegTasks(const std::vector<tagRegTask>& tasks) {
    std::vector<SqlRow> rows;
    rows.reserve(tasks.size());
    for (const auto& task : tasks) rows.push_back(RegTaskRow(task));
    return SaveRows(m_reg.get(), "SaveRegTasks", schema::kInsertRegTask, rows);
}

int CZELDBModule::SaveRegTaskRows(const std::vector<tagRegTask>& tasks,
                                  std::optional<bool> setupPending,
                                  std::optional<bool> repairDataOnly) {
    if (!m_reg) return 1;
    if (const int code = m_reg->BeginTransaction(); code != 0) {
        LogFormat(KernelModuleLog(), text::kSaveRolledBack, "SaveRegTaskRows", code);
        return code;
    }
    std::vector<SqlRow> rows;
    rows.reserve(tasks.size());
    for (const auto& task : tasks) {
        SqlRow row = RegTaskRow(task);
        row.push_back(task.url);
        rows.push_back(std::move(row));
    }
    int code = m_reg->ExecuteRows(schema::kUpdateRegTask, rows);
    if (code == 0) code = m_reg->ExecuteRows(schema::kInsertMissingRegTask, rows);
    std::vector<SqlRow> flags;
    const auto flag = [&flags](const char* name, bool value) {
        flags.push_back({std::string(name), std::string(value ? "1" : "0")});
    };
    if (setupPending) flag(key::kSetupPending, *setupPending);
    if (repairDataOnly) flag(key::kRepairDataOnly, *repairDataOnly);
    if (code == 0 && !flags.empty()) code = m_reg->ExecuteRows(schema::kReplaceCommonBound, flags);
    if (code == 0) code = m_reg->CommitTransaction();
    if (code != 0) {
        m_reg->RollbackTransaction();
        LogFormat(KernelModuleLog(), text::kSaveRolledBack, "SaveRegTaskRows", code);
    }
    return code;
}

void CZELDBModule::SetConfigCommon(const std::string& name, const std::string& value) {
    if (m_config) m_config->Execute(KeyValueReplace(schema::kReplaceCommon, name, value));
}

int CZELDBModule::SetRegCommon(const std::string& name, const std::string& value) {
    return m_reg ? m_reg->Execute(KeyValueReplace(schema::kReplaceCommon, name, value))
                 : 1;  // SQLITE_ERROR: no database
}

void CZELDBModule::SetRegSetting(const std::string& name, const std::string& value) {
    if (m_reg) m_reg->Execute(KeyValueReplace(schema::kReplaceSetting, name, value));
}

}  // namespace ferrovane
