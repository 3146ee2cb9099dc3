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
#include <map>
#include <optional>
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

    // Set when opening found the file damaged, foreign or of another version.
    struct Damage {
        std::filesystem::path keptAs;  // where the file was moved; empty when it could not be
        std::string reason;            // why it could not be moved (the log's words)
        int error = 0;                 // its errno, for the player's words; 0 when not one
    };
    std::optional<Damage> FoundDamaged() const;

    // What a damaged file becomes once it is kept aside.
    enum class WhenDamaged { Rebuild, StayClosed };

protected:
    virtual int InitializeDB() = 0;

    int Open();
    int Close();
    bool CreateDB(const std::filesystem::path& path);
    bool DeleteDB(const std::filesystem::path& path);

    // Close, open, check the version row. A new (empty) file gets `tables`.
    // A damaged, foreign or other-version file is renamed aside as
    // "<name>.damaged-YYYYMMDD-HHMMSS" (its journals with it) and then
    // rebuilt or left closed; a file that cannot be read for the moment
    // (locked, I/O error) is left untouched and the helper stays closed.
    // `className` names the subclass in log lines.
    int InitializeVersioned(const char* className, std::span<const char* const> tables,
                            WhenDamaged whenDamaged);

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
    enum class FileState { Current, New, Damaged, Unavailable };
    FileState CheckVersion(int& code);
    int Rebuild(const char* className, std::span<const char* const> tables);
    int KeepDamagedAside(const char* className);
    int LoggedResult(int result) const;

    std::filesystem::path m_filePath;
    sqlite3* m_handle = nullptr;
    mutable platform::CriticalSection m_lock;  // one per file; re-entrant for its owner
    std::wstring m_lastError;
    std::filesystem::path m_openPath;
    std::optional<Damage> m_damage;
};

// Moves `file` and its "-journal", "-wal" and "-shm" beside it to
// "<name>.damaged-YYYYMMDD-HHMMSS" (local time; "-2", "-3" … added when taken).
// The new path of the file, or nothing with `reason` set (and `error`, when
// given, the errno of the failure: 0 when every name was taken).
std::optional<std::filesystem::path> MoveAsideAsDamaged(const std::filesystem::path& file,
                                                        std::string& reason, int* error = nullptr);

// Key/value rows of an encrypted database file opened read-only: nothing is
// written, not even a journal. False when the file cannot be read.
bool ReadKeyValuesReadOnly(const std::filesystem::path& file, const char* sql,
                           std::map<std::string, std::string>& values);

}  // namespace ferrovane
