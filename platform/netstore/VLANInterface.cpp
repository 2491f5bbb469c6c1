#include "platform/netstore/VLANInterface.h"

#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

namespace qen {

std::optional<int64_t> VLANInterface::tag() const {
    return prefs::integerMember(preferences_->vlanEntry(bsdName_), prefs::vlanTag);
}

std::optional<NetworkInterface> VLANInterface::physicalInterface() const {
    auto device = prefs::stringMember(preferences_->vlanEntry(bsdName_), prefs::vlanDevice);
    if (!device) return std::nullopt;
    return preferences_->kernelInterfaceNamed(*device);
}

std::optional<std::string> VLANInterface::localizedDisplayName() const {
    return prefs::stringMember(preferences_->vlanEntry(bsdName_), prefs::userDefinedName);
}

void VLANInterface::setLocalizedDisplayName(const std::string& name) const {
    Json* entry = preferences_->vlanEntry(bsdName_);
    if (!entry) throw PreferencesError::status(PreferencesStatus::noKey);
    (*entry)[std::string(prefs::userDefinedName)] = name;
    preferences_->markChanged();
}

void VLANInterface::remove() const {
    if (!preferences_->vlanEntry(bsdName_)) throw PreferencesError::status(PreferencesStatus::noKey);
    preferences_->vlanEntries().erase(bsdName_);
    preferences_->markChanged();
}

NetworkInterface VLANInterface::asInterface() const {
    NetworkInterface interface;
    interface.preferences_ = preferences_;
    interface.bsdName_ = bsdName_;
    interface.interfaceType_ = std::string(prefs::interfaceTypeVLAN);
    if (auto kernel = preferences_->kernelInterfaceNamed(bsdName_))
        interface.hardwareAddress_ = kernel->hardwareAddressString();
    interface.displayName_ = localizedDisplayName();
    return interface;
}

} // namespace qen
