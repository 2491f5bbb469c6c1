// Writing a profile back: only what the store changed differs from the profile as read.

#include "platform/netstore/nm/ProfileMapping.h"

#include "platform/netstore/NetworkPreferencesKeys.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace qen::nm {
namespace {

constexpr const char* uuid = "5e0c9a4e-3d1b-4f5e-8a0b-2c7d9e1f4a60";

std::string key(std::string_view name) {
    return std::string(name);
}

// An Ethernet profile on en1 with manual IPv4 and the given `[ipv4]` route lines.
Keyfile profileWithRoutes(const std::string& routeLines) {
    return Keyfile::parse(std::string("[connection]\nid=Office\nuuid=") + uuid +
                          "\ntype=ethernet\ninterface-name=en1\n"
                          "[ipv4]\naddress1=10.0.20.5/24\nmethod=manual\n" +
                          routeLines);
}

struct Route {
    const char* destination;
    const char* mask;
    const char* gateway;
};

// Every `[ipv4]` entry about routes, in the order the profile holds them.
std::vector<std::pair<std::string, std::string>> routeLines(const Keyfile& keyfile) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& entry : keyfile.section("ipv4")->entries)
        if (entry.first.starts_with("route") && entry.first != "route-metric") lines.push_back(entry);
    return lines;
}

TEST(ProfileMapping, RoutesTheStoreKeepsKeepTheirMetricAndOptions) {
    struct Case {
        const char* name;
        std::string before; // the profile's route lines as read
        std::vector<Route> wanted;
        std::vector<std::pair<std::string, std::string>> written;
    };
    const std::vector<Case> cases = {
        {"a route added after one with a metric and a table",
         "route1=203.0.113.0/24,10.0.20.254,50\nroute1_options=table=100\n",
         {{"203.0.113.0", "255.255.255.0", "10.0.20.254"}, {"198.51.100.0", "255.255.255.0", "10.0.20.253"}},
         {{"route1", "203.0.113.0/24,10.0.20.254,50"},
          {"route1_options", "table=100"},
          {"route2", "198.51.100.0/24,10.0.20.253"}}},
        {"the first of two removed: the second is route1 with its own options",
         "route1=203.0.113.0/24,10.0.20.254,50\nroute1_options=table=100\n"
         "route2=198.51.100.0/24,10.0.20.253,60\nroute2_options=onlink=true\n",
         {{"198.51.100.0", "255.255.255.0", "10.0.20.253"}},
         {{"route1", "198.51.100.0/24,10.0.20.253,60"}, {"route1_options", "onlink=true"}}},
        {"another gateway is another route",
         "route1=203.0.113.0/24,10.0.20.254,50\nroute1_options=table=100\n",
         {{"203.0.113.0", "255.255.255.0", "10.0.20.1"}},
         {{"route1", "203.0.113.0/24,10.0.20.1"}}},
        {"another prefix is another route",
         "route1=203.0.113.0/24,10.0.20.254,50\n",
         {{"203.0.113.0", "255.255.0.0", "10.0.20.254"}},
         {{"route1", "203.0.113.0/16,10.0.20.254"}}},
        {"a route without a gateway (0.0.0.0 before its metric) is kept as it is",
         "route1=10.99.0.0/16,0.0.0.0,70\n",
         {{"10.99.0.0", "255.255.0.0", nullptr}, {"10.98.0.0", "255.255.0.0", "10.0.20.1"}},
         {{"route1", "10.99.0.0/16,0.0.0.0,70"}, {"route2", "10.98.0.0/16,10.0.20.1"}}},
        {"numbers with gaps are closed",
         "route3=203.0.113.0/24,10.0.20.254,50\nroute7=198.51.100.0/24,10.0.20.253\n",
         {{"203.0.113.0", "255.255.255.0", "10.0.20.254"},
          {"198.51.100.0", "255.255.255.0", "10.0.20.253"},
          {"192.0.2.0", "255.255.255.0", "10.0.20.252"}},
         {{"route1", "203.0.113.0/24,10.0.20.254,50"},
          {"route2", "198.51.100.0/24,10.0.20.253"},
          {"route3", "192.0.2.0/24,10.0.20.252"}}},
    };
    for (const auto& c : cases) {
        const Keyfile read = profileWithRoutes(c.before);
        const Json before = contentsFromProfiles({{uuid, read, false, std::nullopt}}, nullptr);
        Json after = before;
        Json routes = Json::array();
        for (const auto& route : c.wanted) {
            Json entry{{key(prefs::routeDestinationAddress), route.destination},
                       {key(prefs::routeSubnetMask), route.mask}};
            if (route.gateway) entry[key(prefs::routeGatewayAddress)] = route.gateway;
            routes.push_back(entry);
        }
        const std::string serviceID = serviceIDForUUID(uuid);
        after[key(prefs::networkServices)][serviceID][key(prefs::protocolTypeIPv4)]
             [key(prefs::ipv4AdditionalRoutes)] = routes;
        const Keyfile written = writeProfile(before, after, serviceID, read);
        EXPECT_EQ(routeLines(written), c.written) << c.name;
        // Nothing else of the profile moved.
        Keyfile rest = written;
        rest.eraseIf("ipv4", [](std::string_view name) { return name.starts_with("route"); });
        Keyfile readRest = read;
        readRest.eraseIf("ipv4", [](std::string_view name) { return name.starts_with("route"); });
        EXPECT_EQ(rest, readRest) << c.name;
    }
}

