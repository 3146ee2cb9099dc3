#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "ui/cli/TerminalInput.h"

namespace ferrovane::cli {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void Write(const std::string& text) const {
        ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int fds[2] = {-1, -1};
};

class TerminalInput : public ::testing::Test {
protected:
    void SetUp() override { m_out = std::tmpfile(); }
    void TearDown() override { std::fclose(m_out); }
    std::FILE* m_out = nullptr;
};

TEST_F(TerminalInput, TheAnswerKeyDecidesAndAnythingElseTakesTheDefault) {
    const struct {
        std::string keys;
        bool defaultAnswer;
        bool expected;
    } cases[] = {{"y", false, true}, {"N", true, false}, {"x", true, true}, {"", false, false}};
    for (const auto& c : cases) {
        Pipe input;
        input.Write(c.keys);
        close(input.fds[1]);  // the end of the input after the keys
        input.fds[1] = dup(input.fds[0]);
        EXPECT_EQ(AskYesNo(input.fds[0], m_out, -1, "continue?", c.defaultAnswer), c.expected)
            << c.keys;
    }
}

// A quit signal while the prompt waits: the default answer at once, and the
// signal stays in the pipe for the message loop to act on.
TEST_F(TerminalInput, ASignalEndsThePromptAndStaysForTheLoop) {
    CQuitSignals signals;
    ASSERT_TRUE(signals.Active());
    Pipe silentKeyboard;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(std::raise(SIGTERM), 0);  // already pending when the prompt starts
    EXPECT_TRUE(AskYesNo(silentKeyboard.fds[0], m_out, signals.ReadFd(), "continue?", true));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(signals.Take(), SIGTERM);
    EXPECT_EQ(signals.Take(), 0);

    for (const int quit : {SIGINT, SIGHUP}) {
        ASSERT_EQ(std::raise(quit), 0);
        EXPECT_EQ(signals.Take(), quit) << strsignal(quit) << " does not end the process either";
    }
}

}  // namespace
}  // namespace ferrovane::cli
