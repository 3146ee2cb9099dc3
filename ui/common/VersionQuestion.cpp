#include "ui/common/VersionQuestion.h"

#include "platform/Translation.h"
#include "ui/common/DisplayText.h"
#include "ui/common/MainWindowTexts.h"

namespace ferrovane::display {

std::string UpdateFetchText(std::uint64_t bytes) {
    if (bytes == 0) return {};
    return platform::TrFormat(text::kUpdateFetches, SizeText(static_cast<double>(bytes)).c_str());
}

VersionQuestion VersionQuestionFor(std::uint32_t percentDownloaded) {
    if (percentDownloaded >= 51) return VersionQuestion::KeepOldVersion;
    if (percentDownloaded >= 1) return VersionQuestion::DownloadNewVersion;
    return VersionQuestion::None;
}

const char* VersionQuestionText(VersionQuestion question) {
    switch (question) {
        case VersionQuestion::KeepOldVersion:
            return text::kKeepOldVersion;
        case VersionQuestion::DownloadNewVersion:
            return text::kDownloadNewVersion;
        case VersionQuestion::None:
            break;
    }
    return nullptr;
}

bool TakesNewVersion(VersionQuestion question, std::optional<bool> answer) {
    switch (question) {
        case VersionQuestion::KeepOldVersion:
            return answer == false;
        case VersionQuestion::DownloadNewVersion:
            return answer == true;
        case VersionQuestion::None:
            break;
    }
    return true;
}

}  // namespace ferrovane::display
