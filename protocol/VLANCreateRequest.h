#pragma once
// One entry of a createVLANs request: a tagged VLAN on a physical adapter with the
// IPv4 configuration of its new service. Decoding checks types only; the entry's
// values are checked when the VLAN is created.

#include "protocol/JsonFwd.h"
#include "protocol/ServiceConfig.h"

#include <cstdint>
#include <string>

namespace qen {

struct VLANCreateRequest {
    std::string parentBSD;   // BSD name of the physical Ethernet adapter
    std::int64_t tag = 0;    // VLAN ID, valid from 2 to 4094
    std::string description; // free text for the service name; may be empty
    ServiceConfig config;
    bool primary = false;    // true: top of the service order; false: the end
    std::int64_t mtu = 1500; // valid from 1280 to 1500

    bool operator==(const VLANCreateRequest&) const = default;
};

// All six keys are required.
void to_json(Json& json, const VLANCreateRequest& request);
void from_json(const Json& json, VLANCreateRequest& request);

} // namespace qen
