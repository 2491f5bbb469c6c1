#pragma once
// The checks of a service's IPv4 configuration and the small request field checks that
// the VLAN and service operations share. The texts that describe a configuration come
// with protocol/ServiceDescription.h.
//
// Texts are built in the language in force (protocol/Bilingual.h): call these inside a
// bilingual() builder to get both languages.

#include "netconfig/UnicodeText.h"
#include "protocol/Event.h"
#include "protocol/ServiceConfig.h"
#include "protocol/ServiceDescription.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct ValidationIssue {
    enum class Severity { error, warning };
    Severity severity = Severity::error;
    std::string message; // in the language in force when the issue was made

    bool operator==(const ValidationIssue&) const = default;
};

// Every finding, in rule order. Never throws. Besides the fixed rules, a prefix
// outside 0–32 is refused here, before anything computes a mask from it: in manual
// mode as "Mask is missing or invalid." (the configuration prefix is ignored in the
// other modes, which store no address), and for a route's destination, in every
// mode, as "Invalid mask of route <destination>.".
std::vector<ValidationIssue> validate(const ServiceConfig& config);
// Throws HelperError with the message of the first error; warnings never throw.
void validateOrThrow(const ServiceConfig& config);

// A UUID in the 8-4-4-4-12 hexadecimal text form, either letter case.
bool isValidServiceID(std::string_view text);
// containsControlCharacter (Cc or Cf anywhere) comes with netconfig/UnicodeText.h.
// Trimmed of horizontal white space (for the check only), the name is non-empty,
// at most 80 user-perceived characters and free of control characters.
bool isValidServiceName(std::string_view text);
// Interface names and their families: netconfig/InterfaceNames.h.

} // namespace qen

template <> struct std::hash<qen::ValidationIssue> {
    std::size_t operator()(const qen::ValidationIssue& issue) const noexcept;
};
