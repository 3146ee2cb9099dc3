// reg.db: the user's download folder, session, settings and task progress.
// Opening checks the schema version. A missing or empty file gets the current
// schema; a damaged, foreign or other-version file is kept aside and
// rebuilt empty (task states are found again from the download folder).
#pragma once

#include "storage/DBHelper.h"

namespace ferrovane {

class CRegDBHelper : public CDBHelper {
protected:
    int InitializeDB() override;
};

}  // namespace ferrovane
