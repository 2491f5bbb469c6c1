#pragma once
// The change between two hosts texts, as journal detail rows.

#include "protocol/Event.h"

#include <string_view>

namespace qen {

// Lines are the non-empty pieces between LFs, compared whole and untrimmed. A line is
// added when no old line equals it and removed when no new line equals it, each in its
// order and with its repetitions; moved lines are neither. Rows, labels in the current
// language: "Added lines" = count, "Removed lines" = count, then "+" and the line for
// the first 25 added lines, then "−" (U+2212) and the line for the first 25 removed ones.
Details hostsDiff(std::string_view oldText, std::string_view newText);

} // namespace qen
