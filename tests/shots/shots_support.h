// What the shot tests share: checking that a call is refused with a one-line message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/errors.h"

namespace shots_test {

// Runs `call` and checks that it throws an AppError with `exit_code` and a one-line message
// containing `names`. Returns the message.
template <typename Call>
std::string refusal(Call&& call, int exit_code, const std::string& names) {
    try {
        call();
    } catch (const huesift_app::AppError& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.exit_code, exit_code) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find(names), std::string::npos) << message;
        return message;
    }
    ADD_FAILURE() << "not refused; expected an error naming: " << names;
    return "";
}

}  // namespace shots_test
