#pragma once
// JSON as the helper codes it: the whole of nlohmann's JSON, for the files that
// encode, decode or build values. Headers that only name the type include
// "protocol/JsonFwd.h".

#include "protocol/JsonFwd.h"

#include <nlohmann/json.hpp>
