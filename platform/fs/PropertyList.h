#pragma once
// Property lists, XML or binary, through libplist: parsed into a plain value tree
// that the rest of the helper reads without touching the library, and written
// back in either encoding (the system files the helper reads are property lists;
// tests make their fixtures this way).
//
// Dates, UIDs and other kinds the helper never reads are kept as `Other`, so a
// dictionary that holds one still parses; they cannot be written back.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qen {

// Bytes that are not a property list, or a tree that cannot be written.
class PropertyListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PropertyList {
  public:
    struct Other {
        bool operator==(const Other&) const = default;
    };
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PropertyList>;
    // Keys in the order the list holds them; a key may appear once.
    using Dictionary = std::vector<std::pair<std::string, PropertyList>>;
    // Integers are signed 64-bit, which is how libplist keeps them.
    using Value = std::variant<Other, bool, std::int64_t, double, std::string, Data, Array, Dictionary>;

    enum class Encoding { xml, binary };

    // Deeper nesting than this is refused when parsing, so a hostile file cannot
    // exhaust the stack.
    static constexpr std::size_t maximumDepth = 128;

    PropertyList() = default;
    // From a value or any one of its kinds, so that trees can be written as nested
    // braces.
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, PropertyList> && std::is_constructible_v<Value, T>)
        PropertyList(T&& value)
        : value_(std::forward<T>(value)) {}
    PropertyList(const char* text) : value_(std::string(text)) {}

    // Either encoding, told apart by its header. Throws PropertyListError when the
    // bytes are not a property list (or are nested deeper than maximumDepth or
    // larger than 4 GiB, which the library cannot take).
    static PropertyList parse(std::string_view bytes);
    // Throws PropertyListError when the tree holds an `Other`.
    std::string encode(Encoding encoding) const;

    const Value& value() const { return value_; }

    // The value when it has the type T, else null.
    template <typename T> const T* as() const { return std::get_if<T>(&value_); }
    // The value under `key` when this is a dictionary holding it, else null.
    const PropertyList* find(std::string_view key) const;

    bool operator==(const PropertyList&) const = default;

  private:
    Value value_;
};

} // namespace qen
