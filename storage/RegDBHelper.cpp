#include "storage/RegDBHelper.h"

#include "storage/DatabaseSchema.h"

namespace ferrovane {

int CRegDBHelper::InitializeDB() {
    return InitializeVersioned("CRegDBHelper", schema::kRegTables, WhenDamaged::Rebuild);
}

}  // namespace ferrovane
