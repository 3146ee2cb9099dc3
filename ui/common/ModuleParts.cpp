#include "ui/common/ModuleParts.h"

#include "config/ZELConfigModule.h"
#include "download/DownloadModule.h"
#include "login/SSOModule.h"
#include "net/ZELReportModule.h"
#include "storage/ZELDBModule.h"

namespace ferrovane {
CRootParts DefaultRootParts() {
    CRootParts parts;
    PutModule<CZELDBModule>(parts, ModuleSlot::Database);
    PutModule<CSSOModule>(parts, ModuleSlot::Login);
    PutModule<CZELConfigModule>(parts, ModuleSlot::Config);
    PutModule<CDownloadModule>(parts, ModuleSlot::Download);
    PutModule<CZELReportModule>(parts, ModuleSlot::Report);
    return parts;
}

}  // namespace ferrovane
