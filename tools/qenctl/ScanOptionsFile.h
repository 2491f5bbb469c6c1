#pragma once
// The options file of `qenctl scan advanced --options FILE`: one JSON object whose keys
// are the advanced scan's fields (README, "Advanced scans"). The helper's decoder keeps
// a field's default for a value it cannot use; a person editing a file wants to hear
// about it instead, so the file is checked here first.

#include "protocol/AdvancedScanOptions.h"

#include <string>

namespace qenctl {

// The options in `text`. Throws UsageError naming the key for an unknown key or a
// value of the wrong type or outside the field's words (with the words listed), and
// for text that is not one JSON object. Ranges are the helper's to check.
qen::AdvancedScanOptions parseScanOptions(const std::string& text);

} // namespace qenctl
