// The realtime statistics report: its figures from a statistic, each
// statistic sent once, and the limit its server sends back.
#include <gtest/gtest.h>

#include "net/RealtimeReport.h"

namespace {

using namespace ferrovane;

tagZELStatistic Statistic(std::uint32_t reportTime) {
    tagZELStatistic statistic;
    statistic.last_report_time = reportTime;
    statistic.speed = 512;
    statistic.total_size = 100.0 * 1048576;
    statistic.complete_size = 30.0 * 1048576;
    statistic.current_bytes = 10.0 * 1048576;
    statistic.downloaded_this_run = 20.0 * 1048576;
    statistic.run_time = 0x100000000ull + 30;  // only the low half counts
    statistic.current_elapsed_copy = 10;
    return statistic;
}

TEST(RealtimeReport, EachStatisticOnceWithItsFigures) {
    CRealtimeReport report;
    const std::time_t start = 1'000'000;
    struct Case {
        std::uint32_t reportTime;
        bool sent;
    };
    const Case cases[] = {{0, false}, {5, true}, {5, false}, {6, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(report.Take(Statistic(c.reportTime), start + 90, start, "1.2.3"), c.sent)
            << c.reportTime;
    }
    const auto& sent = report.Policy();
    EXPECT_EQ(sent.curr_speed, 512);
    EXPECT_EQ(sent.download_elapse, 40u);
    EXPECT_EQ(sent.time_elapse, 90u);
    EXPECT_EQ(sent.avg_speed, 512);  // 20 MiB in 40 s
    EXPECT_DOUBLE_EQ(sent.size_left, 60.0 * 1048576);
    EXPECT_EQ(sent.version_id, "1.2.3");

    report.OnComplete();
    ASSERT_TRUE(report.Take(Statistic(7), start - 5, 0, "1.2.3"));
    EXPECT_DOUBLE_EQ(report.Policy().size_left, 0.0) << "complete: nothing left";
    EXPECT_EQ(report.Policy().time_elapse, 0u) << "no download started";
}

TEST(RealtimeReport, TheServersLimit) {
    CRealtimeReport report;
    struct Case {
        const char* reply;
        int newLimit;  // 0: none
        int from;
    };
    const Case cases[] = {
        {R"({"retcode":0,"object":{"speed":300}})", 300, -1},
        {R"({"retcode":0,"object":{"speed":300}})", 0, 0},  // the same again
        {R"({"retcode":0,"object":{"speed":450}})", 450, 300},
        {R"({"retcode":0,"object":{}})", 0, 0},  // no speed: none
        {R"({"retcode":0,"object":{"speed":450}})", 450, -1},
        {R"({"retcode":9,"object":{"speed":50}})", 0, 0},  // a refusal keeps the last
        {"<html>", 0, 0},
        {R"({"retcode":0,"object":{"speed":-5}})", 0, 0},
    };
    for (const Case& c : cases) {
        const auto change = report.OnReply(c.reply);
        EXPECT_EQ(change.has_value(), c.newLimit != 0) << c.reply;
        if (!change) continue;
        EXPECT_EQ(change->to, c.newLimit) << c.reply;
        EXPECT_EQ(change->from, c.from) << c.reply;
        EXPECT_EQ(report.Policy().speed_limited, c.from) << c.reply;
    }
}

TEST(RealtimeReport, AccountAndLine) {
    CRealtimeReport report;
    struct Case {
        int vipType;
        int level;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        report.OnLogin("12345", c.vipType);
        EXPECT_EQ(report.Policy().uin, "12345");
        EXPECT_EQ(report.Policy().vip_type, c.vipType);
        EXPECT_EQ(report.Policy().vip_level, c.level);
    }
    report.OnVivaOpen("dial-1");
    EXPECT_EQ(report.Policy().viva_enable, 1);
    EXPECT_EQ(report.Policy().dial_acct, "dial-1");
    report.OnVivaClosed();
    EXPECT_EQ(report.Policy().viva_enable, 0);
    report.OnLogout();
    EXPECT_EQ(report.Policy().uin, "");
    EXPECT_EQ(report.Policy().vip_type, -1);
    EXPECT_EQ(report.Policy().vip_level, 0);
}

}  // namespace
