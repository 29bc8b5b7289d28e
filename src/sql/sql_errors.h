#pragma once

#include <exception>

namespace quarlend::sql {

class SqlErrors {
public:
    SqlErrors() = delete;

    // Whether the failure, or one of its inner failures, is a TLS failure or says "certificate" (any letter
    // case): the hint about trusting the server's certificate then applies. False for no failure.
    static bool isCertificateProblem(const std::exception_ptr& failure);
};

} // namespace quarlend::sql
