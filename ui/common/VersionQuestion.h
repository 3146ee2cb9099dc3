// The server offers a newer version than the game files being downloaded:
// what the front end asks depends on how much of the old version is there
// (the percent the configuration module sends). From 51% it asks whether to
// go on with the old version, from 1% whether to download the new one; with
// nothing downloaded the new version is taken without a question. The new
// version replaces the files on disk: only an explicit answer takes it when
// a question was asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ferrovane::display {

enum class VersionQuestion { None, KeepOldVersion, DownloadNewVersion };

VersionQuestion VersionQuestionFor(std::uint32_t percentDownloaded);
// The question's text ("发现新版本，…"); null for None.
const char* VersionQuestionText(VersionQuestion question);
// What the new version fetches, in the player's words ("更新需要下载 …");
// empty when nothing is known.
std::string UpdateFetchText(std::uint64_t bytes);
// The player's answer: yes, no, or none (the box closed without one).
bool TakesNewVersion(VersionQuestion question, std::optional<bool> answer);

}  // namespace ferrovane::display
