#include "scan/NmapRunnerProgram.h"

#include "platform/process/FileDescriptors.h"
#include "protocol/Bilingual.h"

namespace qen {

namespace fs = std::filesystem;

fs::path nmapBundleDirectory(const fs::path& executablePath) {
    if (executablePath.empty()) return {};
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(executablePath, error);
    if (error) resolved = executablePath.lexically_normal();
    return resolved.parent_path().parent_path() / "Resources" / "nmap";
}

NmapProgram openBundledNmap(const fs::path& bundleDirectory) {
    NmapProgram nmap;
    nmap.program = bundleDirectory / "bin" / "nmap";
    nmap.dataDirectory = bundleDirectory / "share" / "nmap";
    if (!bundleDirectory.empty()) nmap.fd = files::openExecutable(nmap.program);
    if (!nmap.fd) throwHelperError("V aplikaci není přibalený nmap.", "nmap is not bundled with the app.");
    return nmap;
}

void verifyNmapSignature(const NmapProgram& program, const CodeIdentity& identity, std::string_view teamID,
                         Log& log) {
    // An empty team would be a requirement that nothing can meet.
    if (teamID.empty()) throw HelperError("SecRequirement");
    const VerifyResult result = identity.verify(program.fd.get(), signaturePathFor(program.program),
                                                {std::nullopt, std::string(teamID)});
    if (result) return;
    log.error("nmap refused (" + program.program.string() + "): " + result.reason);
    if (result.status == VerifyResult::Status::cannotCheck)
        throwHelperError("Podpis nmapu nelze ověřit.", "Cannot verify the nmap signature.");
    throwHelperError("Přibalený nmap není podepsaný týmem aplikace – nespustím ho jako root.",
                     "The bundled nmap is not signed by the app's team – refusing to run it as root.");
}

} // namespace qen
