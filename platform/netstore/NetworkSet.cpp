#include "platform/netstore/NetworkSet.h"

#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

#include <algorithm>

namespace qen {

namespace {

Json* servicesOf(Json* set) {
    return prefs::objectMember(prefs::objectMember(set, prefs::network), prefs::service);
}

Json* orderOf(Json* set) {
    Json* ipv4 =
        prefs::objectMember(prefs::objectMember(prefs::objectMember(set, prefs::network), prefs::global),
                            prefs::protocolTypeIPv4);
    Json* order = prefs::member(ipv4, prefs::serviceOrder);
    return order && order->is_array() ? order : nullptr;
}

Json& ensureOrder(Json& set) {
    Json& ipv4 =
        prefs::ensureObject(prefs::ensureObject(prefs::ensureObject(set, prefs::network), prefs::global),
                            prefs::protocolTypeIPv4);
    Json& order = ipv4[std::string(prefs::serviceOrder)];
    if (!order.is_array()) order = Json::array();
    return order;
}

} // namespace

Json& NetworkSet::entry() const {
    Json* found = preferences_->setEntry(setID_);
    if (!found) throw PreferencesError::status(PreferencesStatus::noKey);
    return *found;
}

std::optional<std::string> NetworkSet::name() const {
    return prefs::stringMember(preferences_->setEntry(setID_), prefs::userDefinedName);
}

void NetworkSet::setName(const std::string& name) const {
    entry()[std::string(prefs::userDefinedName)] = name;
    preferences_->markChanged();
}

std::vector<NetworkService> NetworkSet::services() const {
    std::vector<NetworkService> services;
    if (Json* members = servicesOf(preferences_->setEntry(setID_)))
        for (const auto& [serviceID, link] : members->items())
            if (preferences_->serviceEntry(serviceID))
                services.push_back(NetworkService(preferences_, serviceID));
    return services;
}

void NetworkSet::addService(const NetworkService& service) const {
    Json& set = entry();
    if (!preferences_->serviceEntry(service.serviceID()))
        throw PreferencesError::status(PreferencesStatus::noKey);
    Json& members = prefs::ensureObject(prefs::ensureObject(set, prefs::network), prefs::service);
    if (members.contains(service.serviceID())) throw PreferencesError::status(PreferencesStatus::keyExists);
    members[service.serviceID()] =
        Json{{std::string(prefs::link), "/NetworkServices/" + service.serviceID()}};
    Json& order = ensureOrder(set);
    if (std::find(order.begin(), order.end(), Json(service.serviceID())) == order.end())
        order.push_back(service.serviceID());
    preferences_->markChanged();
}

void NetworkSet::removeService(const NetworkService& service) const {
    if (!dropService(service.serviceID())) throw PreferencesError::status(PreferencesStatus::noKey);
}

bool NetworkSet::dropService(const std::string& serviceID) const {
    Json& set = entry();
    Json* members = servicesOf(&set);
    if (!members || !members->contains(serviceID)) return false;
    members->erase(serviceID);
    if (Json* order = orderOf(&set)) {
        Json kept = Json::array();
        for (auto& member : *order)
            if (member != Json(serviceID)) kept.push_back(std::move(member));
        *order = std::move(kept);
    }
    preferences_->markChanged();
    return true;
}

std::optional<std::vector<std::string>> NetworkSet::serviceOrder() const {
    Json* order = orderOf(preferences_->setEntry(setID_));
    if (!order) return std::nullopt;
    std::vector<std::string> serviceIDs;
    for (const auto& serviceID : *order)
        if (serviceID.is_string()) serviceIDs.push_back(serviceID.get<std::string>());
    return serviceIDs;
}

void NetworkSet::setServiceOrder(const std::vector<std::string>& order) const {
    ensureOrder(entry()) = Json(order);
    preferences_->markChanged();
}

void NetworkSet::setCurrent() const {
    entry(); // throws noKey when the set is gone
    preferences_->working_[std::string(prefs::currentSet)] = "/Sets/" + setID_;
    preferences_->markChanged();
}

} // namespace qen
