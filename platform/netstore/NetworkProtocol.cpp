#include "platform/netstore/NetworkProtocol.h"

#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

namespace qen {

Json* NetworkProtocol::entity() const {
    return prefs::objectMember(preferences_->serviceEntry(serviceID_), type_);
}

std::optional<Json> NetworkProtocol::configuration() const {
    Json* stored = entity();
    if (!stored) return std::nullopt;
    Json configuration = *stored;
    configuration.erase(std::string(prefs::inactive));
    if (configuration.empty() && !stored->empty()) return std::nullopt; // only the disabled mark
    return configuration;
}

void NetworkProtocol::setConfiguration(const std::optional<Json>& configuration) const {
    if (configuration && !configuration->is_object())
        throw PreferencesError::status(PreferencesStatus::invalidArgument);
    Json* stored = entity();
    if (!stored) throw PreferencesError::status(PreferencesStatus::noKey);
    Json replacement = configuration.value_or(Json::object());
    replacement.erase(std::string(prefs::inactive));
    if (stored->contains(std::string(prefs::inactive))) replacement[std::string(prefs::inactive)] = 1;
    if (replacement == *stored) return;
    *stored = std::move(replacement);
    preferences_->markChanged();
}

bool NetworkProtocol::enabled() const {
    Json* stored = entity();
    return stored && !stored->contains(std::string(prefs::inactive));
}

void NetworkProtocol::setEnabled(bool enabled) const {
    Json* stored = entity();
    if (!stored) throw PreferencesError::status(PreferencesStatus::noKey);
    if (enabled == !stored->contains(std::string(prefs::inactive))) return;
    if (enabled)
        stored->erase(std::string(prefs::inactive));
    else
        (*stored)[std::string(prefs::inactive)] = 1;
    preferences_->markChanged();
}

} // namespace qen
