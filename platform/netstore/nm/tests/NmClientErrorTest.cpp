// The texts of failed bus calls: however the bus says that nobody owns
// NetworkManager's name, the caller reads that NetworkManager is not running.

#include "platform/netstore/nm/NmClient.h"

#include <gtest/gtest.h>

namespace qen::nm {
namespace {

TEST(NmClientErrorText, NobodyOwningTheNameIsNotRunningAndOtherErrorsKeepTheirText) {
    struct Case {
        const char* name;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"org.freedesktop.DBus.Error.ServiceUnknown",
         "The name org.freedesktop.NetworkManager was not provided by any .service files",
         "NetworkManager is not running"},
        {"org.freedesktop.DBus.Error.NameHasNoOwner",
         "Could not get owner of name 'org.freedesktop.NetworkManager': no such name",
         "NetworkManager is not running"},
        // The name lost on the way (a GLib error without a D-Bus name), the text remains.
        {"", "The name org.freedesktop.NetworkManager was not provided by any .service files",
         "NetworkManager is not running"},
        {"org.freedesktop.NetworkManager.Settings.InvalidConnection",
         "No connection with the UUID 'x' was found", "No connection with the UUID 'x' was found"},
        {"org.freedesktop.DBus.Error.NoReply", "Timeout was reached", "Timeout was reached"},
        {"", "Key file does not start with a group", "Key file does not start with a group"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(busErrorText(c.name, c.message), c.expected) << c.name << " " << c.message;
}

} // namespace
} // namespace qen::nm
