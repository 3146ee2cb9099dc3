// The player's speed schedule: which limit of their own holds at which time
// of day. No threads, no clock of its own: the report module asks it with the
// local time and re-decides at the next boundary it names.
//
// The text, as `ferrovane-cli --schedule` and the settings window take it:
// rules separated by ",", each "HH:MM[:SS]-HH:MM[:SS]=VALUE" (a window whose
// end is before its start runs over midnight; an end of 24:00 is midnight),
// and at most one "else=VALUE" for the rest of the day. VALUE is a speed in
// KB/s (1 KB = 1024 bytes) or "unlimited": no limit of the player's own (the
// speed the publisher grants still holds, as always). The first window that
// holds the time wins; outside every window, "else" holds, or the player's
// ordinary limit when there is no "else". Spaces around the parts are
// allowed. Example: "01:00-07:00=unlimited,else=300".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ferrovane {

class CSpeedSchedule {
public:
    // A rule's value: KB/s above 0, or kUnlimited.
    static constexpr int kUnlimited = 0;
    static constexpr int kSecondsPerDay = 24 * 3600;
    // Bounds on what a stored or typed text may hold.
    static constexpr std::size_t kMaxRules = 24;
    static constexpr std::size_t kMaxTextLength = 512;
    static constexpr int kMaxSpeed = 0x7FFFFFFF / 1024;  // KB/s that still fit in bytes/s

    struct Rule {
        int start = 0;  // seconds since midnight, local time
        int end = 0;    // the first second that no longer belongs; may be <= start (over midnight)
        int speed = kUnlimited;
        bool operator==(const Rule&) const = default;
    };

    // The schedule the text describes; on a mistake, nothing and `error`
    // says where, in the player's language.
    static std::optional<CSpeedSchedule> Parse(const std::string& text, std::string& error);

    bool Empty() const { return m_rules.empty() && !m_otherwise; }
    // The limit of the player's own that holds at `secondOfDay` (0..86399):
    // KB/s, kUnlimited, or nothing when no rule speaks (the ordinary limit holds).
    std::optional<int> SpeedAt(int secondOfDay) const;
    // The index of the window that holds at `secondOfDay`, -1 for "else",
    // nothing when no rule speaks: what the window shows as the rule in force.
    std::optional<int> RuleAt(int secondOfDay) const;
    // Seconds from `secondOfDay` to the next moment a window opens or
    // closes (1..86400); a day when there is none.
    int SecondsToNextChange(int secondOfDay) const;
    // The rule in the text's own syntax ("01:00-07:00=unlimited", "else=300").
    std::string Describe(int rule) const;

    const std::vector<Rule>& Rules() const { return m_rules; }
    std::optional<int> Otherwise() const { return m_otherwise; }

private:
    std::vector<Rule> m_rules;
    std::optional<int> m_otherwise;
};

// Seconds since local midnight of the Unix time `when`.
int LocalSecondOfDay(long long when);

}  // namespace ferrovane
