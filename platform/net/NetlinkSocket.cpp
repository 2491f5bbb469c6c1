#include "platform/net/NetlinkSocket.h"

#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

namespace qen {

void checkNetlink(int result, const std::string& subject) {
    if (result >= 0) return;
    std::string text = nl_geterror(result);
    throw NetlinkError(-result, subject.empty() ? text : subject + ": " + text);
}

void NetlinkSocketFree::operator()(nl_sock* socket) const {
    nl_socket_free(socket);
}

NetlinkSocket connectRouteSocket(const std::string& subject) {
    NetlinkSocket socket(nl_socket_alloc());
    if (!socket) checkNetlink(-NLE_NOMEM, subject);
    checkNetlink(nl_connect(socket.get(), NETLINK_ROUTE), subject);
    return socket;
}

} // namespace qen
