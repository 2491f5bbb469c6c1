#pragma once
// The recovery record of a NetworkManager transaction (`nm-transaction.json` in the
// support directory): what whoever finds the transaction unfinished needs to undo it.
//
// For each profile the transaction modifies or deletes, and each profile active on a
// device under its checkpoint: its settings before the transaction (keyfile text, every
// secret included), every image the transaction wrote of it (what it sent, recorded
// before the call, and what NetworkManager keeps, read back after it), or that it
// deleted it. Besides: the checkpoint's object path (empty: none) and the UUIDs it adds,
// each recorded before its call. A profile is the transaction's to put back only while
// it is the same as one of these (sameProfile).

#include "protocol/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace qen::nm {

struct TransactionRecord {
    struct Profile {
        std::string uuid;
        std::string before;
        std::vector<std::string> written;
        bool deleted = false;
        bool operator==(const Profile&) const = default;
    };
    std::string checkpoint;
    std::vector<Profile> profiles;
    std::vector<std::string> added;

    // The entry of `uuid`; null when the record has none. Valid until `profiles` changes.
    Profile* find(const std::string& uuid);

    Json toJson() const;
    // Nothing when `json` is no record: not an object, or a profile without its UUID or
    // its settings before (undoing such a record would guess).
    static std::optional<TransactionRecord> fromJson(const Json& json);
    bool operator==(const TransactionRecord&) const = default;
};

// Whether two profiles (keyfile text) hold the same settings. NetworkManager writes the
// time of the last activation (`timestamp=`) into every profile it saves: that is its
// bookkeeping, not a setting, and is not compared.
bool sameProfile(const std::string& left, const std::string& right);

} // namespace qen::nm
