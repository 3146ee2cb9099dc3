#include "ui/common/ConfigState.h"

namespace ferrovane {

display::ShownState ShownStateNow(display::Activity activity) {
    return display::ShownStateOf(ConfigTasks(), activity);
}

}  // namespace ferrovane
