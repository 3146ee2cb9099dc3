// The run's one QoS report: when it is due, what it carries, never twice.
#include <gtest/gtest.h>

#include "net/QosReport.h"

namespace {

using namespace ferrovane;

tagZELStatistic RunOf(double bytes, std::uint64_t seconds) {
    tagZELStatistic statistic;
    statistic.downloaded_this_run = bytes;
    statistic.run_time = seconds;
    statistic.total_size = 8.0 * 1048576;
    statistic.complete_size = 3.0 * 1048576;
    statistic.current_bytes = 1.0 * 1048576;
    return statistic;
}

TEST(QosReport, DueOncePerRun) {
    struct Case {
        const char* what;
        double bytes;
        std::uint64_t seconds;
        bool complete;
        bool sentBefore;
        bool due;
    };
    const Case cases[] = {
        {"over a minute of downloading", 4096, 61, false, false, true},
        {"a minute exactly, not complete", 4096, 60, false, false, false},
        {"complete after a short run", 4096, 1, true, false, true},
        {"complete without a timed second", 4096, 0, true, false, false},
        {"under one KB", 1000, 120, true, false, false},
        {"nothing downloaded", 0, 120, true, false, false},
        {"sent already", 4096, 61, true, true, false},
    };
    for (const Case& c : cases) {
        CQosReport qos;
        if (c.sentBefore) {
            qos.TakeStatistic(RunOf(1 << 20, 100));
            ASSERT_TRUE(qos.Close({}, {})) << c.what;
        }
        qos.Data().ints[tagXqosData::kComplete] = c.complete ? 1 : 0;
        qos.TakeStatistic(RunOf(c.bytes, c.seconds));
        EXPECT_EQ(qos.Close({}, {}).has_value(), c.due) << c.what;
        EXPECT_EQ(qos.Sent(), c.due || c.sentBefore) << c.what;
    }
}

TEST(QosReport, FiguresFilesAndErrors) {
    CQosReport qos;
    tagZELStatistic statistic = RunOf(10.0 * 1048576, 0x100000000ull + 50);  // low half counts
    statistic.current_elapsed_copy = 20;
    qos.TakeStatistic(statistic);
    const auto report = qos.Close({"http://h/a/game.bin", "plain"}, {"http://h/b.pak/404", "x"});
    ASSERT_TRUE(report);
    const auto& ints = report->ints;
    EXPECT_EQ(ints[tagXqosData::kDownloadSeconds], 70);
    EXPECT_EQ(ints[tagXqosData::kDownloadSeconds2], 70);
    EXPECT_EQ(ints[tagXqosData::kDownloadedKB], 10240);
    EXPECT_EQ(ints[tagXqosData::kDownloadedKB2], 10240);
    EXPECT_EQ(ints[tagXqosData::kCompletedMB], 4);
    EXPECT_EQ(ints[tagXqosData::kTotalMB], 8);
    EXPECT_EQ(ints[tagXqosData::kFileCount], 2);
    EXPECT_EQ(report->fileList, "game.bin;plain;");
    EXPECT_EQ(ints[tagXqosData::kErrorCode], 1200) << "failed files add 1000";
    EXPECT_EQ(report->errorCodes, "/h/b.pak/404,");
    EXPECT_EQ(qos.Data().ints[tagXqosData::kErrorCode], 200) << "only the report carries it";
}

TEST(QosReport, WhereTheSpeedUpCameFrom) {
    tagSpeedUpReply grant;
    grant.retcode = 0;
    grant.speedup = true;
    grant.speedtype = 2;
    tagSpeedUpReply refused;
    refused.retcode = 5;
    tagSpeedUpReply ipGrant = grant;
    ipGrant.speedtype = 1;
    struct Case {
        tagSpeedUpReply account, ip;
        int source, type;
    };
    const Case cases[] = {
        {grant, ipGrant, 2, 2},
        {refused, ipGrant, 1, 1},
        {refused, refused, 0, 0},
    };
    for (const Case& c : cases) {
        CQosReport qos;
        qos.TakeSpeedUp(c.account, c.ip, 3);
        const auto& ints = qos.Data().ints;
        EXPECT_EQ(ints[tagXqosData::kSpeedUpSource], c.source);
        EXPECT_EQ(ints[tagXqosData::kSpeedType], c.type);
        EXPECT_EQ(ints[tagXqosData::kUinReplyCode], c.account.retcode);
        EXPECT_EQ(ints[tagXqosData::kIpReplyCode], c.ip.retcode);
        EXPECT_EQ(ints[tagXqosData::kVivaReplyCode], 3);
    }
}

}  // namespace
