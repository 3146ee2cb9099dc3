// Which language a run speaks, from the environment alone: the locale need
// not be generated on the machine.
#include <gtest/gtest.h>

#include "platform/Translation.h"

namespace {

using platform::Language;
using platform::LanguageOf;

TEST(Translation, LanguageComesFromTheEnvironment) {
    struct Case {
        const char* language;
        const char* all;
        const char* messages;
        const char* lang;
        Language expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, Language::Chinese},  // nothing set
        {nullptr, nullptr, nullptr, "C", Language::Chinese},
        {nullptr, nullptr, nullptr, "POSIX", Language::Chinese},
        {nullptr, nullptr, nullptr, "C.UTF-8", Language::Chinese},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", Language::Chinese},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", Language::English},
        {nullptr, nullptr, nullptr, "en_GB", Language::English},
        {nullptr, nullptr, nullptr, "en", Language::English},
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", Language::Chinese},  // no catalogue
        {"", "", "", "en_US.UTF-8", Language::English},                 // empty is unset
        // LC_ALL, then LC_MESSAGES, then LANG.
        {nullptr, "zh_CN.UTF-8", nullptr, "en_US.UTF-8", Language::Chinese},
        {nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8", Language::English},
        {nullptr, "C", "en_US.UTF-8", nullptr, Language::Chinese},
        // LANGUAGE: the first language with a catalogue; ignored under C.
        {"fr:en", nullptr, nullptr, "fr_FR.UTF-8", Language::English},
        {"zh_CN:en", nullptr, nullptr, "en_US.UTF-8", Language::Chinese},
        {"de", nullptr, nullptr, "en_US.UTF-8", Language::English},
        {"en", nullptr, nullptr, "C.UTF-8", Language::Chinese},
        {"en", nullptr, nullptr, nullptr, Language::Chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "LANGUAGE=" << (c.language ? c.language : "-")
                                          << " LC_ALL=" << (c.all ? c.all : "-")
                                          << " LC_MESSAGES=" << (c.messages ? c.messages : "-")
                                          << " LANG=" << (c.lang ? c.lang : "-"));
        EXPECT_EQ(LanguageOf(c.language, c.all, c.messages, c.lang), c.expected);
    }
}

// The ids are the Chinese texts: without a catalogue (a test program binds
// none) a text is its id, and an empty id stays empty (gettext would answer
// the catalogue's header).
TEST(Translation, WithoutCatalogueTheIdIsShown) {
    EXPECT_STREQ(platform::Tr("下载完成"), "下载完成");
    EXPECT_STREQ(platform::Tr(""), "");
    EXPECT_EQ(platform::TrFormat("文件%d : ", 3), "文件3 : ");
}

}  // namespace
