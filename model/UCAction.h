// One user action (what was clicked and what came of it), recorded by the
// report module and sent in the next action report.
#pragma once

#include <string>

namespace ferrovane {

struct CUCAction {
    std::string button_object;
    std::string button_name;
    bool cascade_button = false;
    std::string cascade_father;
    std::string cascade_son;
    std::string event_time;
    std::string action;
    std::string action_result;
    std::string action_return;
    std::string elapse_from_start;
    double total_download_size = 0;
    bool is_resume = false;
};

}  // namespace ferrovane
