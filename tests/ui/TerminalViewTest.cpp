#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Translation.h"
#include "ui/cli/TerminalView.h"
#include "ui/common/MainWindowTexts.h"

namespace ferrovane::cli {
namespace {

// The lines a view in line mode (a log, a pipe) writes for the engine's
// reports of its checks.
std::vector<std::string> LinesFor(const std::vector<unsigned>& reports) {
    std::FILE* file = std::tmpfile();
    if (!file) return {"no temporary file"};
    {
        CTerminalView view(file, false, file);
        for (const unsigned percent : reports) view.Verifying(percent);
    }
    std::fflush(file);
    std::rewind(file);
    std::vector<std::string> lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    std::fclose(file);
    return lines;
}

TEST(TerminalViewLineMode, AFileCheckIsToldOnlyWhenItLasts) {
    std::vector<unsigned> thousandSmallFiles;
    for (int i = 0; i < 1000; ++i) thousandSmallFiles.insert(thousandSmallFiles.end(), {0, 100});
    struct Case {
        const char* what;
        std::vector<unsigned> reports;  // a quarter second apart
        std::vector<unsigned> told;
    };
    const std::vector<Case> cases = {
        {"a small file, checked at once", {0, 100}, {}},
        {"a large file hashed along, its end checked at once", {97, 100}, {}},
        {"a check that lasts", {0, 31, 62, 100}, {31, 100}},
        {"a check cut short, then the next file's quick one", {0, 40, 0, 100}, {40}},
        {"a thousand small files", thousandSmallFiles, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected;
        for (const unsigned percent : c.told)
            expected.push_back(platform::TrFormat(text::kVerifyingFormat, percent));
        EXPECT_EQ(LinesFor(c.reports), expected);
    }
}

}  // namespace
}  // namespace ferrovane::cli
