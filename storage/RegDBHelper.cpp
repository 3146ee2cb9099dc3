#include "storage/RegDBHelper.h"

#include "storage/DatabaseSchema.h"

namespace ferrovane {

int CRegDBHelper::InitializeDB() {
    const int code = InitializeVersioned("CRegDBHelper", schema::kRegTables, WhenDamaged::Rebuild);
    // Without the index a booking still lands, only slower.
    if (code == 0) ExecuteStatement(schema::kRegTaskUrlIndex);
    return code;
}

}  // namespace ferrovane
