#include "protocol/BundleInfo.h"

#include "BuildSettings.h"

namespace qen {

namespace {
std::string entryText(const BundleInfo& info, std::string_view key) {
    const auto found = info.find(key);
    if (found == info.end()) return "?";
    const auto* text = std::get_if<std::string>(&found->second);
    return text ? *text : "?";
}
} // namespace

const BundleInfo& helperBundleInfo() {
    static const BundleInfo info{
        {"CFBundleIdentifier", std::string(build::appID) + ".Helper"},
        {"CFBundleExecutable", std::string("QENHelper")},
        {"CFBundleName", std::string("QENHelper")},
        {"CFBundleShortVersionString", std::string("1.3.2")},
        {"CFBundleVersion", std::string("226")},
        {"CFBundleDevelopmentRegion", std::string("en")},
        {"LSMinimumSystemVersion", std::string("27.0")},
    };
    return info;
}

std::string helperVersionText(const BundleInfo& info) {
    return entryText(info, "CFBundleShortVersionString") + " (" + entryText(info, "CFBundleVersion") + ")";
}

} // namespace qen
