// The back-end modules every front end starts, in the root's slots.
#pragma once

#include "core/ZELCRoot.h"

namespace ferrovane {

CRootParts DefaultRootParts();

}  // namespace ferrovane
