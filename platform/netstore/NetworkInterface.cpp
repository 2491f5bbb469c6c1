#include "platform/netstore/NetworkInterface.h"

#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

namespace qen {

std::optional<std::string> NetworkInterface::localizedDisplayName() const {
    if (auto vlan = asVLAN())
        if (auto name = vlan->localizedDisplayName()) return name;
    return displayName_;
}

std::optional<int64_t> NetworkInterface::mtu() const {
    if (!serviceID_) return std::nullopt;
    Json* service = preferences_->serviceEntry(*serviceID_);
    return prefs::integerMember(prefs::objectMember(service, prefs::ethernetEntity), prefs::mtu);
}

void NetworkInterface::setMTU(int64_t mtu) const {
    if (!serviceID_ || mtu < 68 || mtu > 65535)
        throw PreferencesError::status(PreferencesStatus::invalidArgument);
    Json* service = preferences_->serviceEntry(*serviceID_);
    if (!service) throw PreferencesError::status(PreferencesStatus::noKey);
    if (bsdName_ && interfaceType_ == std::optional<std::string>(prefs::interfaceTypeVLAN))
        preferences_->checkVLANMTUFitsParent(*bsdName_, mtu);
    prefs::ensureObject(*service, prefs::ethernetEntity)[std::string(prefs::mtu)] = mtu;
    preferences_->markChanged();
}

std::optional<VLANInterface> NetworkInterface::asVLAN() const {
    if (!preferences_ || !bsdName_ || interfaceType_ != std::optional<std::string>(prefs::interfaceTypeVLAN))
        return std::nullopt;
    if (!preferences_->vlanEntry(*bsdName_)) return std::nullopt;
    return VLANInterface(preferences_, *bsdName_);
}

} // namespace qen
