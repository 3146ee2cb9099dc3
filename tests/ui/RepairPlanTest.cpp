// What a finished check tells the player: the files that are not good, a
// line each with the reason, at most so many, then how many more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/common/RepairPlan.h"

namespace {

using namespace ferrovane;

VerifiedFile File(std::string name, FileVerdict verdict) {
    VerifiedFile file;
    file.url = "http://example.invalid/" + name;
    file.save_name = std::move(name);
    file.verdict = verdict;
    file.expected_size = 100;
    file.found_size = 40;
    return file;
}

TEST(RepairPlan, TheBoxNamesTheFilesThatAreNotGoodAndCountsTheRest) {
    VerifyReport report;
    report.files = {File("a.pak", FileVerdict::Good), File("b.pak", FileVerdict::DigestMismatch),
                    File("data/c.pak", FileVerdict::SizeMismatch),
                    File("d.pak", FileVerdict::Missing), File("e.pak", FileVerdict::Good)};
    report.files[3].partial_present = true;
    struct Case {
        std::size_t most;
        std::string text;
    };
    const std::string b = "已损坏（MD5 不符）：b.pak";
    const std::string c = "已损坏（大小不符）：data/c.pak（40 字节，游戏的文件有 100 字节）";
    const std::string d = "缺失：d.pak（已部分下载）";
    const Case cases[] = {
        {8, b + "\n" + c + "\n" + d},
        {3, b + "\n" + c + "\n" + d},
        {2, b + "\n" + c + "\n……还有 1 个文件"},
        {0, "……还有 3 个文件"},
    };
    for (const Case& one : cases)
        EXPECT_EQ(display::NotGoodFilesText(report, one.most), one.text) << one.most;

    VerifyReport good;
    good.files = {File("a.pak", FileVerdict::Good)};
    EXPECT_EQ(display::NotGoodFilesText(good, 8), "");
    EXPECT_EQ(display::RepairPlanOf(report).urls.size(), 3u);
}

}  // namespace
