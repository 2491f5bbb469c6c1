#pragma once
// The IPv4 options of a service on the command line, applied to a configuration:
//
//   --dhcp | --manual | --off        the mode, switched explicitly
//   --ip ADDRESS/PREFIX              the address (and manual mode)
//   --router ADDRESS | --no-router
//   --dns ADDRESS …  | --no-dns      the first --dns replaces the servers, the next ones add
//   --search DOMAIN … | --no-search  likewise for the search domains
//   --route DEST/PREFIX via GATEWAY  adds a route (kept routes stay); --no-routes drops them
//
// Applied to the service's current configuration, only what is named changes.

#include "protocol/ServiceConfig.h"
#include "tools/qenctl/Client.h"

#include <string>
#include <string_view>

namespace qenctl {

// Reads the arguments one at a time; options that take a value take the next one.
class Reader {
  public:
    explicit Reader(const Arguments& arguments) : arguments_(arguments) {}
    bool done() const { return next_ >= arguments_.size(); }
    const std::string& peek() const { return arguments_[next_]; }
    // The next argument; a UsageError naming `what` when there is none.
    const std::string& take(std::string_view what);

  private:
    const Arguments& arguments_;
    std::size_t next_ = 0;
};

// Collects configuration options and applies them to a configuration.
class ConfigOptions {
  public:
    // Takes one configuration option (with its values) from `reader`; false, and nothing
    // taken, when the next argument is not one. Throws UsageError for a bad value.
    bool take(Reader& reader);
    // `base` with the options applied. Throws UsageError when the result is manual
    // without an address.
    qen::ServiceConfig applyTo(qen::ServiceConfig base) const;
    bool any() const { return touched_; }

  private:
    bool touched_ = false;
    std::optional<qen::IPv4Mode> mode_;
    std::optional<std::pair<qen::IPv4Address, std::int64_t>> address_;
    std::optional<std::optional<qen::IPv4Address>> router_;
    std::optional<std::vector<qen::IPv4Address>> dns_;
    std::optional<std::vector<std::string>> search_;
    bool dropRoutes_ = false;
    std::vector<qen::StaticRoute> newRoutes_;
};

// Whole-number argument parsing for usage errors that name the value.
std::int64_t number(const std::string& text, std::string_view what);
qen::IPv4Address ipv4Address(const std::string& text);

} // namespace qenctl
