// Request bodies, signatures and reply parsing of the policies, the action
// report and the bulletin, and the QoS packets. Every expected signature was
// computed outside this code, with Python's hmac module over the string to
// sign shown beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Policies.h"
#include "net/Signing.h"
#include "net/UCReport.h"
#include "net/XqosPacket.h"

namespace ferrovane {
namespace {

// These fixed inputs make every signed body deterministic, so it can equal the precomputed
// expected text below.
const std::string kHost = "policy.example:8080";
const std::string kPath = "/p/q?x=1";
const std::string kGuid = "0123456789abcdef0123456789abcdef";
// None of the requests below is given this value, yet every expected body carries it as `user_id`.
const std::string kUser = "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq";

TEST(Signing, RealNumbersOfTheRealtimeReport) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1234.56, "1234.6"}, {0.004, "0.0"}, {-1, "-1.0"},   {35000000, "3.5"},
        {0, "0.0"},          {2.0, "2.0"},   {-0.5, "-0.5"}, {99.99, "100.0"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(RealSignText(value), text) << value;
}

TEST(Signing, UrlSplit) {
    struct Case {
        std::string url;
        bool ok;
        std::string host, path;
    };
    const std::vector<Case> cases = {
        {"http://h:81/a/b?c=1", true, "h:81", "/a/b?c=1"},
        {"http://h/", true, "h", "/"},
        {"h/a", false, "", ""},
        {"http://h", false, "", ""},
        {"http:///a", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string host, path;
        EXPECT_EQ(SplitPolicyUrl(c.url, host, path), c.ok) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

// A short body is logged unchanged. A 10 MiB body is cut to under 8300 characters and ends with
// its full size: 10 × 1024 × 1024 = 10485760.
TEST(Signing, LoggedBodiesAreBounded) {
    EXPECT_EQ(LoggedBody("{\"retcode\":0}"), "{\"retcode\":0}");
    const std::string logged = LoggedBody(std::string(10 * 1024 * 1024, 'x'));
    EXPECT_LT(logged.size(), 8300u);
    EXPECT_EQ(logged.substr(logged.size() - 16), "(10485760 bytes)");
}

// Each body is compared in full: keys are in alphabetical order and the text ends with a newline.
// Each signature is the 28-character base64 form of a 20-byte HMAC-SHA1.
TEST(Policies, BodiesAndSignaturesByteForByte) {
    CIPPolicy ip;
    ip.bizid = 7;
    ip.guid = kGuid;
    CUinPolicy uin;
    uin.bizid = 7;
    uin.guid = kGuid;
    uin.uin = "12345";
    CVivaPolicy viva;
    viva.bizid = 7;
    viva.guid = kGuid;
    // The copy keeps `bizid` and `guid` and adds `dial_acct`. Built with the state "pause", its
    // body also gains a `state` key.
    CVivaPolicy closing = viva;
    closing.dial_acct = "d-77";
    CLatestVersionPolicy latest;
    latest.bizid = 7;
    latest.sub_type = 2;
    CRealtimeReportPolicy realtime;
    realtime.bizid = 7;
    realtime.guid = kGuid;
    realtime.uin = "12345";
    realtime.curr_speed = 512;
    realtime.avg_speed = 300;
    realtime.dial_acct = "d-77";
    // Body and signature format numbers differently. 1234.56 is written as 1234.5599999999999 in
    // the body but signed as 1234.6, and `total_size` is 35000000.0 in the body but 3.5 in the
    // signed text.
    realtime.size_left = 1234.56;
    realtime.vip_level = 1;
    realtime.vip_type = 2;
    realtime.time_elapse = 90;
    realtime.download_elapse = 61;
    realtime.period_size = 0.004;
    realtime.viva_enable = 1;
    realtime.total_size = 35000000;
    realtime.version_id = "1.2.3";
    CUCBulletin bulletin;
    bulletin.host = kHost;
    bulletin.path = kPath;
    bulletin.ccid = 42;

    // Strings to sign (Python: hmac.new(key, text, sha1)):
    //  ip:       POST<host><path>?bizid=7&guid=<g>&seckey=5678kmqa9tw&user_id=<u>
    //  account:  ...&seckey=5678kmqa9tw&uin12345&user_id=<u>
    //  viva:     ...?bizid=7&dltool=0&guid=<g>&seckey=..&dial_acct[d-77&state=pause]&user_id=<u>
    //  latest: ?bizid=7&client_version=&dltool=0&pkg_type=full&sub_type=2&target_version=&user_id=
    //  realtime: ?guid=..&..&size_left=1234.6&..&period_size=0.0&..&total_size=3.5&..
    //  bulletin: ?ccid=42&user_id=<u>
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ip.BuildRequest(kHost, kPath),
         R"({"bizid":7,"guid":")" + kGuid +
             R"(","seckey":"5678kmqa9tw","signature":"4aRv9DVT+b5dl7KJyep4NlDXfug=","user_id":")" +
             kUser + "\"}\n"},
        {uin.BuildRequest(kHost, kPath),
         R"({"bizid":7,"guid":")" + kGuid +
             R"(","seckey":"5678kmqa9tw","signature":"W6ZoBgHdr0/SS79mpOMujUT9saE=","uin":"12345","user_id":")" +
             kUser + "\"}\n"},
        {viva.BuildRequest(kHost, kPath, ""),
         R"({"bizid":7,"dial_acct":"","dltool":0,"guid":")" + kGuid +
             R"(","seckey":"5678kmqa9tw","signature":"qKsp7HZ2EmmugStoLVQ29yLEa3s=","user_id":")" +
             kUser + "\"}\n"},
        {closing.BuildRequest(kHost, kPath, "pause"),
         R"({"bizid":7,"dial_acct":"d-77","dltool":0,"guid":")" + kGuid +
             R"(","seckey":"5678kmqa9tw","signature":"jdk5ElL36Bi8jUoxoepsEPt6DOI=","state":"pause","user_id":")" +
             kUser + "\"}\n"},
        {latest.BuildRequest(kHost, kPath),
         R"({"bizid":7,"client_version":"","dltool":0,"pkg_type":"full","signature":"BbjyByzSZbrvajpxeInM3MCZ5Y8=","sub_type":2,"target_version":"","user_id":")" +
             kUser + "\"}\n"},
        {realtime.BuildRequest(kHost, kPath),
         R"({"avg_speed":300,"bizid":7,"client_status":4,"curr_speed":512,"dial_acct":"d-77","dltool":0,"download_elapse":61,"flag":0,"guid":")" +
             kGuid +
             R"(","period_size":0.0040000000000000001,"signature":"cC56sAjFll4s6MTXxM2WOSKr86s=","size_left":1234.5599999999999,"speed_limited":-1,"time_elapse":90,"total_size":35000000.0,"uin":"12345","user_id":")" +
             kUser + R"(","version_id":"1.2.3","vip_level":1,"vip_type":2,"viva_enable":1})" +
             "\n"},
        {bulletin.BuildRequest(),
         R"({"ccid":42,"signature":"21D+qBhnxG8my7FIrViZptz41Qs=","user_id":")" + kUser + "\"}\n"},
    };
    // The index in the failure message tells which request differed.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i;
    // No time stamp or nonce: the same input signs the same.
    EXPECT_EQ(ip.BuildRequest(kHost, kPath), ip.BuildRequest(kHost, kPath));
}

