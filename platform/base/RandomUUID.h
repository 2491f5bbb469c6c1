#pragma once
// Random (version 4) UUIDs in the upper-case text form the system writes,
// for example "6F1B3E2A-4C5D-4E6F-8A9B-0C1D2E3F4A5B".

#include <string>

namespace qen {

// Draws from the kernel's random source (std::random_device). Thread-safe.
std::string randomUUID();

} // namespace qen
