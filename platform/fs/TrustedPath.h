#pragma once
// Whether root may trust what a path names: code to run, or an anchor to judge code by.
// Anyone who can change a directory on the way can swap what the path names, and
// anyone who can write the file can change it after it was checked, so every step of
// the way must be root's alone.

#include <filesystem>
#include <optional>
#include <string>

namespace qen {

// Nothing when every component of the absolute `path`, each link on the way and each
// component of what the links name, is owned by root and not writable by group or
// others; a directory writable by others counts as root's only when it is sticky (as
// /tmp), since then nobody else can remove or rename root's entries in it. Otherwise
// the reason, for the log: "<component> is owned by uid N, not by root", "<component>
// is writable by group or others", "<component> cannot be examined: <system's text>".
// Never throws.
std::optional<std::string> whyNotRootsAlone(const std::filesystem::path& path);

} // namespace qen
