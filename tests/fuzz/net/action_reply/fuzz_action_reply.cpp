// The action report: the reply on any bytes only ever drops the acknowledged
// prefix, and the action list text of any button text has no double quote
// and no line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/UCReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int sent = static_cast<int>(data[0] % 8);
    const std::size_t split = 1 + data[1] % (size - 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), split - 1);
    const std::string body(reinterpret_cast<const char*>(data + split), size - split);

    ferrovane::CUCActionSum sum;
    for (int i = 0; i < 5; ++i) {
        ferrovane::CUCAction action;
        action.button_name = text;
        action.action = std::to_string(i);
        sum.actions.push_back(action);
    }
    const std::string list = sum.ActionListText();
    if (list.find('"') != std::string::npos || list.find('\n') != std::string::npos) std::abort();
    if (sum.BuildRequest().empty()) std::abort();
    sum.ParseReply(body, sent);
    const bool dropped = sum.retcode == 0 && sent > 0 && sent <= 5;
    if (sum.actions.size() != (dropped ? 5u - static_cast<unsigned>(sent) : 5u)) std::abort();
    if (!sum.actions.empty() && sum.actions.back().action != "4") std::abort();
    return 0;
}
