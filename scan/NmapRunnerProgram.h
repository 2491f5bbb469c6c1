#pragma once
// The application's own nmap: where it lives in the bundle, and the check that the
// application's team signed it before it runs as root.

#include "platform/base/Log.h"
#include "platform/base/UniqueFd.h"
#include "platform/codesign/CodeIdentity.h"

#include <filesystem>
#include <string_view>

namespace qen {

// The bundle's "Resources/nmap" directory for the helper executable at `executablePath`:
// links resolved, the executable name and "MacOS" removed. Empty when the path is empty.
// For "/opt/QEN.app/Contents/MacOS/QENHelper" it is "/opt/QEN.app/Contents/Resources/nmap".
std::filesystem::path nmapBundleDirectory(const std::filesystem::path& executablePath);

struct NmapProgram {
    std::filesystem::path program;       // <bundle>/bin/nmap
    std::filesystem::path dataDirectory; // <bundle>/share/nmap
    UniqueFd fd;                         // the program, open: checked and run through this descriptor
};

// Opens "bin/nmap" of the bundle directory. Throws HelperError "nmap is not bundled
// with the app." when it is not an executable regular file.
NmapProgram openBundledNmap(const std::filesystem::path& bundleDirectory);

// Checks the bytes behind `program.fd` against the signature beside the program, with
// the requirement of the team alone (any signing identifier). Throws HelperError
// "Cannot verify the nmap signature." when nothing could be checked (unreadable file or
// anchor), "SecRequirement" when there is no team to require, and the not-signed-by-the-
// team text when the signature is missing, broken or from anyone else. The reason goes to
// `log`. Nothing is cached: every start checks again.
void verifyNmapSignature(const NmapProgram& program, const CodeIdentity& identity, std::string_view teamID,
                         Log& log);

} // namespace qen
