#include "protocol/TunnelOwner.h"

#include "protocol/Coding.h"
#include "protocol/Hashing.h"

namespace qen {

void to_json(Json& json, const TunnelOwner& owner) {
    json = Json::object();
    json["interface"] = owner.interface;
    json["pid"] = owner.pid;
    json["executable"] = owner.executable;
    json["arguments"] = owner.arguments;
    if (owner.connectionName) json["connectionName"] = *owner.connectionName;
}

void from_json(const Json& json, TunnelOwner& owner) {
    coding::requireObject(json, "TunnelOwner");
    TunnelOwner decoded;
    decoded.interface = coding::required<std::string>(json, "interface", "String");
    decoded.pid = coding::required<std::int32_t>(json, "pid", "Int32");
    decoded.executable = coding::required<std::string>(json, "executable", "String");
    decoded.arguments = coding::requiredArray<std::string>(json, "arguments");
    decoded.connectionName = coding::optional<std::string>(json, "connectionName");
    owner = std::move(decoded);
}

} // namespace qen

std::size_t std::hash<qen::TunnelOwner>::operator()(const qen::TunnelOwner& owner) const noexcept {
    std::size_t seed = qen::hashFields(owner.interface, owner.pid, owner.executable, owner.connectionName);
    for (const auto& argument : owner.arguments)
        qen::hashCombine(seed, argument);
    qen::hashCombine(seed, owner.arguments.size());
    return seed;
}
