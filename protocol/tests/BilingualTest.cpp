#include "protocol/Bilingual.h"

#include <gtest/gtest.h>
#include <thread>

namespace qen {
namespace {

struct LanguageGuard {
    ~LanguageGuard() {
        setCurrentLanguage(AppLanguage::en);
        setLanguageOverride(std::nullopt);
    }
};

TEST(Bilingual, EnglishUntilToldOtherwise) {
    LanguageGuard guard;
    EXPECT_EQ(localized("ahoj", "hello"), "hello");
}

TEST(Bilingual, CurrentLanguageHoldsOnEveryThreadButOverrideWins) {
    LanguageGuard guard;
    setCurrentLanguage(AppLanguage::cs);
    std::string fromThread;
    std::thread([&] { fromThread = localized("ahoj", "hello"); }).join();
    EXPECT_EQ(fromThread, "ahoj");
    auto [cs, en] = bilingual([] { return localized("ahoj", "hello"); });
    EXPECT_EQ(cs, "ahoj");
    EXPECT_EQ(en, "hello");
}

TEST(Bilingual, UnknownOverrideIsIgnored) {
    LanguageGuard guard;
    setLanguageOverride("de");
    EXPECT_EQ(localized("ahoj", "hello"), "hello");
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(localized("ahoj", "hello"), "ahoj");
}

TEST(Bilingual, RestoresTheOuterOverride) {
    LanguageGuard guard;
    EXPECT_FALSE(languageOverride());
    bilingual([] { return std::string(); });
    EXPECT_FALSE(languageOverride());
    setLanguageOverride("cs");
    bilingual([] {
        bilingual([] { return 0; });
        return 0;
    });
    EXPECT_EQ(languageOverride(), "cs");
}

TEST(MakeEvent, BothLanguagesAndAbsentEmptyDetails) {
    LanguageGuard guard;
    setCurrentLanguage(AppLanguage::cs);
    auto event = makeEvent(false, "Helper spuštěn", "Helper started", [] { return Details{}; });
    EXPECT_EQ(event.message, "Helper spuštěn");
    EXPECT_EQ(event.messageEN, "Helper started");
    EXPECT_FALSE(event.details);
    EXPECT_FALSE(event.detailsEN);
    EXPECT_FALSE(event.test);
}

TEST(MakeEvent, DetailsPerLanguageAndTestMark) {
    LanguageGuard guard;
    auto event = makeEvent(
        true, "Chyba", "Error",
        [] {
            return Details{{localized("Cesta", "Path"), "/x"}};
        },
        true);
    ASSERT_TRUE(event.details && event.detailsEN);
    EXPECT_EQ((*event.details)[0].label, "Cesta");
    EXPECT_EQ((*event.detailsEN)[0].label, "Path");
    EXPECT_EQ(event.test, true);
    auto unmarked = makeEvent(false, "a", "b");
    EXPECT_FALSE(unmarked.test);
}

} // namespace
} // namespace qen
