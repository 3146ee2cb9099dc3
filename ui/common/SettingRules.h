// The settings window's value rules, apart from any window: how a typed or
// stepped speed and a typed port become numbers, and how the proxy combo's
// index maps onto the stored proxy type. Text is parsed as a signed number
// with C base prefixes ("0x10" is 16, "010" is 8); what does not parse
// counts as 0. Numbers beyond the stored field's range are held at its edge
// instead of wrapping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/RegSetting.h"
#include "platform/Translation.h"

namespace COMMON {

// A limit switched on while its stored speed is below 1 starts here (KB/s):
// the settings window's suggestion, not a limit in force.
inline constexpr int kSwitchedOnSpeed = 200;
// What a speed edit shows while its limit is off.
inline constexpr const char* kUnlimitedText = N_("无限制");

// The typed text as a number, held within int.
int ParseSettingNumber(const std::string& text);
// "+": the parsed text plus 1, held at the int maximum.
int SpeedStepUp(const std::string& text);
// "−": the parsed text minus 1, never below 1.
int SpeedStepDown(const std::string& text);
// Typing: the parsed text, 1 when it is below 1.
int TypedSpeed(const std::string& text);
// A limit switched on: the stored speed, or the default when it is below 1.
int SpeedWhenSwitchedOn(int storedSpeed);
// The typed port, held within 0 … 65535.
int ParsePort(const std::string& text);

// The proxy kinds of the combo, by index.
struct ProxyKind {
    int proxyType;    // what proxy_type stores
    int defaultPort;  // the port shown when the stored one is 0; 0 = none
    bool ownProxy;    // the address fields are used (enabled)
};
ProxyKind ProxyKindOfIndex(int index);
// The combo index that shows a stored proxy_type.
int ProxyIndexOfType(int proxyType);

// Background mode: the engine yields the line to other programs. The
// settings window's check box (the skin names it so and holds these words)
// and the terminal's `--polite on|off` set the same field of the record.
inline constexpr const char* kBackgroundModeCheck = "backgroundmode";
inline constexpr const char* kBackgroundModeText = N_("后台模式：为其他网络应用让出带宽");
inline constexpr const char* kBackgroundModeOffText = N_("后台模式：关");
// `--polite`'s word: "on" or "off"; none for another.
std::optional<bool> ParseBackgroundSwitch(std::string_view word);
void SetBackgroundMode(ferrovane::tagRegSetting& setting, bool on);
// What a front end says of the mode kept: the check box's words when it is
// on, "后台模式：关" when off (in the run's language).
std::string BackgroundModeLine(bool on);

// The settings window's other choices of the network, by the names the skin
// gives their controls and with its words; the terminal sets the same fields
// (--schedule, --metered, --lan; `share` shares on request).
inline constexpr const char* kScheduleEdit = "schedule";
inline constexpr const char* kScheduleError = "scheduleerror";
inline constexpr const char* kMeteredAllowedCheck = "meteredallowed";
inline constexpr const char* kLanShareCheck = "lanshare";
inline constexpr const char* kLanPeersCheck = "lanpeers";
inline constexpr const char* kMeteredAllowedText = N_("在按流量计费的网络上也下载");
inline constexpr const char* kLanShareText = N_("在局域网中共享游戏");
inline constexpr const char* kLanPeersText = N_("从局域网中共享游戏的电脑下载");
// What reg.db keeps of a typed schedule (net/SpeedSchedule.h's syntax):
// the text as typed, "" for none ("off" or nothing but spaces); nothing
// when it does not read, and `error` says where, in the run's language.
std::optional<std::string> ScheduleToKeep(const std::string& typed, std::string& error);

}  // namespace COMMON
