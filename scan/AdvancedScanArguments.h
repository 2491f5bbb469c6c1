#pragma once
// nmap's argument list for an advanced scan, and the command line shown for it.

#include "protocol/AdvancedScanOptions.h"

#include <string>
#include <vector>

namespace qen {

// The options as nmap arguments, in nmap's fixed order, without the targets and
// without the data-directory and XML-output arguments the runner adds.
// Throws AdvancedScanOptions::Invalid with the first validation message when the
// options do not validate; nothing else from outside reaches the list.
std::vector<std::string> scanArguments(const AdvancedScanOptions& options);

// "nmap", the arguments (none when invalid) and the targets, joined with spaces; an
// element holding a space or "(" is wrapped in single quotes. For display only: the
// command is never run through a shell. Never throws.
std::string commandPreview(const AdvancedScanOptions& options);

} // namespace qen
