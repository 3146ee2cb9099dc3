// The question both front ends ask when the server offers a newer version,
// and what the answer makes of it: only an explicit answer replaces the files.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/common/MainWindowTexts.h"
#include "ui/common/VersionQuestion.h"

namespace {

using namespace ferrovane;
using display::VersionQuestion;

TEST(VersionQuestion, AskedByHowMuchIsDownloadedAndDecidedByTheAnswer) {
    constexpr std::optional<bool> kYes = true, kNo = false, kNone = std::nullopt;
    struct Case {
        std::uint32_t percent;
        std::optional<bool> answer;
        VersionQuestion question;
        bool takesNew;
    };
    const Case cases[] = {
        {0, kNone, VersionQuestion::None, true},  // nothing downloaded: no question
        {1, kYes, VersionQuestion::DownloadNewVersion, true},
        {1, kNo, VersionQuestion::DownloadNewVersion, false},
        {50, kNone, VersionQuestion::DownloadNewVersion, false},  // closed: the old game stays
        {51, kNo, VersionQuestion::KeepOldVersion, true},         // "go on with the old?" no
        {51, kYes, VersionQuestion::KeepOldVersion, false},
        {100, kNone, VersionQuestion::KeepOldVersion, false},
    };
    for (const Case& c : cases) {
        const VersionQuestion question = display::VersionQuestionFor(c.percent);
        EXPECT_EQ(question, c.question) << c.percent;
        EXPECT_EQ(display::TakesNewVersion(question, c.answer), c.takesNew)
            << c.percent << "% " << (c.answer ? (*c.answer ? "yes" : "no") : "none");
    }
    EXPECT_EQ(display::VersionQuestionText(VersionQuestion::None), nullptr);
    EXPECT_STREQ(display::VersionQuestionText(VersionQuestion::KeepOldVersion),
                 text::kKeepOldVersion);
    EXPECT_STREQ(display::VersionQuestionText(VersionQuestion::DownloadNewVersion),
                 text::kDownloadNewVersion);
}

}  // namespace
