#include "storage/ZELDBModule.h"

#include "core/EventIds.h"
#include "core/LogModule.h"
#include "storage/DatabaseSchema.h"
#include "storage/NumberText.h"
#include "storage/SqlText.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

template <typename Number>
Number ReadNumber(const CQueryTable& table, int row, int column,
                  bool (*parse)(std::string_view, Number&)) {
    Number value{};
    const std::string text = table.Text(row, column);
    if (!text.empty() && !parse(text, value)) {
        LogFormat(KernelModuleLog(), text::kBadNumber, table.Text(0, column).c_str(), text.c_str());
        value = Number{};
    }
    return value;
}

std::string ConfigTaskInsert(const tagConfigTask& task) {
    return std::string(schema::kInsertConfigTask) + SqlQuote(task.url) + "," +
           SqlQuote(task.save_name) + "," + std::to_string(task.file_size) + "," +
           SqlQuote(task.md5) + "," + SqlQuote(task.version_id) + "," +
           std::to_string(task.file_type) + ")";
}

std::string RegTaskInsert(const tagRegTask& task) {
    return std::string(schema::kInsertRegTask) + std::to_string(task.task_status) + "," +
           SqlQuote(task.url) + "," + SqlQuote(task.file_name) + "," +
           std::to_string(task.file_size) + "," + SqlQuote(task.md5) + "," +
           std::to_string(task.download_size) + "," + std::to_string(task.download_time) + ")";
}

std::string KeyValueReplace(const char* statement, const std::string& name,
                            const std::string& value) {
    return std::string(statement) + SqlQuote(name) + "," + SqlQuote(value) + ")";
}

}  // namespace

CZELDBModule::~CZELDBModule() { StopThread(); }

void CZELDBModule::Start() {
    StartThread();
    OpenDatabases();
    auto ready = MakeEvent(ev::kDatabaseReady);
    PublishToOthers(ready);
    CEventHub::Instance().PostToUI(ready);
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

void CZELDBModule::LoadConfigTasks(std::vector<tagConfigTask>& tasks) {
    if (!m_config) return;
    CQueryTable table;
    if (m_config->Query(schema::kSelectTasks, table) != 0) return;
    for (int row = 1; row <= table.Rows(); ++row) {
        tagConfigTask task;
        task.url = table.Text(row, 1);
        task.save_name = table.Text(row, 2);
        task.file_size = ReadNumber<std::uint32_t>(table, row, 3, ParseUInt32);
        task.md5 = table.Text(row, 4);
        task.version_id = table.Text(row, 5);
        task.file_type = ReadNumber<std::int32_t>(table, row, 6, ParseInt32);
        tasks.push_back(std::move(task));
    }
}

void CZELDBModule::LoadRegTasks(std::vector<tagRegTask>& tasks) {
    if (!m_reg) return;
    CQueryTable table;
    if (m_reg->Query(schema::kSelectTasks, table) != 0) return;
    for (int row = 1; row <= table.Rows(); ++row) {
        tagRegTask task;
        std::int32_t status = kTaskUnset;
        if (!table.Text(row, 1).empty())
            status = ReadNumber<std::int32_t>(table, row, 1, ParseInt32);
        task.task_status = status;
        task.url = table.Text(row, 2);
        task.file_name = table.Text(row, 3);
        task.file_size = ReadNumber<std::uint32_t>(table, row, 4, ParseUInt32);
        task.md5 = table.Text(row, 5);
        task.download_size = ReadNumber<std::uint32_t>(table, row, 6, ParseUInt32);
        task.download_time = ReadNumber<std::uint64_t>(table, row, 7, ParseUInt64);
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

int CZELDBModule::SaveRows(CDBHelper* helper, const char* operation,
                           const std::vector<std::string>& inserts) {
    if (!helper) return 1;
    if (const int code = helper->BeginTransaction(); code != 0) {
        // Without a transaction the delete and inserts would land one by one.
        LogFormat(KernelModuleLog(), text::kSaveRolledBack, operation, code);
        return code;
    }
    int code = helper->Execute(schema::kDeleteTasks);
    if (code == 0) {
        for (const std::string& insert : inserts)
            helper->Execute(insert);  // a bad row never stops the others
        code = helper->CommitTransaction();
    }
    if (code != 0) {
        helper->RollbackTransaction();
        LogFormat(KernelModuleLog(), text::kSaveRolledBack, operation, code);
    }
    return code;
}

int CZELDBModule::SaveConfigTasks(const std::vector<tagConfigTask>& tasks) {
    std::vector<std::string> inserts;
    inserts.reserve(tasks.size());
    for (const auto& task : tasks) inserts.push_back(ConfigTaskInsert(task));
    return SaveRows(m_config.get(), "SaveConfigTasks", inserts);
}

int CZELDBModule::SaveRegTasks(const std::vector<tagRegTask>& tasks) {
    std::vector<std::string> inserts;
    inserts.reserve(tasks.size());
    for (const auto& task : tasks) inserts.push_back(RegTaskInsert(task));
    return SaveRows(m_reg.get(), "SaveRegTasks", inserts);
}

void CZELDBModule::SetConfigCommon(const std::string& name, const std::string& value) {
    if (m_config) m_config->Execute(KeyValueReplace(schema::kReplaceCommon, name, value));
}

void CZELDBModule::SetRegCommon(const std::string& name, const std::string& value) {
    if (m_reg) m_reg->Execute(KeyValueReplace(schema::kReplaceCommon, name, value));
}

void CZELDBModule::SetRegSetting(const std::string& name, const std::string& value) {
    if (m_reg) m_reg->Execute(KeyValueReplace(schema::kReplaceSetting, name, value));
}

}  // namespace ferrovane
