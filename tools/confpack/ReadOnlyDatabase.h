// A read-only connection to one database file: under the program's key, or
// plain when the file was never encrypted. Opening never writes.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ferrovane::confpack {

class CReadOnlyDatabase {
public:
    using Row = std::vector<std::string>;

    explicit CReadOnlyDatabase(const std::filesystem::path& file);
    ~CReadOnlyDatabase();
    CReadOnlyDatabase(const CReadOnlyDatabase&) = delete;
    CReadOnlyDatabase& operator=(const CReadOnlyDatabase&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    bool IsEncrypted() const { return m_encrypted; }
    const std::string& Error() const { return m_error; }
    // Every row of `sql` as texts (null as empty); false with Error() on failure.
    bool Rows(const std::string& sql, std::vector<Row>& rows);

private:
    bool TryOpen(const std::filesystem::path& file, bool withKey);

    sqlite3* m_db = nullptr;
    bool m_encrypted = false;
    std::string m_error;
};

}  // namespace ferrovane::confpack
