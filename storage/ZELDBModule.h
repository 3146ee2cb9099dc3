// The database module: owns conf.db and reg.db, opens both at start and
// offers the load and save operations the configuration module calls on its
// worker thread. It answers no events.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ModuleBase.h"
#include "model/ConfigTask.h"
#include "model/RegTask.h"
#include "storage/ConfigDBHelper.h"
#include "storage/RegDBHelper.h"
#include "system/ProgramFolderLock.h"

namespace ferrovane {

class CZELDBModule : public CModuleBase<CZELDBModule> {
public:
    using TextMap = std::map<std::string, std::string>;

    CZELDBModule() = default;
    ~CZELDBModule() override;

    // Worker, the program folder's lock, both files (none when another
    // program holds the folder), then DatabaseReady to the other modules and
    // the UI.
    void Start() override;
    // Another program holds this program folder: nothing was opened.
    bool ProgramFolderOwnedElsewhere() const { return m_folderOwnedElsewhere; }
    // conf.db is open (not missing-and-uncreatable, damaged or locked).
    bool ConfigurationReadable() const;
    // conf.db's common table read without opening it for writing.
    static void ReadConfigCommonReadOnly(TextMap& values);
    // (Re)creates both helpers and opens conf.db, then reg.db.
    void OpenDatabases();
    // One file only (the packaging tool writes conf.db and never touches reg.db).
    bool OpenConfigDatabase();
    bool OpenRegDatabase();

    void LoadConfigTasks(std::vector<tagConfigTask>& tasks);
    void LoadConfigCommon(TextMap& values);
    void LoadRegCommon(TextMap& values);
    void LoadRegSetting(TextMap& values);
    void LoadRegTasks(std::vector<tagRegTask>& tasks);

    // Replace the whole task table in one immediate transaction: a row that
    // cannot be inserted is logged and skipped; when the transaction itself
    // fails, the table keeps its previous content. 0 or the failing code.
    int SaveConfigTasks(const std::vector<tagConfigTask>& tasks);
    int SaveRegTasks(const std::vector<tagRegTask>& tasks);
    // Updates only these tasks' rows (found by url; a missing row is added)
    // and, when given, the "setup_pending" and "repair_data_only" keys, all
    // in one immediate transaction: the booking of the last file and the
    // flags land together or not at all. 0 or the failing code.
    int SaveRegTaskRows(const std::vector<tagRegTask>& tasks, std::optional<bool> setupPending,
                        std::optional<bool> repairDataOnly = std::nullopt);

    void SetConfigCommon(const std::string& name, const std::string& value);
    // 0 once the value is stored, else the failing code.
    int SetRegCommon(const std::string& name, const std::string& value);
    void SetRegSetting(const std::string& name, const std::string& value);

    CConfigDBHelper* ConfigDB() const { return m_config.get(); }
    CRegDBHelper* RegDB() const { return m_reg.get(); }

private:
    static void LoadKeyValues(CDBHelper* helper, const char* sql, TextMap& values);
    static int SaveRows(CDBHelper* helper, const char* operation, const char* insert,
                        const std::vector<SqlRow>& rows);

    std::unique_ptr<CConfigDBHelper> m_config;
    std::unique_ptr<CRegDBHelper> m_reg;
    CProgramFolderLock m_folderLock;
    bool m_folderOwnedElsewhere = false;
};

}  // namespace ferrovane
