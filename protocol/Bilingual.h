#pragma once
// The current language, the one text-selection primitive and bilingual evaluation.
//
// Every text shown to a person is chosen with localized(cs, en). Inside bilingual()
// a thread-local override picks the language; elsewhere the process-wide current
// language decides (English until told otherwise).

#include "protocol/Event.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qen {

AppLanguage getCurrentLanguage();
void setCurrentLanguage(AppLanguage language);

// The thread's override, as text, so that an unknown value can be told apart (it is ignored).
std::optional<std::string> languageOverride();
void setLanguageOverride(std::optional<std::string> value);

std::string localized(std::string_view cs, std::string_view en);

// Runs `builder` once with the Czech override and once with the English one, on
// this thread, and restores the override as it was.
template <typename Builder> auto bilingual(Builder&& builder) {
    auto saved = languageOverride();
    struct Restore {
        std::optional<std::string>& saved;
        ~Restore() { setLanguageOverride(std::move(saved)); }
    } restore{saved};
    setLanguageOverride("cs");
    auto cs = builder();
    setLanguageOverride("en");
    auto en = builder();
    return std::make_pair(std::move(cs), std::move(en));
}

using TextBuilder = std::function<std::string()>;
using DetailsBuilder = std::function<Details()>;

// Builds an event with both languages, carrying the test mark only when `testMark` says so.
// The journal puts on the mark of the session it records the event for (see Journal::append).
HelperEvent makeEvent(bool isError, const TextBuilder& message, const DetailsBuilder& details = nullptr,
                      bool testMark = false);

// The constructors with a fixed pair of texts.
HelperEvent makeEvent(bool isError, std::string_view cs, std::string_view en,
                      const DetailsBuilder& details = nullptr, bool testMark = false);

// Throws HelperError with the text of the current language.
[[noreturn]] void throwHelperError(std::string_view cs, std::string_view en);

} // namespace qen
