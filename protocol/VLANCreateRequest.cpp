#include "protocol/VLANCreateRequest.h"

#include "protocol/Coding.h"

namespace qen {

void to_json(Json& json, const VLANCreateRequest& request) {
    json = Json::object();
    json["parentBSD"] = request.parentBSD;
    json["tag"] = request.tag;
    json["description"] = request.description;
    json["config"] = request.config;
    json["primary"] = request.primary;
    json["mtu"] = request.mtu;
}

void from_json(const Json& json, VLANCreateRequest& request) {
    coding::requireObject(json, "VLANCreateRequest");
    VLANCreateRequest decoded;
    decoded.parentBSD = coding::required<std::string>(json, "parentBSD", "String");
    decoded.tag = coding::required<std::int64_t>(json, "tag", "Int");
    decoded.description = coding::required<std::string>(json, "description", "String");
    decoded.config = coding::required<ServiceConfig>(json, "config", "ServiceConfig");
    decoded.primary = coding::required<bool>(json, "primary", "Bool");
    decoded.mtu = coding::required<std::int64_t>(json, "mtu", "Int");
    request = std::move(decoded);
}

} // namespace qen
