/*
 * Opens a SQLite file read-only, first with the program's database key and then without one, and
 * runs queries whose columns all come back as text. When neither attempt works, the constructor
 * leaves m_db null and m_error set, and Rows then fails at once.
 */
#include "tools/confpack/ReadOnlyDatabase.h"

#include "storage/DatabaseKey.h"

namespace ferrovane::confpack {

CReadOnlyDatabase::CReadOnlyDatabase(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) {
        m_error = "no such file";
        return;
    }
    // When the keyed open fails, the plain open runs; if that fails too, its message is replaced
    // by the keyed one, so the report describes the encrypted attempt.
    if (TryOpen(file, true)) {
        m_encrypted = true;
        return;
    }
    const std::string keyed = m_error;
    if (!TryOpen(file, false)) m_error = keyed;
}

CReadOnlyDatabase::~CReadOnlyDatabase() { sqlite3_close_v2(m_db); }

bool CReadOnlyDatabase::TryOpen(const std::filesystem::path& file, bool withKey) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (code == SQLITE_OK && withKey) {
        const std::string key = BuildDatabaseKey();
        code = sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    }
    // Opening a handle reads nothing, so a wrong key or a non-database file shows up only on the
    // first read, which this count forces.
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        // Without a handle, the message can only come from the error code.
        m_error = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close_v2(db);
        return false;
    }
    m_db = db;
    return true;
}

bool CReadOnlyDatabase::Rows(const std::string& sql, std::vector<Row>& rows) {
    if (!m_db) return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(m_db);
        return false;
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto* text = sqlite3_column_text(statement, column);
            // NULL columns become empty text, so callers cannot tell NULL from an empty string.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    // Rows already appended stay in rows even when stepping stops with an error.
    if (code != SQLITE_DONE) m_error = sqlite3_errmsg(m_db);
    return code == SQLITE_DONE;
}

}  // namespace ferrovane::confpack
