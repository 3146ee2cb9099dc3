#include "system/PrivateMemory.h"

#include <sys/prctl.h>

namespace ferrovane {

bool KeepMemoryPrivate() {
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace ferrovane
