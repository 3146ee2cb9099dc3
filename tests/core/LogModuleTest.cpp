#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/LogModule.h"
#include "platform/ProgramDirectory.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each case runs in a process of its own, so the filter starts empty.
class LogModuleTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetProgramDirectory(folder.Path()); }
    void TearDown() override { platform::SetProgramDirectory({}); }

    std::filesystem::path FilterFile() const { return folder.Path() / "Logs" / "LogConfig.cfg"; }
    void Prepare() {
        ASSERT_TRUE(PrepareLogging());
        LoadLogFilter();
    }

    testing::TempFolder folder;
};

TEST_F(LogModuleTest, FirstStartCreatesTheFolderAndAnAnyFilterThatEnablesEveryChannel) {
    Prepare();
    EXPECT_EQ(ReadFile(FilterFile()), "any");
    EXPECT_EQ(LogFolder(), folder.Path() / "Logs");
    EXPECT_TRUE(CLogChannel("KernelModule").IsEnabled());
    EXPECT_TRUE(CLogChannel("Vantor.ZEL.Download").IsEnabled());
    EXPECT_FALSE(CLogChannel("").IsEnabled());
}

struct FilterCase {
    const char* name;
    std::string filter;
    std::vector<std::string> enabled;
    std::vector<std::string> disabled;
};

TEST_F(LogModuleTest, FilterRulesDecideEachChannelOnceAtCreation) {
    const FilterCase cases[] = {
        {"two upper-case names",
         "KERNELMODULE;UICONTROLLER",
         {"KernelModule", "UIController"},
         {"Vantor.ZEL.Kernel"}},
        {"any with a name enables only the name",
         "any; VANTOR.ZEL.KERNEL ;",
         {"Vantor.ZEL.Kernel"},
         {"KernelModule", "UIController"}},
        {"white space and empty entries",
         " ;\n KERNELMODULE\t;;UICONTROLLER\r\n",
         {"KernelModule", "UIController"},
         {"Vantor.ZEL.NetClient"}},
        {"a single name enables that channel", "UICONTROLLER", {"UIController"}, {"KernelModule"}},
        {"lower-case entries match nothing",
         "kernelmodule;uicontroller",
         {},
         {"KernelModule", "UIController"}},
    };
    for (const auto& c : cases) {
        // The filter is read once per process; a fresh process per case would
        // be the real thing, a fresh folder and a forced reload stand in here.
        testing::TempFolder caseFolder;
        platform::SetProgramDirectory(caseFolder.Path());
        WriteFile(caseFolder.Path() / "Logs" / "LogConfig.cfg", c.filter);
        ASSERT_TRUE(PrepareLogging());
        ResetLogFilterForTesting();
        LoadLogFilter();
        EXPECT_EQ(ReadFile(caseFolder.Path() / "Logs" / "LogConfig.cfg"), c.filter)
            << "an existing filter is kept";
        for (const auto& name : c.enabled)
            EXPECT_TRUE(CLogChannel(name).IsEnabled()) << c.name << ": " << name;
        for (const auto& name : c.disabled)
            EXPECT_FALSE(CLogChannel(name).IsEnabled()) << c.name << ": " << name;
        EXPECT_EQ(CLogChannel(c.enabled.empty() ? "x" : c.enabled[0]).Name(),
                  c.enabled.empty() ? "" : c.enabled[0])
            << "an enabled channel keeps its name as given";
    }
}

TEST_F(LogModuleTest, OversizedFilterEnablesNothing) {
    WriteFile(FilterFile(), "any" + std::string(kMaxLogFilterBytes, ' '));
    Prepare();
    EXPECT_TRUE(LogFilterEntries().empty());
    EXPECT_FALSE(CLogChannel("KernelModule").IsEnabled());
}

TEST_F(LogModuleTest, FolderThatCannotBeCreatedTurnsLoggingOff) {
    WriteFile(folder.Path() / "blocker", "a file where the program folder should be");
    platform::SetProgramDirectory(folder.Path() / "blocker");
    EXPECT_FALSE(PrepareLogging());
    LoadLogFilter();
    EXPECT_FALSE(CLogChannel("KernelModule").IsEnabled());
    LogText(CLogChannel("KernelModule"), "goes nowhere");
}

TEST_F(LogModuleTest, DisabledChannelFormatsNothing) {
    WriteFile(FilterFile(), "UICONTROLLER;VANTOR.ZEL.KERNEL");
    Prepare();
    CLogChannel disabled("KernelModule");
    ASSERT_FALSE(disabled.IsEnabled());
    // Formatting this would read through a wild pointer and crash.
    const char* wild = reinterpret_cast<const char*>(16);
    LogFormat(disabled, "%s", wild);
    LogFormat(disabled, L"%ls", reinterpret_cast<const wchar_t*>(16));
}

TEST_F(LogModuleTest, EachMessageIsOneInfoLineNameColonText) {
    Prepare();
    StartLogLibrary();
    CLogChannel channel("KernelModule");
    LogText(channel, "[CDownloadModule::OnDownloadStart] No task to work on.");
    LogFormat(channel, "sqlite3_exec failed.(%ld-%s)(%s)", 1L, "SQL logic error", "SELECT 1");
    LogFormat(channel, L"wide %ls and narrow %s: %d", L"\u4E0B\u8F7D", "ok", 7);
    FlushLogs();

    const std::string log = ReadFile(folder.Path() / "Logs" / "Ferrovane.INFO");
    const std::string lines[] = {
        "LogModule.cpp:310] KernelModule:[CDownloadModule::OnDownloadStart] No task to work on.\n",
        "LogModule.cpp:310] KernelModule:sqlite3_exec failed.(1-SQL logic error)(SELECT 1)\n",
        "LogModule.cpp:310] KernelModule:wide \xE4\xB8\x8B\xE8\xBD\xBD and narrow ok: 7\n",
    };
    for (const auto& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

}  // namespace
}  // namespace ferrovane
