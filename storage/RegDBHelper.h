// reg.db: the user's download folder, session, settings and task progress.
// Opening checks the schema version and rebuilds an empty file of the
// current schema when the file is missing, unreadable or of another version.
#pragma once

#include "storage/DBHelper.h"

namespace ferrovane {

class CRegDBHelper : public CDBHelper {
protected:
    int InitializeDB() override;
};

}  // namespace ferrovane