// The double quotes in `button_name` check quoting in the list text. `ElapseText(61)` gives "61.".
CUCAction QuotedAction() {
    CUCAction action;
    action.action = "start";
    action.action_result = "ok";
    action.action_return = "0";
    action.button_name = "Go \"now\"";
    action.button_object = "main";
    action.elapse_from_start = ElapseText(61);
    action.event_time = "2026-12-12 10:00:00";
    action.is_resume = true;
    action.total_download_size = 1048576.0;
    return action;
}

TEST(ActionReport, ListTextBodyAndSignature) {
    CUCActionSum sum;
    sum.host = kHost;
    sum.path = kPath;
    sum.bizid = 7;
    sum.guid = kGuid;
    sum.uin = "12345";
    sum.report_time = "2026-12-12 10:01:00";
    // An empty list gives an empty string, not "[]".
    EXPECT_EQ(sum.ActionListText(), "");
    sum.actions.push_back(QuotedAction());
    const std::string list =
        R"([{'action':'start','action_result':'ok','action_return':'0','button_name':'Go \'now\'','button_object':'main','cascade_button':false,'cascade_father':'','cascade_son':'','elapse_from_start':'61.','event_time':'2026-12-12 10:00:00','is_resume':true,'total_download_size':1048576.0}])";
    // The list uses single quotes, so a quote inside a value is written as \'. Fields never set
    // appear with defaults, such as `cascade_button` false and empty `cascade_father`.
    EXPECT_EQ(sum.ActionListText(), list);
    // Inside `BuildRequest` the list becomes a JSON string value, so each backslash is doubled: \'
    // turns into \\'.
    const std::string escaped =
        R"([{'action':'start','action_result':'ok','action_return':'0','button_name':'Go \\'now\\'','button_object':'main','cascade_button':false,'cascade_father':'','cascade_son':'','elapse_from_start':'61.','event_time':'2026-12-12 10:00:00','is_resume':true,'total_download_size':1048576.0}])";
    EXPECT_EQ(
        sum.BuildRequest(),
        R"({"actions":")" + escaped + R"(","bizid":7,"dltool":0,"guid":")" + kGuid +
            R"(","report_time":"2026-12-12 10:01:00","signature":"vb1yXmEgdvGlsJRqs3w3Q8OuPoU=","uin":"12345","user_id":")" +
            kUser + "\"}\n");
    // Whole seconds are written with a trailing dot and no fraction.
    EXPECT_EQ(ElapseText(0), "0.");
}

