#pragma once
// The journal events of the DHCP guard. Messages are built per language; the
// details of the registered, kept and restored events per language too, those of
// a blocked service once (see blockedServiceDetails).

#include "netconfig/ConfigurationSnapshot.h"
#include "protocol/Event.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen::guard_events {

// The openings and the label by which the repair recognises an earlier block.
inline constexpr std::string_view blockedOpeningCS = "DHCP zablokováno";
inline constexpr std::string_view blockedOpeningEN = "DHCP blocked";
inline constexpr std::string_view serviceIDLabelCS = "ID služby";
inline constexpr std::string_view serviceIDLabelEN = "Service ID";

// `count` distinct services; `services` as read, one row entry each.
HelperEvent registered(std::size_t count, const std::vector<ServiceInfo>& services);
HelperEvent kept(const ServiceInfo& service);

// Service, Service ID, Interface, MAC, Interface name, Interface type, What happened
// and the service's configuration before, in the language in force. `match` is the
// interface of the service's BSD name, if any.
Details blockedServiceDetails(const ServiceInfo& service, const PhysicalInterfaceInfo* match);
// `details` from blockedServiceDetails; the action rows are added here, in the
// language in force, and the whole list is stored for both languages.
HelperEvent blocked(const ServiceInfo& service, Details details);
// `result`: the Result row's text when the change was saved all the same.
HelperEvent turnOffFailed(const ServiceInfo& service, Details details, const std::string& error,
                          const std::optional<std::string>& result = std::nullopt);

HelperEvent restored(const ServiceInfo& service);
// Without details, unless the change was saved all the same: then one Result row (`result`).
HelperEvent restoreFailed(const ServiceInfo& service, const std::string& error,
                          const std::optional<std::string>& result = std::nullopt);

HelperEvent cannotMonitor();

} // namespace qen::guard_events
