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

Json* NetworkService::entry() const {
    Json* found = preferences_->serviceEntry(serviceID_);
    if (!found) preferences_->fail(PreferencesError::status(PreferencesStatus::noKey));
    return found;
}

std::optional<std::string> NetworkService::name() const {
    return prefs::stringMember(preferences_->serviceEntry(serviceID_), prefs::userDefinedName);
}

bool NetworkService::setName(const std::optional<std::string>& name) const {
    Json* service = entry();
    if (!service) return false;
    if (name)
        (*service)[std::string(prefs::userDefinedName)] = *name;
    else
        prefs::eraseMember(*service, prefs::userDefinedName);
    preferences_->markChanged();
    return true;
}

bool NetworkService::enabled() const {
    Json* service = preferences_->serviceEntry(serviceID_);
    return service && !prefs::member(service, prefs::inactive);
}

bool NetworkService::setEnabled(bool enabled) const {
    Json* service = entry();
    if (!service) return false;
    if (enabled)
        prefs::eraseMember(*service, prefs::inactive);
    else
        (*service)[std::string(prefs::inactive)] = 1;
    preferences_->markChanged();
    return true;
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

bool NetworkService::establishDefaultConfiguration() const {
    Json* service = entry();
    if (!service) return false;
    if (!prefs::objectMember(service, prefs::interfaceEntity))
        return preferences_->fail(PreferencesError::status(PreferencesStatus::invalidArgument));
    for (auto type : {prefs::protocolTypeIPv4, prefs::protocolTypeDNS})
        if (!prefs::objectMember(service, type)) (*service)[std::string(type)] = defaultConfiguration(type);
    preferences_->markChanged();
    return true;
}

std::optional<NetworkProtocol> NetworkService::copyProtocol(std::string_view type) const {
    if (!isProtocolType(type)) {
        preferences_->fail(PreferencesError::status(PreferencesStatus::invalidArgument));
        return std::nullopt;
    }
    Json* service = entry();
    if (!service) return std::nullopt;
    if (!prefs::objectMember(service, type)) {
        preferences_->fail(PreferencesError::status(PreferencesStatus::noKey));
        return std::nullopt;
    }
    return NetworkProtocol(preferences_, serviceID_, std::string(type));
}

bool NetworkService::addProtocolType(std::string_view type) const {
    if (!isProtocolType(type))
        return preferences_->fail(PreferencesError::status(PreferencesStatus::invalidArgument));
    Json* service = entry();
    if (!service) return false;
    if (prefs::objectMember(service, type))
        return preferences_->fail(PreferencesError::status(PreferencesStatus::keyExists));
    (*service)[std::string(type)] = defaultConfiguration(type);
    preferences_->markChanged();
    return true;
}

bool NetworkService::remove() const {
    if (!entry()) return false;
    for (const auto& set : preferences_->copyAllSets())
        set.removeService(*this); // not every set holds it
    preferences_->working_[std::string(prefs::networkServices)].erase(serviceID_);
    preferences_->markChanged();
    return true;
}

} // namespace qen
