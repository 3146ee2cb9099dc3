// One language per run. Every text the player reads goes through Tr(): the
// Chinese texts are the message ids, po/en.po gives English. The language is
// chosen once, at start, from the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG): an English locale gives English, anything else (a Chinese locale,
// C, POSIX, a language without a catalogue) Chinese. It does not depend on the
// locale being generated on the machine. Log lines are never translated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Marks a text for extraction where it is defined (tables, constants); it
// is translated where it is shown, with Tr().
#define N_(text) text

namespace platform {

enum class Language { Chinese, English };

// The language the environment asks for (no side effect). `language`,
// `all`, `messages` and `lang` are the values of those variables (null or
// empty when unset).
Language LanguageOf(const char* language, const char* all, const char* messages, const char* lang);

// Chooses the language from the environment, sets the C library's locale
// (C.UTF-8 when the player's locale is not generated here or is C/POSIX)
// and binds the "ferrovane" catalogue: the program folder's "locale/" or,
// installed, <datadir>/locale found from the program folder. GTK's own texts
// (its dialogs) follow the same language. Call at the start of main, before
// any thread and before GTK.
void InitTranslation();

// The language chosen by InitTranslation (Chinese before it).
Language CurrentLanguage();

// The LANGUAGE variable as the program found it (nullopt: not set).
// InitTranslation sets it for this run's own texts; the programs this one
// starts (the installer, the file manager) get the player's value back.
std::optional<std::string> LanguageToHandOn();

// The text in the run's language; the id itself when no catalogue has it.
const char* Tr(const char* msgid);
std::string Tr(const std::string& msgid);

// printf of a translated format (which keeps the id's conversions in order).
std::string TrFormat(const char* msgid, ...) __attribute__((format(printf, 1, 2)));

// Where the catalogues were looked for (for the debug output and tests).
std::filesystem::path CatalogueFolder();

}  // namespace platform
