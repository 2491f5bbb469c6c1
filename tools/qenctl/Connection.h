#pragma once
// The client side of the helper's socket: NUL-terminated JSON frames.

#include "platform/base/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>

namespace qenctl {

class Connection {
  public:
    // Throws qen::SystemError when the helper cannot be reached.
    explicit Connection(const std::string& socketPath);

    // Sends one frame as it is. Throws qen::SystemError.
    void send(std::string_view frame);
    // The next reply, or nothing once the helper has closed the connection.
    std::optional<std::string> receive();

  private:
    qen::UniqueFd fd_;
    std::string pending_;
};

} // namespace qenctl