// Only a numeric `retcode` of 0 removes the first `sent` actions. A string "0", bad JSON, a `sent`
// larger than the list, or a `sent` of 0 each leave all five.
TEST(ActionReport, AcknowledgedPrefixIsDropped) {
    struct Case {
        const char* reply;
        int sent;
        std::size_t left;
    };
    // Five pending: three were sent, two came meanwhile.
    const std::vector<Case> cases = {
        {R"({"retcode":0,"message":"ok"})", 3, 2},
        {R"({"retcode":1})", 3, 5},
        {"not json", 3, 5},
        {R"({"retcode":"0"})", 3, 5},
        {R"({"retcode":0})", 6, 5},  // more than the list holds: nothing dropped
        {R"({"retcode":0})", 0, 5},
    };
    for (const auto& c : cases) {
        CUCActionSum sum;
        for (int i = 0; i < 5; ++i) {
            sum.actions.push_back(QuotedAction());
            // The actions are named "0" to "4", so after dropping three the front must be "3".
            sum.actions.back().action = std::to_string(i);
        }
        sum.ParseReply(c.reply, c.sent);
        ASSERT_EQ(sum.actions.size(), c.left) << c.reply;
        if (c.left == 2) {
            EXPECT_EQ(sum.actions.front().action, "3");
        }
    }
}

