#pragma once
// Remembering and forgetting Wi-Fi networks: the interface's list of preferred
// networks and the network's password. The list is changed through the profile store
// first; when that cannot be done, the system's command-line tool does it instead.
// The password never leaves the helper for a command line: it goes only into the
// secret store, after the network is in the list.

#include "platform/process/ToolPaths.h"
#include "platform/wifi/WifiProfiles.h"
#include "platform/wifi/WifiSecrets.h"
#include "protocol/Event.h"
#include "protocol/Protocol.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qen {

class WiFiNetworks {
  public:
    using InterfaceCheck = std::function<bool(const std::string& interface)>;

    // `networkTool` is nmcli: the fallback for list changes, and told to reload
    // the stored connections after a change; each run of it is killed after `toolDeadline`.
    // `kernelHasInterface` says whether the system has a link of that name now, of
    // whatever kind.
    WiFiNetworks(WifiProfiles& profiles, WifiSecrets& secrets, std::string networkTool,
                 InterfaceCheck kernelHasInterface,
                 std::chrono::milliseconds toolDeadline = defaultToolDeadline);

    // Both return the journal rows of the change, built once in the current language, or
    // throw HelperError: for invalid input (nothing done) and when the fallback tool failed.
    // They block until the tool has exited; run them on the work queue.
    Details remember(const request::RememberWiFi& request);
    Details forget(const request::ForgetWiFi& request);

  private:
    // Puts the network first in the list; the row for "Known networks", or nothing with the
    // store's failure text in `failure`. Throws HelperError when the interface is a link of
    // another kind: no tool can make a Wi-Fi network of it.
    std::optional<LogDetail> addToList(const request::RememberWiFi& request, std::string& failure);
    // The tool's arguments for adding the network first in the list.
    std::vector<std::string> addArguments(const request::RememberWiFi& request) const;
    // Drops the network from the list; false when the store could not do it.
    bool removeFromList(const request::ForgetWiFi& request, Details& details);
    // The same through the tool: deletes the network's Wi-Fi profiles and no other of its name.
    // Throws HelperError with the tool's output when it cannot list or delete them.
    void removeWithTool(const request::ForgetWiFi& request, Details& details);
    void announceChanges() const;

    WifiProfiles& profiles_;
    WifiSecrets& secrets_;
    std::string networkTool_;
    InterfaceCheck kernelHasInterface_;
    std::chrono::milliseconds toolDeadline_;
};

} // namespace qen
