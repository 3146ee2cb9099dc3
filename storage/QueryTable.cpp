#include "storage/QueryTable.h"

#include <sqlite3.h>

namespace ferrovane {

CQueryTable::~CQueryTable() { Reset(); }

const char* CQueryTable::Value(int row, int column) const {
    if (!m_table || row < 0 || row > m_rows || column < 0 || column >= m_columns) return nullptr;
    return m_table[row * m_columns + column];
}

std::string CQueryTable::Text(int row, int column) const {
    const char* value = Value(row, column);
    return value ? std::string(value) : std::string();
}

int CQueryTable::Fill(sqlite3* db, const char* sql, char** errorMessage) {
    Reset();
    const int result = sqlite3_get_table(db, sql, &m_table, &m_rows, &m_columns, errorMessage);
    if (result != SQLITE_OK) {
        Reset();  // what a failed query left behind is never read
    }
    return result;
}

void CQueryTable::Reset() {
    if (m_table) sqlite3_free_table(m_table);
    m_table = nullptr;
    m_rows = 0;
    m_columns = 0;
}

}  // namespace ferrovane