// `retcode` becomes -1 when the body is not a JSON object or `retcode` is not an int; 1e3, "0" and
// 99999999999 (above 2^31−1) all qualify. A non-zero `retcode` is stored, but its object is
// ignored. One wrongly typed field in `object`, or an `object` that is not an object, leaves all
// three speed fields as they were. The 10 MiB run of '[' is rejected with -1.
TEST(Policies, SpeedUpReplies) {
    struct Case {
        std::string body;
        int retcode;
        bool speedup;
        int speedtype;
        int speed;
    };
    // Starting from speedup true / 1 / 700 each time.
    const std::vector<Case> cases = {
        {R"({"retcode":0,"object":{"speedup":true,"speedtype":2,"speed":800}})", 0, true, 2, 800},
        {R"({"retcode":0,"object":{"speedup":false,"speedtype":0,"speed":100}})", 0, false, 0, 100},
        {R"({"retcode":0,"object":{"speedup":true,"speedtype":2,"speed":"800"}})", 0, true, 1, 700},
        {R"({"retcode":0,"object":{"speedup":1,"speedtype":2,"speed":800}})", 0, true, 1, 700},
        {R"({"retcode":0,"object":{"speedup":true,"speedtype":2.0,"speed":800}})", 0, true, 1, 700},
        {R"({"retcode":0,"object":[]})", 0, true, 1, 700},
        {R"({"retcode":3,"object":{"speedup":true,"speedtype":2,"speed":800}})", 3, true, 1, 700},
        {R"({"retcode":"0"})", -1, true, 1, 700},
        {R"({"retcode":1e3})", -1, true, 1, 700},
        {R"({"retcode":99999999999})", -1, true, 1, 700},
        {"[1,2]", -1, true, 1, 700},
        {"<html>301 Moved</html>", -1, true, 1, 700},
        {"", -1, true, 1, 700},
        {std::string(10 * 1024 * 1024, '['), -1, true, 1, 700},
    };
    for (const auto& c : cases) {
        CIPPolicy policy;
        // The preset values tell "left unchanged" apart from "overwritten" in every case.
        policy.retcode = 0;
        policy.speedup = true;
        policy.speedtype = 1;
        policy.speed = 700;
        policy.ParseReply(c.body);
        // The echo is cut to 80 characters so the 10 MiB case stays readable.
        const std::string shown = c.body.substr(0, 80);
        EXPECT_EQ(policy.retcode, c.retcode) << shown;
        EXPECT_EQ(policy.speedup, c.speedup) << shown;
        EXPECT_EQ(policy.speedtype, c.speedtype) << shown;
        EXPECT_EQ(policy.speed, c.speed) << shown;
    }
}

TEST(Policies, VivaLatestAndRealtimeReplies) {
    CVivaPolicy viva;
    viva.ParseOpenReply(R"({"retcode":0,"object":{"dial_acct":"acct-1"}})");
    EXPECT_EQ(viva.retcode, 0);
    EXPECT_EQ(viva.dial_acct, "acct-1");
    // A non-string `dial_acct` keeps the previous account.
    viva.ParseOpenReply(R"({"retcode":0,"object":{"dial_acct":5}})");
    EXPECT_EQ(viva.dial_acct, "acct-1");
    EXPECT_EQ(CVivaPolicy::ParseCloseReply(R"({"retcode":4})"), 4);
    // `ParseCloseReply` returns the numeric `retcode`, or -1 when there is none.
    EXPECT_EQ(CVivaPolicy::ParseCloseReply("{}"), -1);

    CLatestVersionPolicy latest;
    latest.ParseReply(
        R"({"retcode":0,"object":{"size":"1;2","md5":"a;b","url":"u1;u2","save_as":"f1;f2","version_id":"9"}})");
    EXPECT_EQ(latest.retcode, 0);
    EXPECT_EQ(latest.url, "u1;u2");
    latest.ParseReply(
        R"({"retcode":0,"object":{"size":1,"md5":"x","url":"x","save_as":"x","version_id":"x"}})");
    EXPECT_EQ(latest.url, "u1;u2") << "one wrong type keeps all five";

    CRealtimeReportPolicy realtime;
    realtime.ParseReply(R"({"retcode":0,"object":{"speed":300}})");
    EXPECT_EQ(realtime.speed, 300);
    realtime.ParseReply(R"({"retcode":0,"object":{"speed":"300"}})");
    // Here a wrongly typed `speed` resets it to -1, unlike the IP policy above, which keeps its
    // old values.
    EXPECT_EQ(realtime.speed, -1);
    // `speed` is set back to 300 so the next step shows that a body that does not parse leaves it
    // unchanged.
    realtime.speed = 300;
    realtime.ParseReply("garbage");
    EXPECT_EQ(realtime.retcode, -1);
    EXPECT_EQ(realtime.speed, 300);
}

