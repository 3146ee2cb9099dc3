// conf.db: the server-side configuration and the list of files to download.
// Opening checks the schema version. A missing or empty file gets the current
// schema; a damaged, foreign or other-version file is the publisher's list
// and is never replaced by an empty one: it is kept aside and the helper
// stays closed, so the configuration reads as damaged.
#pragma once

#include "storage/DBHelper.h"

namespace ferrovane {

class CConfigDBHelper : public CDBHelper {
protected:
    int InitializeDB() override;
};

}  // namespace ferrovane
