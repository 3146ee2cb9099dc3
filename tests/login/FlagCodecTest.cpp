// The account-flag client's codec: packing, the cipher's padding group, the
// frame and the flag bits.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "login/CsMsg.h"
#include "login/FlagCipher.h"
#include "login/LoginFlags.h"
#include "login/zvnumcli_api.h"

namespace ferrovane::login {
namespace {

// Deciphers without looking at the padding, to see the final group as sent.
std::vector<std::uint8_t> RawDecrypt(const std::vector<std::uint8_t>& cipher) {
    const std::uint8_t iv[16] = {0x5a, 0x76, 0x6e, 0x75, 0x6d, 0x2d, 0x63, 0x64,
                                 0x63, 0x2d, 0x69, 0x76, 0x30, 0x30, 0x31, 0x36};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>("pqr781##@@!!$#0b"), iv);
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::vector<std::uint8_t> plain(cipher.size() + 16);
    int written = 0, last = 0;
    EVP_DecryptUpdate(context, plain.data(), &written, cipher.data(),
                      static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(context, plain.data() + written, &last);
    EVP_CIPHER_CTX_free(context);
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

TEST(FlagCipher, PaddingGroupHoldsTheRestZerosTrailerAndCount) {
    struct Case {
        std::size_t plain;
        std::size_t cipher;
    };
    // r = L mod 16: a group of 16 for r <= 10, of 32 above.
    const Case cases[] = {{16, 32}, {20, 32}, {26, 32}, {27, 48},
                          {31, 48}, {32, 48}, {1, 16},  {11, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE("plain length " + std::to_string(c.plain));
        std::vector<std::uint8_t> plain(c.plain);
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<std::uint8_t>(0xA0 + i);
        std::vector<std::uint8_t> cipher;
        ASSERT_EQ(EncryptFrameBody(plain.data(), plain.size(), cipher), 0);
        ASSERT_EQ(cipher.size(), c.cipher);
        const auto raw = RawDecrypt(cipher);
        const std::size_t added = c.cipher - c.plain;
        ASSERT_EQ(raw.back(), added);
        EXPECT_EQ(std::string(raw.end() - 6, raw.end() - 1), "kvx2m");
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), raw.begin()));
        for (std::size_t i = c.plain; i < raw.size() - 6; ++i) EXPECT_EQ(raw[i], 0) << i;
        std::vector<std::uint8_t> back;
        ASSERT_EQ(DecryptFrameBody(cipher.data(), cipher.size(), back), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST(FlagCipher, RefusesBadLengthsAndAMissingTrailer) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> bytes(48, 0x11);
    EXPECT_EQ(DecryptFrameBody(bytes.data(), 0, out), kCipherBadLength);
    EXPECT_EQ(DecryptFrameBody(bytes.data(), 15, out), kCipherBadLength);
    EXPECT_EQ(DecryptFrameBody(bytes.data(), 33, out), kCipherBadLength);
    EXPECT_EQ(DecryptFrameBody(bytes.data(), 32, out), kCipherNoTrailer);  // random plain text
}

cs_msg Request(std::uint32_t time, std::uint32_t account) {
    cs_msg message;
    message.command = kCmdAccountRequest;
    message.request = {time, account, kFlagQueryAppId};
    return message;
}

TEST(CsMsg, RequestPacksBigEndianWithVersionThree) {
    std::vector<std::uint8_t> packed;
    cs_msg message = Request(0x01020304, 10001);
    message.version = 9;  // outside 1..3: packed as 3
    ASSERT_TRUE(PackMessage(message, 1020, packed));
    const std::vector<std::uint8_t> expected = {
        0,    3,    0x82, 0x83, 0, 12, 0x01, 0x05,  // header
        1,    2,    3,    4,    0, 0,  0x27, 0x11,  // time, account
        0x06, 0x00, 0xD2, 0xEE};                    // application id
    EXPECT_EQ(packed, expected);
    cs_msg back;
    ASSERT_TRUE(UnpackMessage(packed.data(), packed.size(), back));
    EXPECT_EQ(back.request.account, 10001u);
}

TEST(CsMsg, UnpackRefusesWhatDoesNotAddUp) {
    cs_msg reply;
    reply.command = kCmdAccountReply;
    reply.reply.flags = {0xFF, 0x00, 0x80};
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(PackMessage(reply, 1020, good));
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"wrong magic", 2, 0x00},     {"version 0", 1, 0},
        {"version 4", 1, 4},          {"body length too long", 5, 40},
        {"body length short", 5, 14}, {"command 260", 7, 4},
        {"flag count 65", 19, 65},    {"flag count past the end", 19, 4},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        bytes[c.offset] = c.value;
        cs_msg out;
        EXPECT_FALSE(UnpackMessage(bytes.data(), bytes.size(), out)) << c.what;
    }
    cs_msg out;
    EXPECT_FALSE(UnpackMessage(good.data(), good.size() - 1, out)) << "cut short";
    reply.reply.flags.assign(65, 1);
    EXPECT_FALSE(PackMessage(reply, 1020, good)) << "more than 64 flag bytes";
}

TEST(ReplyFrame, LengthPrefixIsCheckedAsSoonAsItIsIn) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        ReplyFrame::State state;
    };
    const Case cases[] = {
        {{0, 0, 7}, ReplyFrame::State::NeedMore},
        {{0, 0, 0x07, 0xD0}, ReplyFrame::State::TooLong},  // 2000
        {{0, 0, 0x04, 0x01}, ReplyFrame::State::TooLong},  // 1025
        {{0, 0, 0, 3}, ReplyFrame::State::TooShort},
        {{0, 0, 0, 36, 1, 2, 3}, ReplyFrame::State::NeedMore},
    };
    for (const auto& c : cases) {
        ReplyFrame frame;
        EXPECT_EQ(frame.Add(c.bytes.data(), c.bytes.size()), c.state);
    }
}

