#include "tools/qenctl/EventText.h"

#include <algorithm>
#include <chrono>

namespace qenctl {

namespace {

// Display width of UTF-8 text, counting code points (the labels are short and Latin).
size_t width(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string dateText(qen::Timestamp date) {
    auto days = std::chrono::floor<std::chrono::days>(date);
    std::chrono::year_month_day ymd(days);
    std::chrono::hh_mm_ss time(date - days);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                  time.minutes().count(), static_cast<long>(time.seconds().count()));
    return text;
}

} // namespace

std::string eventText(const qen::HelperEvent& event, qen::AppLanguage language) {
    const bool english = language == qen::AppLanguage::en;
    const std::string& message = english && event.messageEN ? *event.messageEN : event.message;
    const auto& details = english && event.detailsEN ? event.detailsEN : event.details;
    std::string text = dateText(event.date) + (event.isError ? "  ✗ " : "    ") + message;
    if (event.test) text += "  [test]";
    text += '\n';
    if (details) {
        size_t labelWidth = 0;
        for (const auto& row : *details)
            labelWidth = std::max(labelWidth, width(row.label));
        for (const auto& row : *details)
            text += "      " + row.label + ":" + std::string(labelWidth - width(row.label) + 1, ' ') +
                    row.value + '\n';
    }
    return text;
}

std::string replyText(const qen::HelperReply& reply, qen::AppLanguage language) {
    std::string text;
    if (reply.ok)
        text = "ok";
    else
        text = "failed: " + reply.message.value_or("?");
    text += '\n';
    for (const auto& event : reply.actions)
        text += eventText(event, language);
    return text;
}

} // namespace qenctl
