// One encrypted SQLite file in the "Database" folder beside the program.
//
// Creates the folder and the file when missing, opens the file under the
// database key (encrypting a plain file in place first), and offers locked
// statement, query and transaction wrappers to its subclasses' users. Every
// failure is kept as the last error and the wrappers log it to "KernelModule".
// Results are 0 or the SQLite (extended) result code; 1 for the helper's own
// refusals (no connection, no path).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/CriticalSection.h"
#include "storage/QueryTable.h"

struct sqlite3;

namespace ferrovane {

// One value bound to a '?' of a statement: a number or a text (kept byte for byte).
using SqlValue = std::variant<std::int64_t, std::string>;
using SqlRow = std::vector<SqlValue>;

class CDBHelper {
public:
    CDBHelper() = default;
    virtual ~CDBHelper();
    CDBHelper(const CDBHelper&) = delete;
    CDBHelper& operator=(const CDBHelper&) = delete;

    // Database folder + name; creates the folder and an empty file when missing.
    bool SetDBFile(const std::string& fileName);
    // Opens the file through the subclass (0 at once when already open).
    int Initialize();

    int Execute(const std::string& sql);
    int Query(const std::string& sql, CQueryTable& table);
    // Runs `sql` (with '?' placeholders) once per row: a row that fails is
    // logged with its values and skipped, the others go on. 0, or the code of
    // a statement that cannot be prepared at all.
    int ExecuteRows(const std::string& sql, const std::vector<SqlRow>& rows);
    int BeginTransaction();
    int CommitTransaction();
    // Drops what the open transaction wrote (a save that went wrong).
    int RollbackTransaction();

    std::wstring LastError() const;
    const std::filesystem::path& FilePath() const { return m_filePath; }
    bool IsOpen() const;

    // The folder both database files live in.
    static std::filesystem::path DatabaseFolder();

protected:
    virtual int InitializeDB() = 0;

    int Open();
    int Close();
    bool CreateDB(const std::filesystem::path& path);
    bool DeleteDB(const std::filesystem::path& path);

    // Close, open, check the version row; rebuild with `tables` when it is
    // not current. `className` names the subclass in log lines.
    int InitializeVersioned(const char* className, std::span<const char* const> tables);

    // The primitives behind the public wrappers; they do not log.
    int ExecuteStatement(const std::string& sql);
    int QueryStatement(const std::string& sql, CQueryTable& table);
    int ExecuteRowsStatement(const std::string& sql, const std::vector<SqlRow>& rows);
    int BeginStatement();
    int CommitStatement();
    int RollbackStatement();

    void SetLastError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogLastError() const;

private:
    int OpenLocked();
    int EncryptPass(const std::string& path, const std::string& key);
    int ConfigureConnection();
    int SetSqliteError(const char* format, int code);
    bool IsCurrentVersion();
    int Rebuild(const char* className, std::span<const char* const> tables);
    int LoggedResult(int result) const;

    std::filesystem::path m_filePath;
    sqlite3* m_handle = nullptr;
    mutable platform::CriticalSection m_lock;  // one per file; re-entrant for its owner
    std::wstring m_lastError;
    std::filesystem::path m_openPath;
};

}  // namespace ferrovane