// A service's place in the order becomes its `cz.qen.order`: its position among the
// order's service IDs (anything else in the list does not count); none when it is not there.
TEST(ProfileMapping, AServicesPlaceInTheOrderIsItsPositionAmongTheOrdersIDs) {
    const std::string other = "0b9f2a3c-1111-4e2d-9c3b-7a6e5d4c3b2a";
    auto ethernet = [](const std::string& id, const std::string& name, const std::string& interface) {
        return Keyfile::parse("[connection]\nid=" + name + "\nuuid=" + id +
                              "\ntype=ethernet\ninterface-name=" + interface + "\n[ipv4]\nmethod=auto\n");
    };
    const Json read = contentsFromProfiles({{uuid, ethernet(uuid, "Office", "en1"), false, std::nullopt},
                                            {other, ethernet(other, "Lab", "en2"), false, std::nullopt}},
                                           nullptr);
    const std::string office = serviceIDForUUID(uuid);
    const std::string lab = serviceIDForUUID(other);
    const std::string setID = read[key(prefs::currentSet)].get<std::string>().substr(6);
    const struct {
        const char* name;
        Json order;
        std::optional<std::string> officePosition, labPosition;
    } cases[] = {
        {"both", Json::array({lab, office}), "1", "0"},
        {"something that is no ID before them", Json::array({7, office, nullptr, lab}), "0", "1"},
        {"one of them", Json::array({lab}), std::nullopt, "0"},
        {"none", Json::array(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json contents = read;
        contents[key(prefs::sets)][setID][key(prefs::network)][key(prefs::global)]
                [key(prefs::protocolTypeIPv4)][key(prefs::serviceOrder)] = c.order;
        EXPECT_EQ(ownedSettings(contents, office).raw("user", "cz.qen.order"), c.officePosition);
        EXPECT_EQ(ownedSettings(contents, lab).raw("user", "cz.qen.order"), c.labPosition);
    }
}

// A commit writes the services whose owned settings changed: a change of the service itself,
// of its place in the order (its route metric) or of its VLAN's entry counts; one elsewhere
// does not. Each answer is also checked against comparing every service's owned settings.
TEST(ProfileMapping, ChangedServicesAreThoseWhoseOwnedSettingsDiffer) {
    const std::string lab = "0b9f2a3c-1111-4e2d-9c3b-7a6e5d4c3b2a";
    const std::string vlan = "7c1d3e5f-2222-4a6b-8c9d-0e1f2a3b4c5d";
    const Json read = contentsFromProfiles(
        {{uuid,
          Keyfile::parse(std::string("[connection]\nid=Office\nuuid=") + uuid +
                         "\ntype=ethernet\ninterface-name=en1\n[ipv4]\nmethod=manual\naddress1=10.0.20.5/24\n"
                         "[user]\ncz.qen.order=0\n"),
          false, std::nullopt},
         {lab,
          Keyfile::parse(
              "[connection]\nid=Lab\nuuid=" + lab +
              "\ntype=ethernet\ninterface-name=en2\n[ipv4]\nmethod=auto\n[user]\ncz.qen.order=1\n"),
          false, std::nullopt},
         {vlan,
          Keyfile::parse(
              "[connection]\nid=Lab VLAN\nuuid=" + vlan +
              "\ntype=vlan\ninterface-name=en1.30\n[vlan]\nparent=en1\nid=30\n[ipv4]\nmethod=auto\n"),
          false, std::nullopt}},
        nullptr);
    const std::string office = serviceIDForUUID(uuid), labID = serviceIDForUUID(lab),
                      vlanID = serviceIDForUUID(vlan);
    const std::string setID = read[key(prefs::currentSet)].get<std::string>().substr(6);
    auto order = [&](Json& contents) -> Json& {
        return contents[key(prefs::sets)][setID][key(prefs::network)][key(prefs::global)]
                       [key(prefs::protocolTypeIPv4)][key(prefs::serviceOrder)];
    };
    auto service = [&](Json& contents, const std::string& id) -> Json& {
        return contents[key(prefs::networkServices)][id];
    };
    const struct {
        const char* name;
        std::function<void(Json&)> edit;
        std::vector<std::string> changed;
    } cases[] = {
        {"nothing", [](Json&) {}, {}},
        {"one service's name",
         [&](Json& c) { service(c, labID)[key(prefs::userDefinedName)] = "Lab 2"; },
         {labID}},
        {"the order swapped",
         [&](Json& c) {
             order(c) = Json::array({labID, office});
         },
         {office, labID}},
        {"a VLAN's tag",
         [&](Json& c) {
             c[key(prefs::virtualNetworkInterfaces)][key(prefs::vlanEntity)]["en1.30"][key(prefs::vlanTag)] =
                 31;
         },
         {vlanID}},
        {"a service added: no update of the others",
         [&](Json& c) {
             Json added = service(c, labID);
             added[key(prefs::interfaceEntity)][key(prefs::deviceName)] = "en3";
             service(c, "D00D0000-0000-4000-8000-000000000001") = added;
         },
         {}},
        {"a service removed", [&](Json& c) { c[key(prefs::networkServices)].erase(labID); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json after = read;
        c.edit(after);
        const auto changed = changedProfileServiceIDs(read, after);
        EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()),
                  std::set<std::string>(c.changed.begin(), c.changed.end()));
        std::set<std::string> compared;
        const auto before = profileServiceIDs(read);
        for (const auto& id : profileServiceIDs(after))
            if (std::find(before.begin(), before.end(), id) != before.end() &&
                !(ownedSettings(read, id) == ownedSettings(after, id)))
                compared.insert(id);
        EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()), compared);
    }
}

} // namespace
} // namespace qen::nm
