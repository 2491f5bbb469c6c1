// qenctl: talks to the QEN helper over its socket.

#include "BuildSettings.h"
#include "tools/qenctl/Commands.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

void printUsage(std::ostream& out) {
    out << "usage: qenctl [--root DIR | --socket PATH] [--json] [--lang cs|en] COMMAND "
           "[ARGUMENTS]\n\ncommands:\n";
    // Every line of a command's usage is indented alike, continuation lines included.
    for (const auto& command : qenctl::commands()) {
        std::string_view rest = command.usage;
        for (std::size_t feed; (feed = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(feed + 1))
            out << "  " << rest.substr(0, feed) << '\n';
        out << "  " << rest << '\n';
    }
}

qen::AppLanguage languageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "cs", 2) == 0 ? qen::AppLanguage::cs : qen::AppLanguage::en;
    }
    return qen::AppLanguage::en;
}

} // namespace

int main(int argc, char** argv) {
    qenctl::Client client;
    client.language = languageFromEnvironment();
    std::optional<std::string> socket;
    qenctl::Arguments rest;
    int i = 1;
    try {
        for (; i < argc; ++i) {
            std::string argument = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw qenctl::UsageError(argument + " needs a value");
                return argv[++i];
            };
            if (argument == "--root")
                client.paths = qen::SystemPaths(value());
            else if (argument == "--socket")
                socket = value();
            else if (argument == "--json")
                client.json = true;
            else if (argument == "--lang") {
                std::string code = value();
                if (code != "cs" && code != "en") throw qenctl::UsageError("--lang takes cs or en");
                client.language = code == "cs" ? qen::AppLanguage::cs : qen::AppLanguage::en;
            } else if (argument == "-h" || argument == "--help") {
                printUsage(std::cout);
                return 0;
            } else
                break;
        }
        client.socketPath = socket.value_or(client.paths.defaultSocket().string());
        if (i >= argc) throw qenctl::UsageError("no command");
        std::string name = argv[i++];
        // Options may also follow the command (qenctl journal --json).
        for (; i < argc; ++i) {
            std::string argument = argv[i];
            if (argument == "--json" && name != "send")
                client.json = true;
            else if (argument == "--lang" && i + 1 < argc && name != "send") {
                std::string code = argv[++i];
                if (code != "cs" && code != "en") throw qenctl::UsageError("--lang takes cs or en");
                client.language = code == "cs" ? qen::AppLanguage::cs : qen::AppLanguage::en;
            } else
                rest.push_back(argument);
        }
        for (const auto& command : qenctl::commands())
            if (command.name == name) return command.run(client, rest);
        throw qenctl::UsageError("unknown command " + name);
    } catch (const qenctl::UsageError& error) {
        std::cerr << "qenctl: " << error.what() << "\n\n";
        printUsage(std::cerr);
        return 2;
    }
}
