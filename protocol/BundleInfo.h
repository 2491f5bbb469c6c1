#pragma once
// The helper's bundle information (identifier, executable, version, build) as a small
// key → value table, and the version text every reply carries.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace qen {

using BundleValue = std::variant<std::string, std::int64_t, bool>;
using BundleInfo = std::map<std::string, BundleValue, std::less<>>;

// CFBundleIdentifier AppID + ".Helper", CFBundleExecutable and CFBundleName "QENHelper",
// CFBundleShortVersionString "1.3.2", CFBundleVersion "226", CFBundleDevelopmentRegion "en",
// LSMinimumSystemVersion "27.0".
const BundleInfo& helperBundleInfo();

// Short version " (" build ")", for example "1.3.2 (226)"; a missing or non-string
// entry is written "?".
std::string helperVersionText(const BundleInfo& info = helperBundleInfo());

} // namespace qen
