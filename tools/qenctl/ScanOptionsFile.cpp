#include "tools/qenctl/ScanOptionsFile.h"

#include "protocol/Json.h"
#include "tools/qenctl/Client.h"

#include <algorithm>
#include <map>

namespace qenctl {

namespace {

using Options = qen::AdvancedScanOptions;

template <typename Enum, std::size_t N> std::string words(const std::array<Enum, N>& cases) {
    std::string text;
    for (Enum value : cases)
        text += (text.empty() ? "" : ", ") + std::string(qen::rawValue(value));
    return text;
}

// The words of the fields that take one, for the message.
const std::map<std::string, std::string, std::less<>>& fieldWords() {
    using D = Options::Discovery;
    using N = Options::DNS;
    using T = Options::TCPTechnique;
    using P = Options::PortMode;
    using S = Options::ScriptCategory;
    static const std::map<std::string, std::string, std::less<>> table{
        {"discovery", words(std::array{D::auto_, D::noPing, D::pingOnly, D::listOnly})},
        {"dns", words(std::array{N::normal, N::always, N::never})},
        {"tcp", words(std::array{T::none, T::syn, T::connect, T::ack, T::fin, T::null, T::xmas})},
        {"portMode", words(std::array{P::top, P::fast, P::list, P::all})},
        {"scriptCategories",
         "a list of " + words(std::array{S::default_, S::discovery, S::safe, S::vulnSafe})},
    };
    return table;
}

// Every key the form has: the fields, and the optional limits with a value.
qen::Json everyField() {
    Options full;
    for (const auto& limit : qen::numericLimits)
        full.*limit.field = limit.low;
    return full;
}

// Lists compare as sets: the decoder keeps categories and scripts in its own order.
qen::Json normalized(qen::Json value) {
    if (value.is_array()) std::sort(value.begin(), value.end());
    return value;
}

std::string expectedText(const std::string& key, const qen::Json& example) {
    if (auto found = fieldWords().find(key); found != fieldWords().end()) return found->second;
    if (example.is_boolean()) return "true or false";
    if (example.is_number_integer()) return "a whole number";
    if (example.is_array()) return "a list of names";
    return "a text";
}

} // namespace

qen::AdvancedScanOptions parseScanOptions(const std::string& text) {
    const auto given = qen::Json::parse(text, nullptr, false);
    if (!given.is_object()) throw UsageError("the options file is not one JSON object");
    const auto fields = everyField();
    // A limit of the wrong type fails the helper's whole decoding; left out here, it is
    // found below with its key.
    const qen::Json plain = Options();
    auto decodable = given;
    for (const auto& [key, value] : given.items())
        if (!fields.contains(key) || (!plain.contains(key) && !value.is_number_integer() && !value.is_null()))
            decodable.erase(key);
    Options decoded;
    try {
        decoded = decodable.get<Options>();
    } catch (const std::exception& error) {
        throw UsageError(std::string("the options file does not hold scan options: ") + error.what());
    }
    const qen::Json kept = decoded;
    for (const auto& [key, value] : given.items()) {
        const auto field = fields.find(key);
        if (field == fields.end()) throw UsageError("unknown key \"" + key + "\" in the options file");
        if (value.is_null() && !kept.contains(key)) continue; // an absent limit
        const auto found = kept.find(key);
        if (found == kept.end() || normalized(*found) != normalized(value))
            throw UsageError("\"" + key + "\" in the options file takes " + expectedText(key, *field) +
                             ", not " + value.dump());
    }
    return decoded;
}

} // namespace qenctl
