#include "core/EventIds.h"

namespace ferrovane {

const char* ModuleEventName(std::int32_t id) {
    switch (id) {
#define FERROVANE_EVENT_NAME(name, value, payload) \
    case value:                                    \
        return #name;
        FERROVANE_MODULE_EVENTS(FERROVANE_EVENT_NAME)
#undef FERROVANE_EVENT_NAME
        default:
            return nullptr;
    }
}

const char* UiEventName(platform::UINT message) {
    switch (message) {
#define FERROVANE_EVENT_NAME(name, value, args) \
    case value:                                 \
        return #name;
        FERROVANE_UI_EVENTS(FERROVANE_EVENT_NAME)
#undef FERROVANE_EVENT_NAME
        default:
            return nullptr;
    }
}

}  // namespace ferrovane
