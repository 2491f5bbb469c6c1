#pragma once
// The two texts that describe a service's IPv4 configuration in the journal and to
// people. They are built in the language in force (protocol/Bilingual.h): call them
// inside a bilingual() builder to get both languages.

#include "protocol/Event.h"
#include "protocol/ServiceConfig.h"

#include <string>
#include <string_view>

namespace qen {

// One line for event messages: "DHCP", "Off", "Static", "10.0.0.5/24", each manual
// form followed by " → <router>" when a router is set.
std::string summary(const ServiceConfig& config);
// Label/value rows; each label is preceded by labelPrefix + " – " unless labelPrefix
// is empty. Safe for any decoded configuration: a prefix outside 0–32 shows the mask "—".
Details configDetails(const ServiceConfig& config, std::string_view labelPrefix = {});

} // namespace qen
