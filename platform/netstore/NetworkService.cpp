#include "platform/netstore/NetworkService.h"

#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

#include <algorithm>
#include <array>

namespace qen {

namespace {

constexpr std::array<std::string_view, 5> protocolTypes{prefs::protocolTypeIPv4, "IPv6",
                                                        prefs::protocolTypeDNS, "Proxies", "SMB"};

bool isProtocolType(std::string_view type) {
    return std::find(protocolTypes.begin(), protocolTypes.end(), type) != protocolTypes.end();
}

Json defaultConfiguration(std::string_view type) {
    Json configuration = Json::object();
    if (type == prefs::protocolTypeIPv4)
        configuration[std::string(prefs::ipv4ConfigMethod)] = std::string(prefs::configMethodDHCP);
    return configuration;
}

} // namespace

Json& NetworkService::entry() const {
    Json* found = preferences_->serviceEntry(serviceID_);
    if (!found) throw PreferencesError::status(PreferencesStatus::noKey);
    return *found;
}

std::optional<std::string> NetworkService::name() const {
    return prefs::stringMember(preferences_->serviceEntry(serviceID_), prefs::userDefinedName);
}

void NetworkService::setName(const std::optional<std::string>& name) const {
    Json& service = entry();
    if (name)
        service[std::string(prefs::userDefinedName)] = *name;
    else
        prefs::eraseMember(service, prefs::userDefinedName);
    preferences_->markChanged();
}

bool NetworkService::enabled() const {
    Json* service = preferences_->serviceEntry(serviceID_);
    return service && !prefs::member(service, prefs::inactive);
}

void NetworkService::setEnabled(bool enabled) const {
    Json& service = entry();
    if (enabled)
        prefs::eraseMember(service, prefs::inactive);
    else
        service[std::string(prefs::inactive)] = 1;
    preferences_->markChanged();
}

std::optional<NetworkInterface> NetworkService::interface() const {
    const Json* entity = prefs::objectMember(preferences_->serviceEntry(serviceID_), prefs::interfaceEntity);
    if (!entity) return std::nullopt;
    NetworkInterface interface;
    interface.preferences_ = preferences_;
    interface.serviceID_ = serviceID_;
    interface.bsdName_ = prefs::stringMember(entity, prefs::deviceName);
    interface.interfaceType_ = prefs::stringMember(entity, prefs::hardware);
    if (interface.interfaceType_ == std::optional<std::string>(prefs::hardwareAirPort))
        interface.interfaceType_ = std::string(prefs::interfaceTypeIEEE80211);
    interface.displayName_ = prefs::stringMember(entity, prefs::userDefinedName);
    if (interface.bsdName_)
        if (auto kernel = preferences_->kernelInterfaceNamed(*interface.bsdName_))
            interface.hardwareAddress_ = kernel->hardwareAddressString();
    return interface;
}

void NetworkService::establishDefaultConfiguration() const {
    Json& service = entry();
    if (!prefs::objectMember(&service, prefs::interfaceEntity))
        throw PreferencesError::status(PreferencesStatus::invalidArgument);
    for (auto type : {prefs::protocolTypeIPv4, prefs::protocolTypeDNS})
        if (!prefs::objectMember(&service, type)) service[std::string(type)] = defaultConfiguration(type);
    preferences_->markChanged();
}

std::optional<NetworkProtocol> NetworkService::copyProtocol(std::string_view type) const {
    if (!isProtocolType(type)) throw PreferencesError::status(PreferencesStatus::invalidArgument);
    if (!prefs::objectMember(preferences_->serviceEntry(serviceID_), type)) return std::nullopt;
    return NetworkProtocol(preferences_, serviceID_, std::string(type));
}

void NetworkService::addProtocolType(std::string_view type) const {
    if (!isProtocolType(type)) throw PreferencesError::status(PreferencesStatus::invalidArgument);
    Json& service = entry();
    if (prefs::objectMember(&service, type)) throw PreferencesError::status(PreferencesStatus::keyExists);
    service[std::string(type)] = defaultConfiguration(type);
    preferences_->markChanged();
}

void NetworkService::remove() const {
    entry(); // throws noKey when the service is gone
    for (const auto& set : preferences_->copyAllSets())
        set.dropService(serviceID_); // not every set holds it
    preferences_->working_[std::string(prefs::networkServices)].erase(serviceID_);
    preferences_->markChanged();
}

} // namespace qen
