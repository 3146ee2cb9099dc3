// The accelerated line's state: what a limit decision asks of it and what
// the server's replies make of it, without the module or the network.
#include <gtest/gtest.h>

#include "net/VivaState.h"

namespace {

using ferrovane::CVivaState;
using Step = CVivaState::Step;

constexpr const char* kOpened = R"({"retcode":0,"object":{"dial_acct":"dial-1"}})";

TEST(VivaState, WhatADecisionAsks) {
    struct Case {
        bool open, downloading, wanted;
        Step step;
    };
    const Case cases[] = {
        {false, false, true, Step::NotDownloading},
        {true, false, true, Step::NotDownloading},  // never opened or kept for nothing
        {false, true, true, Step::RequestOpen},
        {true, true, true, Step::SetLimit},
        {false, true, false, Step::SetLimit},
        {false, false, false, Step::SetLimit},
        {true, true, false, Step::RequestClose},
        {true, false, false, Step::RequestClose},
    };
    for (const Case& c : cases) {
        CVivaState viva;
        if (c.open) viva.OnOpenReply(kOpened);
        ASSERT_EQ(viva.Open(), c.open);
        viva.SetDownloading(c.downloading);
        EXPECT_EQ(viva.For(c.wanted), c.step)
            << "open " << c.open << ", downloading " << c.downloading << ", wanted " << c.wanted;
    }
}

TEST(VivaState, TheServersRepliesDecide) {
    struct Case {
        const char* openReply;
        const char* closeReply;  // null: none
        bool open;
        const char* dialAccount;
    };
    const Case cases[] = {
        {kOpened, nullptr, true, "dial-1"},
        {R"({"retcode":7})", nullptr, false, ""},
        {"<html>", nullptr, false, ""},
        {kOpened, R"({"retcode":0})", false, ""},
        {kOpened, R"({"retcode":4})", true, "dial-1"},  // 4: the line stays
        {kOpened, "<html>", true, "dial-1"},            // no answer: nothing known changed
    };
    for (const Case& c : cases) {
        CVivaState viva;
        viva.OnOpenReply(c.openReply);
        if (c.closeReply) viva.OnCloseReply(c.closeReply);
        EXPECT_EQ(viva.Open(), c.open)
            << c.openReply << " / " << (c.closeReply ? c.closeReply : "");
        EXPECT_EQ(viva.Policy().dial_acct, c.dialAccount) << c.openReply;
    }
}

}  // namespace
