// Catching a failure to look at it.
#pragma once

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace quarlend::entra::testing {

// The failure of the given type that work() ends with; a test failure (and none) when it ends otherwise.
template <typename Failure, typename Work>
std::optional<Failure> failureOf(Work&& work)
{
    try {
        work();
    } catch (const Failure& failure) {
        return failure;
    } catch (...) {
        ADD_FAILURE() << "ended with another failure: "
                      << platform::messageOf(std::current_exception()).toStdString();
        return std::nullopt;
    }
    ADD_FAILURE() << "ended without a failure";
    return std::nullopt;
}

// The failure work() ends with as it was thrown (not cut down to a base type); null, and a test failure,
// when it ends without one.
template <typename Work>
std::exception_ptr thrownBy(Work&& work)
{
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "ended without a failure";
    return nullptr;
}

// Whether a failure is of the given type.
template <typename Failure>
bool isA(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace quarlend::entra::testing