TEST(ReplyFrame, EncodedFrameDecodesBackAndAMissingTrailerIsMinusTwo) {
    std::vector<std::string> lines;
    const ZvnumLogger log = [&lines](const std::string& line) { lines.push_back(line); };
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(EncodeFrame(Request(5, 77), frame, log));
    ASSERT_EQ(frame.size(), 4u + 32u);
    EXPECT_EQ(frame[3], 36);
    cs_msg back;
    ASSERT_TRUE(DecodeFrame(frame.data(), frame.size(), back, log));
    EXPECT_EQ(back.request.account, 77u);

    frame.back() ^= 0x5A;  // the last group deciphers to other bytes
    EXPECT_FALSE(DecodeFrame(frame.data(), frame.size(), back, log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Failed to decrypt[-2]");
}

TEST(LoginFlags, BitsReadMostSignificantFirst) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::uint8_t>> bytes;  // byte index, value
        std::vector<int> a;
        std::vector<int> b;
    };
    // A: 77 117 102 49 50 51; B: 64..69 81 114 138.
    const Case cases[] = {
        {"nothing set", {}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bit 77 is 0x04 of byte 9", {{9, 0x04}}, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"byte 9 without bit 77", {{9, 0xFB}}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"49 50 51 are 0x40 0x20 0x10 of byte 6",
         {{6, 0x70}},
         {0, 0, 0, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"64..69 are the top six of byte 8",
         {{8, 0xFC}},
         {0, 0, 0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 0, 0, 0}},
        {"64 alone is 0x80", {{8, 0x80}}, {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"81 is 0x40 of byte 10", {{10, 0x40}}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"114 is 0x20 of byte 14", {{14, 0x20}}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"117 is 0x04 of byte 14", {{14, 0x04}}, {0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"102 is 0x02 of byte 12", {{12, 0x02}}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"138 is 0x20 of byte 17", {{17, 0x20}}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(18, 0);
        for (const auto& [index, value] : c.bytes) bytes[static_cast<std::size_t>(index)] = value;
        EXPECT_EQ(ExtractFlags(bytes, kFlagBitsA), c.a) << c.what;
        EXPECT_EQ(ExtractFlags(bytes, kFlagBitsB), c.b) << c.what;
    }
    // A short reply: bits past its end read 0.
    EXPECT_EQ(ExtractFlags({0xFF}, kFlagBitsB), std::vector<int>(9, 0));
}

TEST(LoginFlags, TheQueryTakesTheAccountAsA32BitNumberElseZero) {
    const std::pair<const wchar_t*, std::uint32_t> cases[] = {
        {L"10001", 10001},  {L"4294967295", 4294967295u},
        {L"4294967296", 0}, {L"98765432109", 0},
        {L"alice", 0},      {L"12a", 0},
        {L" 10001", 0},     {L"", 0},
        {L"-1", 0},         {L"\x0663\x0661", 0},  // Arabic-Indic digits are not decimal text here
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(AccountNumber(text), number);
}

}  // namespace
}  // namespace ferrovane::login
