// The result of one query as SQLite's string table: row 0 holds the column
// names, rows 1 … Rows() the values, every value text or null. Owns the table
// and frees it, also after a failed query (the table is then empty).
#pragma once

#include <string>

struct sqlite3;

namespace ferrovane {

class CQueryTable {
public:
    CQueryTable() = default;
    ~CQueryTable();
    CQueryTable(const CQueryTable&) = delete;
    CQueryTable& operator=(const CQueryTable&) = delete;

    int Rows() const { return m_rows; }
    int Columns() const { return m_columns; }
    // The value of row `row` (1-based; row 0 holds the column names) and column
    // `column` (0-based); null for
    // a null value or a cell outside the table.
    const char* Value(int row, int column) const;
    // As Value, with an empty text for null.
    std::string Text(int row, int column) const;

    // Frees what it holds, then runs `sql` on `db` into it; SQLite's result.
    int Fill(sqlite3* db, const char* sql, char** errorMessage);
    void Reset();

private:
    char** m_table = nullptr;
    int m_rows = 0;
    int m_columns = 0;
};

}  // namespace ferrovane
