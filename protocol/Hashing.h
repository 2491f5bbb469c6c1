#pragma once
// Combines field hashes the way value types with several fields need it.

#include <cstddef>
#include <functional>

namespace qen {

template <typename T> void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename... Fields> std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (hashCombine(seed, fields), ...);
    return seed;
}

} // namespace qen
