#pragma once

// GoogleTest matchers for base::Result: test the specific outcome, never just
// "it failed".

#include "base/result.h"

#include <gmock/gmock.h>

#include <string>

// EXPECT_THAT(read(), HasValue());
MATCHER(HasValue, "has a value")
{
    if (arg.has_value())
        return true;
    *result_listener << "failed with \"" << arg.error() << "\"";
    return false;
}

// EXPECT_THAT(read(), HasValue(Eq(3)));
MATCHER_P(HasValueThat, inner, "has a value that matches")
{
    if (!arg.has_value()) {
        *result_listener << "failed with \"" << arg.error() << "\"";
        return false;
    }
    return testing::ExplainMatchResult(inner, *arg, result_listener);
}

// EXPECT_THAT(read(), HasError("Сохранённая подписка повреждена. Импортируйте её заново."));
MATCHER_P(HasError, message, std::string("fails with \"") + std::string(message) + "\"")
{
    if (arg.has_value()) {
        *result_listener << "has a value";
        return false;
    }
    *result_listener << "failed with \"" << arg.error() << "\"";
    return arg.error().message == std::string(message);
}

// The same, and of this kind, for failures that code decides on:
// EXPECT_THAT(read(), HasErrorOfKind(base::ErrorKind::damaged, STORED_DAMAGED));
MATCHER_P2(HasErrorOfKind, kind, message,
    std::string("fails (") + std::string(base::kind_name(kind)) + ") with \"" + std::string(message) + "\"")
{
    if (arg.has_value()) {
        *result_listener << "has a value";
        return false;
    }
    *result_listener << "failed with \"" << arg.error() << "\"";
    return arg.error().kind == kind && arg.error().message == std::string(message);
}
