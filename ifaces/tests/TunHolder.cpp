// Test helper: holds tun interfaces the way a VPN client does.
//   TunHolder DIR [--fork] IFNAME... [-- ARGUMENT...]
// Moves into DIR and into a network namespace of its own, attaches one tun descriptor
// per IFNAME with TUNSETIFF, prints "ready" and waits to be killed. With --fork a child
// inherits the descriptors, so two processes hold the same interfaces; the child dies
// with its parent. The arguments after "--" are only there to be read from /proc.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0 || ::unshare(CLONE_NEWNET) != 0) return 2;
    bool fork = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--fork") {
            fork = true;
            continue;
        }
        int fd = ::open("/dev/net/tun", O_RDWR);
        if (fd < 0) return 3;
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, argv[i], IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) return 4;
    }
    if (fork) {
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        if (child < 0) return 5;
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) return 0;
            for (;;)
                ::pause();
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