// The message is replaced only when `retcode` is 0. With `retcode` 2 the code is stored but the
// earlier message stays.
TEST(Bulletin, Reply) {
    CUCBulletin bulletin;
    bulletin.ParseReply(R"({"retcode":0,"message":"Server maintenance at 22:00"})");
    EXPECT_EQ(bulletin.retcode, 0);
    EXPECT_EQ(bulletin.message, "Server maintenance at 22:00");
    bulletin.ParseReply(R"({"retcode":2,"message":"no"})");
    EXPECT_EQ(bulletin.retcode, 2);
    EXPECT_EQ(bulletin.message, "Server maintenance at 22:00");
}

// ---------------------------------------------------------------- QoS packets

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    // Writes the value high byte first.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
// This takes a signed 64-bit value so negative fields wrap into 32 bits: -1 becomes FF FF FF FF,
// and -5 becomes FF FF FF FB.
void Put32(std::vector<std::uint8_t>& out, std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    Put16(out, static_cast<std::uint16_t>(u >> 16));
    Put16(out, static_cast<std::uint16_t>(u));
}
// The length counts the terminating zero, so "" is written as 00 00 00 01 00.
void PutString(std::vector<std::uint8_t>& out, const std::string& text) {
    Put32(out, static_cast<std::int64_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The packet is built by hand: a 16-byte header, then 30 ints (27 from the record and three -1
// fillers), the count 7, and seven strings. The two actions are joined into "A1B2". `ints[26]` is
// 26 × 10 − 5 = 255.
TEST(XqosPacket, KnownRecordEqualsAHandBuiltPacket) {
    tagXqosData data;
    for (int i = 0; i < 27; ++i) data.ints[static_cast<std::size_t>(i)] = i * 10 - 5;
    data.uin = "12345";
    data.actions = {"A1", "B2"};
    data.version = "1.0";
    data.adapter = "00-1A-2B-3C-4D-5E";
    data.session = kGuid;
    data.errorCodes = "200;";
    data.fileList = "a.bin;b.bin;";

    std::vector<std::uint8_t> body;
    Put32(body, 109);
    PutString(body, "");
    PutString(body, "");
    Put32(body, 1);
    Put32(body, 1002);
    Put32(body, 0);
    Put32(body, 2);
    Put32(body, 30);
    for (int i = 0; i < 27; ++i) Put32(body, i * 10 - 5);
    for (int i = 0; i < 3; ++i) Put32(body, -1);
    Put32(body, 7);
    for (const char* text :
         {"12345", "A1B2", "1.0", "00-1A-2B-3C-4D-5E", kGuid.c_str(), "200;", "a.bin;b.bin;"})
        PutString(body, text);
    Put32(body, 1);
    std::vector<std::uint8_t> expected;
    Put16(expected, 30066);
    Put16(expected, 16);
    Put16(expected, static_cast<std::uint16_t>(body.size()));
    // A report carries 5 in this header slot. `Collector` treats every value other than 3 as a
    // report.
    Put16(expected, 5);
    Put32(expected, 11);
    // The sequence passed to `PackReport` lands in bytes 12–15.
    Put32(expected, 0xA1B2C3D4);
    expected.insert(expected.end(), body.begin(), body.end());

    const auto packed = xqos::PackReport(data, 0xA1B2C3D4);
    ASSERT_TRUE(packed);
    EXPECT_EQ(*packed, expected);
    const auto back = xqos::UnpackReport(packed->data(), packed->size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->strings[1], "A1B2");
    EXPECT_EQ(back->ints[26], 255);
}

// The actions text and error codes may hold up to 127 characters, and the file list up to 120. One
// more character replaces each with a fixed marker, while an over-long version is cut to 127
// characters instead. Either way the packet stays within `kMaxPacket`.
TEST(XqosPacket, TooLongTextsAreReplaced) {
    struct Case {
        std::size_t actions, errors, files;
        std::vector<std::string> expected;  // texts 1, 5, 6
    };
    const std::string a127(127, 'a'), e127(127, 'e'), f120(120, 'f');
    const std::vector<Case> cases = {
        {127, 127, 120, {a127, e127, f120}},
        {128, 128, 121, {"ActionTooLong", "ErrorCodeTooLong", "FileNameTooLong"}},
    };
    for (const auto& c : cases) {
        tagXqosData data;
        // The actions are split in two so the limit applies to their joined length: 128 becomes 64
        // + 64.
        data.actions = {std::string(c.actions / 2, 'a'),
                        std::string(c.actions - c.actions / 2, 'a')};
        data.errorCodes.assign(c.errors, 'e');
        data.fileList.assign(c.files, 'f');
        data.version.assign(500, 'v');  // cut to its field
        const auto texts = xqos::ReportStrings(data);
        EXPECT_EQ(texts[1], c.expected[0]);
        EXPECT_EQ(texts[5], c.expected[1]);
        EXPECT_EQ(texts[6], c.expected[2]);
        EXPECT_EQ(texts[2], std::string(127, 'v'));
        const auto packed = xqos::PackReport(data, 1);
        ASSERT_TRUE(packed);
        EXPECT_LE(packed->size(), xqos::kMaxPacket);
    }
}

// A get reply is read only when the sequence matches (77, not 78), every declared byte is present,
// and the server count is at most 32.
TEST(XqosPacket, GetReplyIsReadOnlyWhenWhole) {
    std::vector<std::uint8_t> body;
    Put16(body, 0);  // Score
    Put16(body, 1);  // QosNum
    Put16(body, 0);
    Put16(body, 24);
    Put32(body, 1);
    Put32(body, 2);
    Put32(body, 3);
    Put32(body, 2);  // two connection servers
    PutString(body, "127.0.0.1");
    Put32(body, 8000);
    PutString(body, "10.0.0.2");
    Put32(body, 8001);
    PutString(body, "");  // Mask
    Put32(body, 0);
    std::vector<std::uint8_t> packet;
    Put16(packet, 30066);
    Put16(packet, 16);
    Put16(packet, static_cast<std::uint16_t>(body.size()));
    Put16(packet, 4);
    Put32(packet, 11);
    Put32(packet, 77);
    packet.insert(packet.end(), body.begin(), body.end());

    const auto servers = xqos::UnpackGetReply(packet.data(), packet.size(), 77);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ((*servers)[1].ip, "10.0.0.2");
    EXPECT_EQ((*servers)[1].port, 8001);
    EXPECT_FALSE(xqos::UnpackGetReply(packet.data(), packet.size(), 78)) << "other sequence";
    // Every prefix fails, from the empty one to one byte short.
    for (std::size_t cut = 0; cut < packet.size(); ++cut)
        EXPECT_FALSE(xqos::UnpackGetReply(packet.data(), cut, 77)) << cut;
    auto lying = packet;
    // The offset is 16 header bytes, plus four 16-bit fields (8), plus three 32-bit fields (12),
    // which gives 36. Plus 3 reaches the low byte of the big-endian server count, and 200 is over
    // 32.
    lying[16 + 8 + 12 + 3] = 200;  // a server count over 32
    EXPECT_FALSE(xqos::UnpackGetReply(lying.data(), lying.size(), 77));
}

}  // namespace
}  // namespace ferrovane
