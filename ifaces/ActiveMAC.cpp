#include "ifaces/ActiveMAC.h"

#include "ifaces/IfconfigOutput.h"
#include "netconfig/InterfaceNames.h"
#include "system/CommandRunner.h"

namespace qen {

std::optional<std::string> activeMAC(const ToolPaths& tools, const std::string& bsdName) {
    if (!isInterfaceName(bsdName)) return std::nullopt;
    return parseActiveMAC(runCommand(tools.ifconfig(), {bsdName}, tools.deadline()).output);
}

} // namespace qen
