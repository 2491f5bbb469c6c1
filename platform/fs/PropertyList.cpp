#include "platform/fs/PropertyList.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace qen {

namespace {

struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

PropertyList fromNode(plist_t node, std::size_t depth) {
    if (depth > PropertyList::maximumDepth) throw PropertyListError("property list nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyList::Value(value != 0);
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist stores negative integers as their two's complement.
        return PropertyList::Value(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyList::Value(value);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PropertyList::Value(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
        return PropertyList::Value(bytes ? PropertyList::Data(bytes, bytes + length) : PropertyList::Data());
    }
    case PLIST_ARRAY: {
        PropertyList::Array array;
        const std::uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            if (plist_t item = plist_array_get_item(node, i)) array.push_back(fromNode(item, depth + 1));
        return PropertyList::Value(std::move(array));
    }
    case PLIST_DICT: {
        PropertyList::Dictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        std::unique_ptr<void, MallocDeleter> ownedIterator(iterator);
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &rawKey, &item);
            std::unique_ptr<char, MallocDeleter> key(rawKey);
            if (!item) break;
            dictionary.emplace_back(key ? std::string(key.get()) : std::string(), fromNode(item, depth + 1));
        }
        return PropertyList::Value(std::move(dictionary));
    }
    default:
        return PropertyList::Value(PropertyList::Other{});
    }
}

NodePtr toNode(const PropertyList& list) {
    struct Visitor {
        plist_t operator()(const PropertyList::Other&) const {
            throw PropertyListError("property list value of a kind that cannot be written");
        }
        plist_t operator()(bool value) const { return plist_new_bool(value ? 1 : 0); }
        plist_t operator()(std::int64_t value) const {
            return plist_new_uint(static_cast<std::uint64_t>(value));
        }
        plist_t operator()(double value) const { return plist_new_real(value); }
        plist_t operator()(const std::string& value) const {
            if (value.find('\0') != std::string::npos)
                throw PropertyListError("property list string with a NUL character");
            return plist_new_string(value.c_str());
        }
        plist_t operator()(const PropertyList::Data& value) const {
            return plist_new_data(reinterpret_cast<const char*>(value.data()), value.size());
        }
        plist_t operator()(const PropertyList::Array& value) const {
            NodePtr array(plist_new_array());
            for (const auto& item : value)
                plist_array_append_item(static_cast<plist_t>(array.get()), toNode(item).release());
            return static_cast<plist_t>(array.release());
        }
        plist_t operator()(const PropertyList::Dictionary& value) const {
            NodePtr dictionary(plist_new_dict());
            for (const auto& [key, item] : value) {
                if (key.find('\0') != std::string::npos)
                    throw PropertyListError("property list key with a NUL character");
                plist_dict_set_item(static_cast<plist_t>(dictionary.get()), key.c_str(),
                                    toNode(item).release());
            }
            return static_cast<plist_t>(dictionary.release());
        }
    };
    NodePtr node(std::visit(Visitor{}, list.value()));
    if (!node) throw PropertyListError("libplist could not allocate a node");
    return node;
}

} // namespace

PropertyList PropertyList::parse(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw PropertyListError("property list larger than 4 GiB");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) throw PropertyListError("not a property list");
    NodePtr owned(root);
    return fromNode(root, 0);
}

std::string PropertyList::encode(Encoding encoding) const {
    NodePtr root = toNode(*this);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (encoding == Encoding::xml) {
        plist_to_xml(static_cast<plist_t>(root.get()), &bytes, &length);
    } else {
        plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
    }
    if (!bytes) throw PropertyListError("libplist could not write the property list");
    std::string text(bytes, length);
    if (encoding == Encoding::xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return text;
}

const PropertyList* PropertyList::find(std::string_view key) const {
    const auto* dictionary = as<Dictionary>();
    if (!dictionary) return nullptr;
    for (const auto& [name, value] : *dictionary)
        if (name == key) return &value;
    return nullptr;
}

} // namespace qen
