// qen-codesign: signs files for the helper's code identity check and verifies them.
//
//   qen-codesign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem] --identifier ID FILE
//   qen-codesign verify --anchor ANCHOR.pem [--identifier ID] --team TEAM FILE
//
// Exit status: 0 done (signed, or the signature is valid); 1 signing failed or
// the signature is not valid (the reason goes to standard error); 2 usage error.

#include "platform/codesign/CodeIdentity.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int exitInvalid = 1;
constexpr int exitUsage = 2;

constexpr const char* usageText =
    "usage: qen-codesign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem] --identifier ID FILE\n"
    "       qen-codesign verify --anchor ANCHOR.pem [--identifier ID] --team TEAM FILE\n";

struct UsageError {
    std::string message;
};

struct Arguments {
    std::map<std::string, std::string> options;
    std::string file;

    std::optional<std::string> optional(const std::string& name) const {
        auto found = options.find(name);
        if (found == options.end()) return std::nullopt;
        return found->second;
    }
    std::string required(const std::string& name) const {
        auto value = optional(name);
        if (!value) throw UsageError{"missing option " + name};
        return *value;
    }
};

// Options take one value each, may come in any order and only once; the one
// operand is the file. "--" ends the options.
Arguments parse(const std::vector<std::string_view>& words, const std::set<std::string>& known) {
    Arguments arguments;
    bool haveFile = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word(words[i]);
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word.starts_with("-")) {
            if (!known.contains(word)) throw UsageError{"unknown option " + word};
            if (i + 1 >= words.size()) throw UsageError{"option " + word + " needs a value"};
            if (!arguments.options.emplace(word, std::string(words[++i])).second)
                throw UsageError{"option " + word + " given twice"};
        } else {
            if (haveFile) throw UsageError{"more than one file given"};
            if (word.empty()) throw UsageError{"the file name is empty"};
            arguments.file = word;
            haveFile = true;
        }
    }
    if (!haveFile) throw UsageError{"no file given"};
    return arguments;
}

int sign(const Arguments& arguments) {
    std::optional<std::string> chain = arguments.optional("--chain");
    std::string key = arguments.required("--key");
    std::string cert = arguments.required("--cert");
    std::string identifier = arguments.required("--identifier");
    try {
        std::optional<std::filesystem::path> chainPath;
        if (chain) chainPath = *chain;
        qen::signFile(arguments.file, key, cert, chainPath, identifier);
    } catch (const std::exception& error) {
        std::cerr << "qen-codesign: " << error.what() << '\n';
        return exitInvalid;
    }
    return 0;
}

int verify(const Arguments& arguments) {
    qen::CodeRequirement requirement{arguments.optional("--identifier"), arguments.required("--team")};
    qen::CodeIdentity identity(arguments.required("--anchor"));
    qen::VerifyResult result = identity.verifyFile(arguments.file, requirement);
    if (!result.valid()) {
        std::cerr << arguments.file << ": not valid: " << result.reason << '\n';
        return exitInvalid;
    }
    std::cout << arguments.file << ": valid\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        if (words.empty()) throw UsageError{"no command given"};
        std::string_view command = words.front();
        words.erase(words.begin());
        if (command == "sign") return sign(parse(words, {"--key", "--cert", "--chain", "--identifier"}));
        if (command == "verify") return verify(parse(words, {"--anchor", "--identifier", "--team"}));
        if (command == "--help" || command == "-h") {
            std::cout << usageText;
            return 0;
        }
        throw UsageError{"unknown command " + std::string(command)};
    } catch (const UsageError& error) {
        std::cerr << "qen-codesign: " << error.message << '\n' << usageText;
        return exitUsage;
    }
}
