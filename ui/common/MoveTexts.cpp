#include "ui/common/MoveTexts.h"

#include "platform/Translation.h"
#include "system/FileSystemErrors.h"
#include "ui/common/DisplayText.h"
#include "ui/common/RoomCheck.h"

namespace ferrovane::display {

std::string MoveRefusalText(const MoveResult& result) {
    const MovePlan& plan = result.plan;
    switch (plan.refusal) {
        case MoveRefusal::SameFolder:
            return platform::TrFormat("游戏已经在 %s", plan.to.c_str());
        case MoveRefusal::Inside:
            return platform::TrFormat("无法移动：%s 在当前的下载目录 %s 里面", plan.to.c_str(),
                                      plan.from.c_str());
        case MoveRefusal::Contains:
            return platform::TrFormat("无法移动：当前的下载目录 %s 在 %s 里面", plan.from.c_str(),
                                      plan.to.c_str());
        case MoveRefusal::NotUsable:
            return platform::TrFormat("无法移动：无法创建或写入 %s", plan.to.c_str());
        case MoveRefusal::NoRoom:
            return NoRoomText(plan.room, plan.to);
        case MoveRefusal::ForeignFile:
            return platform::TrFormat("无法移动：%s 中已经有另一个文件 %s（不会覆盖它）",
                                      plan.to.c_str(), plan.refusalName.c_str());
        case MoveRefusal::Accepted:
            break;
    }
    return {};
}

std::string MoveFailureText(const MoveResult& result) {
    const std::string why = result.error != 0 ? FileSystemErrorText(result.error)
                                              : std::string(platform::Tr("复制的文件与原文件不同"));
    return platform::TrFormat("移动失败：%s（%s）", result.failedName.c_str(), why.c_str());
}

std::string MoveQuestionText(std::uint64_t bytes, const std::string& from, const std::string& to) {
    return platform::TrFormat(
        "%s 中已有游戏的文件（%s）。\n要把游戏移到 %s 吗？\n"
        "选“是”移动游戏（不用重新下载）；选“否”在新目录中重新开始下载。",
        from.c_str(), RoomSizeText(bytes, true).c_str(), to.c_str());
}

}  // namespace ferrovane::display
