#include "ui/cli/RunSettings.h"

#include <ctime>
#include <utility>

#include "core/EventIds.h"
#include "core/Events.h"
#include "model/EventPayloads.h"
#include "net/SpeedSchedule.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"
#include "ui/common/DisplayText.h"
#include "ui/common/SettingRules.h"

namespace ferrovane::cli {

void CRunSettings::Set(RunSettings settings) {
    m_settings = std::move(settings);
    if (m_settings.meteredAllowed) m_session.SetMeteredAllowed(*m_settings.meteredAllowed);
}

void CRunSettings::SaveKept() {
    auto& kept = m_settings;
    tagRegSetting setting = ConfigUserSetting();
    // Said when it is on, and when this run switched it.
    if (kept.backgroundMode || setting.background_mode)
        m_view.Line(
            COMMON::BackgroundModeLine(kept.backgroundMode.value_or(setting.background_mode)));
    if (!kept.storedLimit && !kept.storedSchedule && !kept.meteredAllowed && !kept.backgroundMode &&
        !kept.lanPeers)
        return;
    if (kept.storedLimit) {
        setting.download_limit = *kept.storedLimit != 0;
        setting.download_speed = static_cast<int>(*kept.storedLimit);
    }
    if (kept.storedSchedule) setting.speed_schedule = *kept.storedSchedule;
    if (kept.meteredAllowed) setting.metered_allowed = *kept.meteredAllowed;
    if (kept.lanPeers) setting.lan_peers = *kept.lanPeers;
    kept.lanPeers.reset();
    if (kept.backgroundMode) COMMON::SetBackgroundMode(setting, *kept.backgroundMode);
    kept.backgroundMode.reset();
    kept.storedLimit.reset();
    kept.storedSchedule.reset();
    kept.meteredAllowed.reset();
    m_session.Publish(MakeEvent<ev::kSettingSaved>(setting));
}

void CRunSettings::PublishOwnLimit() const {
    m_session.Publish(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{m_settings.speedLimit}));
}

void CRunSettings::ApplyToNewTask() const {
    if (m_settings.speedLimit != 0) PublishOwnLimit();
}

// A limit of 0 (the accelerated line closing) changes nothing.
void CRunSettings::OnLimitApplied(const PayloadPtr& payload) {
    const auto* limit = EventValue<ev::kDownloadSetSpeed>(payload);
    if (!limit || *limit == 0) return;
    if (m_settings.speedLimit != 0 && *limit != m_settings.speedLimit) {
        PublishOwnLimit();  // this run's own limit (--limit unlimited) stays in force
        return;
    }
    std::string line;
    if (*limit == RunSettings::kUnlimitedSpeed) {
        line = platform::Tr("限速：无（本次运行）");
    } else {
        // The source is one of the report module's names (kLimitSource...).
        const std::string source =
            payload->text.empty()
                ? std::string(platform::Tr("本次运行"))
                : display::LimitSourceText(payload->text, ConfigUserSetting().speed_schedule,
                                           LocalSecondOfDay(std::time(nullptr)));
        line = platform::TrFormat("限速：%u KB/s（%s）", static_cast<unsigned>(*limit),
                                  source.c_str());
    }
    if (line == m_limitShown) return;
    m_limitShown = line;
    m_view.Line(line);
}

}  // namespace ferrovane::cli
