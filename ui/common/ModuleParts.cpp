#include "ui/common/ModuleParts.h"

#include "download/DownloadModule.h"
#include "net/ZELReportModule.h"
#include "storage/ZELConfigModule.h"
#include "storage/ZELDBModule.h"

namespace ferrovane {
namespace {

template <typename Module>
void Put(CRootParts& parts, ModuleSlot slot) {
    parts.modules[static_cast<std::size_t>(slot)] = [] { return std::make_unique<Module>(); };
}

}  // namespace

CRootParts DefaultRootParts() {
    CRootParts parts;
    Put<CZELDBModule>(parts, ModuleSlot::Database);
    Put<CZELConfigModule>(parts, ModuleSlot::Config);
    Put<CDownloadModule>(parts, ModuleSlot::Download);
    Put<CZELReportModule>(parts, ModuleSlot::Report);
    return parts;
}

}  // namespace ferrovane
