#include "storage/ConfigDBHelper.h"

#include "storage/DatabaseSchema.h"

namespace ferrovane {

int CConfigDBHelper::InitializeDB() {
    return InitializeVersioned("CConfigDBHelper", schema::kConfigTables, WhenDamaged::StayClosed);
}

}  // namespace ferrovane
