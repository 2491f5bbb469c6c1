#pragma once
// The check of a call of the network configuration model that must fail: it throws
// PreferencesError with the code (and, when given, the text) the caller expects.
//
//   EXPECT_TRUE(throwsPreferencesError([&] { preferences->unlock(); }, PreferencesStatus::needLock));

#include "platform/netstore/PreferencesError.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace qen::netprefs_testing {

template <class Call>
::testing::AssertionResult throwsPreferencesError(const Call& call, int code,
                                                  const std::optional<std::string>& text = std::nullopt) {
    try {
        call();
    } catch (const PreferencesError& error) {
        if (error.code() != code)
            return ::testing::AssertionFailure()
                   << "threw code " << error.code() << " (" << error.what() << "), not " << code;
        if (text && *text != error.what())
            return ::testing::AssertionFailure()
                   << "threw \"" << error.what() << "\", not \"" << *text << '"';
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "threw nothing";
}

template <class Call>
::testing::AssertionResult throwsPreferencesError(const Call& call, PreferencesStatus status,
                                                  const std::optional<std::string>& text = std::nullopt) {
    return throwsPreferencesError(call, static_cast<int>(status), text);
}

} // namespace qen::netprefs_testing
