#include "ifaces/ActiveMAC.h"

#include "ifaces/IfconfigOutput.h"
#include "netconfig/ServiceValidation.h"
#include "system/CommandRunner.h"

namespace qen {

std::optional<std::string> activeMAC(const ToolPaths& tools, const std::string& bsdName) {
    if (!matchesInterfacePattern(bsdName)) return std::nullopt;
    return parseActiveMAC(runCommand(tools.ifconfig(), {bsdName}, tools.deadline()).output);
}

} // namespace qen
