#include "protocol/Bilingual.h"

#include <mutex>

namespace qen {

namespace {
std::mutex languageLock;
AppLanguage currentLanguage = AppLanguage::en;
thread_local std::optional<std::string> threadOverride;
} // namespace

AppLanguage getCurrentLanguage() {
    std::lock_guard lock(languageLock);
    return currentLanguage;
}

void setCurrentLanguage(AppLanguage language) {
    std::lock_guard lock(languageLock);
    currentLanguage = language;
}

std::optional<std::string> languageOverride() {
    return threadOverride;
}
void setLanguageOverride(std::optional<std::string> value) {
    threadOverride = std::move(value);
}

std::string localized(std::string_view cs, std::string_view en) {
    if (threadOverride == "cs") return std::string(cs);
    if (threadOverride == "en") return std::string(en);
    return std::string(getCurrentLanguage() == AppLanguage::cs ? cs : en);
}

HelperEvent makeEvent(bool isError, const TextBuilder& message, const DetailsBuilder& details,
                      bool testMark) {
    auto [cs, en] = bilingual(message);
    std::pair<Details, Details> rows;
    if (details) rows = bilingual(details);
    HelperEvent event;
    event.date = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    event.message = std::move(cs);
    event.isError = isError;
    if (!rows.first.empty()) event.details = std::move(rows.first);
    if (testMark) event.test = true;
    event.messageEN = std::move(en);
    if (!rows.second.empty()) event.detailsEN = std::move(rows.second);
    return event;
}

HelperEvent makeEvent(bool isError, std::string_view cs, std::string_view en, const DetailsBuilder& details,
                      bool testMark) {
    return makeEvent(
        isError, [&] { return localized(cs, en); }, details, testMark);
}

void throwHelperError(std::string_view cs, std::string_view en) {
    throw HelperError(localized(cs, en));
}

} // namespace qen
