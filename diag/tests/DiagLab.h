#pragma once
// The network the path-diagnostics tests run in, built from three namespaces:
//
//   a: vlan7 (macvlan on en3) 10.201.1.1/24 ── r: ra 10.201.1.2/24
//                                              r: rb 10.201.2.1/24, MTU 1400 ── b: en2 10.201.2.2/24, MTU
//                                              1400
//   a: vlan9 (macvlan on en4, whose peer in r is down: no link)
//   a: vlan8 (macvlan on en5, MTU 1400: cannot be raised to 1500)
//
// r forwards between its links; 10.201.9.0/24 is unreachable at r (ICMP type 3);
// 10.201.3.0/24 is routed to b, which does not forward, so probes there are
// dropped silently. Tests run on a thread that has entered `a`.

#include "testsupport/NetworkLab.h"

#include <exception>
#include <linux/capability.h>
#include <memory>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>

namespace qen::testing {

struct DiagLab {
    NetworkNamespace a{"diag-a"};
    NetworkNamespace r{"diag-r"};
    NetworkNamespace b{"diag-b"};

    static constexpr const char* aAddress = "10.201.1.1";
    static constexpr const char* routerAddress = "10.201.1.2";
    static constexpr const char* farAddress = "10.201.2.2";    // b, behind the 1400-byte link
    static constexpr const char* unreachable = "10.201.9.1";   // r answers "unreachable"
    static constexpr const char* silentAddress = "10.201.3.5"; // dropped by b

    DiagLab() {
        connect(a, "en3", r, "ra");
        connect(r, "rb", b, "en2");
        connect(a, "en4", r, "rx");
        connect(a, "en5", r, "ry");
        r.run({"link", "set", "rx", "down"});
        a.run({"link", "set", "en5", "mtu", "1400"});

        a.run({"link", "add", "link", "en3", "name", "vlan7", "type", "macvlan", "mode", "bridge"});
        a.run({"link", "add", "link", "en4", "name", "vlan9", "type", "macvlan", "mode", "bridge"});
        a.run({"link", "add", "link", "en5", "name", "vlan8", "type", "macvlan", "mode", "bridge"});
        for (const char* name : {"vlan7", "vlan8", "vlan9"})
            a.run({"link", "set", name, "up"});
        a.run({"address", "add", "10.201.1.1/24", "dev", "vlan7"});
        a.run({"route", "add", "10.201.0.0/16", "via", routerAddress});

        r.run({"address", "add", "10.201.1.2/24", "dev", "ra"});
        r.run({"address", "add", "10.201.2.1/24", "dev", "rb"});
        r.run({"link", "set", "rb", "mtu", "1400"});
        r.run({"route", "add", "unreachable", "10.201.9.0/24"});
        r.run({"route", "add", "10.201.3.0/24", "via", farAddress});
        r.sysctl("net.ipv4.ip_forward=1");
        r.sysctl("net.ipv4.icmp_ratelimit=0");

        b.run({"link", "set", "en2", "mtu", "1400"});
        b.run({"address", "add", "10.201.2.2/24", "dev", "en2"});
        b.run({"route", "add", "10.201.0.0/16", "via", "10.201.2.1"});
        b.sysctl("net.ipv4.ip_forward=0");
    }
};

// Runs `body` on a new thread without CAP_NET_RAW in its effective set (capabilities
// are per thread, and threads it starts inherit the reduced set).
template <typename Body> void withoutRawSockets(Body&& body) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget");
            data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
            if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset");
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace qen::testing
