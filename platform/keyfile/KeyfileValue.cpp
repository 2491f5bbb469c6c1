#include "platform/keyfile/KeyfileValue.h"

namespace qen {

std::string escapeKeyfileValue(std::string_view value) {
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case ' ':
            escaped += i == 0 ? "\\s" : " ";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string unescapeKeyfileValue(std::string_view raw) {
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 's':
            value += ' ';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case '\\':
            value += '\\';
            break;
        case ';':
            value += ';';
            break;
        default: // not an escape GLib knows: kept as written
            value += '\\';
            value += raw[i];
        }
    }
    return value;
}

} // namespace qen
