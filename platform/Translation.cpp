#include "platform/Translation.h"

#include <libintl.h>

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/ProgramDirectory.h"

#ifndef FERROVANE_LOCALE_FROM_PROGRAM
#define FERROVANE_LOCALE_FROM_PROGRAM "../../share/locale"
#endif

namespace platform {
namespace {

constexpr const char* kDomain = "ferrovane";

std::atomic<Language> g_language{Language::Chinese};
std::filesystem::path g_catalogues;
bool g_languageSet = false;  // InitTranslation replaced LANGUAGE
std::optional<std::string> g_inheritedLanguage;

bool Set(const char* value) { return value && *value; }

// "en_US.UTF-8" → "en"; "zh_CN" → "zh"; "C.UTF-8" → "C".
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

bool IsCLocale(std::string_view locale) {
    const auto part = LanguagePart(locale);
    return part == "C" || part == "POSIX";
}

std::filesystem::path FindCatalogues() {
    const std::filesystem::path program = GetProgramDirectory();
    std::error_code error;
    // A program folder (the build tree, a portable copy) holds its own.
    if (std::filesystem::is_directory(program / "locale", error)) return program / "locale";
    return (program / FERROVANE_LOCALE_FROM_PROGRAM).lexically_normal();
}

}  // namespace

Language LanguageOf(const char* language, const char* all, const char* messages, const char* lang) {
    // As gettext: the first of LC_ALL, LC_MESSAGES, LANG that is set names
    // the locale; LANGUAGE, a list of languages by preference, is ignored
    // under the C locale.
    const char* locale = Set(all) ? all : Set(messages) ? messages : lang;
    if (!Set(locale) || IsCLocale(locale)) return Language::Chinese;
    if (Set(language)) {
        std::string_view list(language);
        while (!list.empty()) {
            const auto colon = list.find(':');
            const auto part = LanguagePart(list.substr(0, colon));
            if (part == "en") return Language::English;
            if (part == "zh") return Language::Chinese;
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    return LanguagePart(locale) == "en" ? Language::English : Language::Chinese;
}

void InitTranslation() {
    const Language chosen = LanguageOf(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                       std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    g_language = chosen;
    // The player's locale when it exists here; otherwise C.UTF-8, so text
    // stays UTF-8 and the C library does not ignore the language below (it
    // does under plain C).
    const char* set = std::setlocale(LC_ALL, "");
    const std::string_view name = set ? set : "";
    const bool utf8 = name.find("UTF-8") != name.npos || name.find("utf8") != name.npos;
    if (name.empty() || (IsCLocale(name) && !utf8)) std::setlocale(LC_ALL, "C.UTF-8");
    // The C library's gettext follows LANGUAGE whatever the locale is called,
    // so this run's texts and GTK's own dialogs agree on one language.
    if (const char* inherited = std::getenv("LANGUAGE")) g_inheritedLanguage = inherited;
    g_languageSet = true;
    setenv("LANGUAGE", chosen == Language::English ? "en" : "zh_CN", 1);
    g_catalogues = FindCatalogues();
    bindtextdomain(kDomain, g_catalogues.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    // The C library's own texts (strerror) reach the log and the debug
    // output only, which stay in its English: its domain is bound to a
    // place that holds no catalogue.
    bindtextdomain("libc", "/dev/null");
}

Language CurrentLanguage() { return g_language; }

std::optional<std::string> LanguageToHandOn() {
    if (g_languageSet) return g_inheritedLanguage;
    if (const char* current = std::getenv("LANGUAGE")) return std::string(current);
    return std::nullopt;
}

const char* Tr(const char* msgid) {
    if (!msgid || !*msgid) return msgid;  // "" would give the catalogue's header
    return dgettext(kDomain, msgid);
}

std::string Tr(const std::string& msgid) { return Tr(msgid.c_str()); }

std::string TrFormat(const char* msgid, ...) {
    const char* format = Tr(msgid);
    va_list args;
    va_start(args, msgid);
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
#pragma GCC diagnostic pop
    va_end(args);
    return text;
}

std::filesystem::path CatalogueFolder() { return g_catalogues; }

}  // namespace platform
