// qenctl: talks to the QEN helper over its socket.

#include "protocol/BundleInfo.h"
#include "tools/qenctl/Commands.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view globalOptions = "[--root DIR | --socket PATH] [--json] [--lang cs|en]";

// Every line of a command's usage is indented alike, continuation lines included.
void printIndented(std::ostream& out, std::string_view text) {
    std::size_t feed;
    for (; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1))
        out << "  " << text.substr(0, feed) << '\n';
    out << "  " << text << '\n';
}

void printUsage(std::ostream& out) {
    out << "usage: qenctl " << globalOptions << " COMMAND [ARGUMENTS]\n"
        << "       qenctl COMMAND --help | --version\n\ncommands:\n";
    for (const auto& command : qenctl::commands())
        printIndented(out, command.usage);
    out << "\nexit status: 0 done, 1 refused or failed, 2 usage error, 3 the helper was not reached\n"
           "or refused this client. See qenctl(1).\n";
}

void printCommandUsage(std::ostream& out, const qenctl::Command& command) {
    out << "usage: qenctl " << globalOptions << " \\\n";
    printIndented(out, command.usage);
}

qen::AppLanguage languageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "cs", 2) == 0 ? qen::AppLanguage::cs : qen::AppLanguage::en;
    }
    return qen::AppLanguage::en;
}

qen::AppLanguage languageCode(const std::string& code) {
    if (code != "cs" && code != "en") throw qenctl::UsageError("--lang takes cs or en");
    return code == "cs" ? qen::AppLanguage::cs : qen::AppLanguage::en;
}

} // namespace

int main(int argc, char** argv) {
    qenctl::Client client;
    client.language = languageFromEnvironment();
    std::optional<std::string> socket;
    const qenctl::Command* command = nullptr;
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
            else if (argument == "--lang")
                client.language = languageCode(value());
            else if (argument == "-h" || argument == "--help") {
                printUsage(std::cout);
                return qenctl::success;
            } else if (argument == "--version") {
                std::cout << "qenctl " << qen::helperVersionText() << '\n';
                return qenctl::success;
            } else if (argument.starts_with("-"))
                throw qenctl::UsageError("unknown option " + argument);
            else
                break;
        }
        client.socketPath = socket.value_or(client.paths.defaultSocket().string());
        client.socketGiven = socket.has_value();
        if (i >= argc) throw qenctl::UsageError("no command");
        const std::string name = argv[i++];
        for (const auto& known : qenctl::commands())
            if (known.name == name) command = &known;
        if (!command) throw qenctl::UsageError("unknown command " + name);
        // The command's own help is printed here, and nothing is sent.
        for (int j = i; j < argc; ++j)
            if (std::string_view(argv[j]) == "--help" || std::string_view(argv[j]) == "-h") {
                printCommandUsage(std::cout, *command);
                return qenctl::success;
            }
        // Options may also follow the command (qenctl journal --json); send takes frames as they are.
        qenctl::Arguments rest;
        for (; i < argc; ++i) {
            std::string argument = argv[i];
            if (argument == "--json" && name != "send")
                client.json = true;
            else if (argument == "--lang" && name != "send") {
                if (i + 1 >= argc) throw qenctl::UsageError("--lang needs a value");
                client.language = languageCode(argv[++i]);
            } else
                rest.push_back(argument);
        }
        return command->run(client, rest);
    } catch (const qenctl::UsageError& error) {
        std::cerr << "qenctl: " << error.what() << '\n'
                  << "see qenctl " << (command ? std::string(command->name) + " " : std::string())
                  << "--help\n";
        return qenctl::usageFailed;
    } catch (const qenctl::Failure& error) {
        std::cerr << "qenctl: " << error.what() << '\n';
        return qenctl::requestFailed;
    }
}
