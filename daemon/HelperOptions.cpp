#include "daemon/HelperOptions.h"

#include <charconv>
#include <stdexcept>

namespace qen {

namespace {

// A deadline on the command line: whole seconds from 1 to 3600.
std::chrono::seconds wholeSeconds(const std::string& option, const std::string& text) {
    long seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600)
        throw std::invalid_argument(option + " takes whole seconds from 1 to 3600");
    return std::chrono::seconds(seconds);
}

} // namespace

HelperOptions parseHelperOptions(const std::vector<std::string>& arguments) {
    HelperOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw std::invalid_argument(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--root") {
            options.root = value();
            if (options.root.empty() || options.root.front() != '/')
                throw std::invalid_argument("--root needs an absolute path");
        } else if (argument == "--socket") {
            options.socket = value();
        } else if (argument == "--socket-group") {
            options.socketGroup = value();
            if (options.socketGroup.empty()) throw std::invalid_argument("--socket-group needs a group name");
        } else if (argument == "--apply") {
            const std::string& mode = value();
            if (mode == "kernel")
                options.apply = ApplyMode::kernel;
            else if (mode == "none")
                options.apply = ApplyMode::none;
            else
                throw std::invalid_argument("--apply takes kernel or none");
        } else if (argument == "--store") {
            auto kind = storeKindNamed(value());
            if (!kind) throw std::invalid_argument("--store takes file or networkmanager");
            options.store = *kind;
        } else if (argument == "--log-stderr") {
            options.logStderr = true;
        } else if (argument == "--print-settings") {
            options.printSettings = true;
        } else if (argument == "--tool") {
            const std::string& pair = value();
            auto equals = pair.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 >= pair.size() ||
                pair[equals + 1] != '/')
                throw std::invalid_argument("--tool takes NAME=/absolute/path");
            options.tools.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if (argument == "--tool-timeout") {
            options.toolTimeout = wholeSeconds(argument, value());
        } else if (argument == "--nm-timeout") {
            options.nmTimeout = wholeSeconds(argument, value());
        } else {
            throw std::invalid_argument("unknown option " + argument);
        }
    }
    return options;
}

ToolPaths HelperOptions::toolPaths() const {
    ToolPaths paths;
    for (const auto& [name, path] : tools)
        paths.set(name, path);
    if (toolTimeout) paths.setDeadline(*toolTimeout);
    return paths;
}

} // namespace qen
