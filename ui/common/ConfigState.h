// What a front end asks the configuration module, on the UI thread, beside
// the events it gets: everything through the module's one door
// (config/ConfigFacade.h), and the state to show by the one rule.
#pragma once

#include "config/ConfigFacade.h"
#include "ui/common/ShownState.h"

namespace ferrovane {

// What to show now, by the one rule, for the folder in use.
display::ShownState ShownStateNow(display::Activity activity);

}  // namespace ferrovane
