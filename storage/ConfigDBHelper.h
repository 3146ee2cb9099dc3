// conf.db: the server-side configuration and the list of files to download.
// Opening checks the schema version and rebuilds an empty file of the
// current schema when the file is missing, unreadable or of another version.
#pragma once

#include "storage/DBHelper.h"

namespace ferrovane {

class CConfigDBHelper : public CDBHelper {
protected:
    int InitializeDB() override;
};

}  // namespace ferrovane
