#pragma once
// The helper's one way to a libnl route socket, and the error every netlink call
// throws. A socket belongs to the network namespace of the thread that connects it.

#include <memory>
#include <stdexcept>
#include <string>

struct nl_sock;

namespace qen {

// A failed netlink request. `what()` is libnl's own text (nl_geterror), prefixed
// with what it concerned when there is something, for example
// "vlan0: Operation not supported".
class NetlinkError : public std::runtime_error {
  public:
    NetlinkError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    // libnl's error code (NLE_*), positive.
    int code() const { return code_; }

  private:
    int code_;
};

// Throws NetlinkError for libnl's negative NLE_* result, "subject: text" (the bare
// text when `subject` is empty); returns for success.
void checkNetlink(int result, const std::string& subject);

struct NetlinkSocketFree {
    void operator()(nl_sock* socket) const;
};
using NetlinkSocket = std::unique_ptr<nl_sock, NetlinkSocketFree>;

// A socket connected to NETLINK_ROUTE. Throws NetlinkError, with `subject` as above.
NetlinkSocket connectRouteSocket(const std::string& subject = {});

} // namespace qen
