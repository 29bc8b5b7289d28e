// Run with a libsecret-1.so.0 that has none of libsecret's functions first on the library path.
#include "entra/secret_service_token_cache_storage.h"

#include "entra/identity_exceptions.h"
#include "../common/qt_print.h"

#include <functional>

#include <gtest/gtest.h>

using namespace quarlend::entra;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::OperationCancelledError;

namespace {

struct Call {
    const char* name;
    std::function<void(SecretServiceTokenCacheStorage&, const CancelToken&)> run;
};

void PrintTo(const Call& call, std::ostream* os)
{
    *os << call.name;
}

const Call calls[] = {
    {"Read", [](auto& storage, const auto& cancel) { storage.read(cancel); }},
    {"Write", [](auto& storage, const auto& cancel) { storage.write("blob", cancel); }},
    {"Clear", [](auto& storage, const auto& cancel) { storage.write({}, cancel); }},
};

class TokenCacheWithAnUnusableLibsecret : public ::testing::TestWithParam<Call> {};

TEST_P(TokenCacheWithAnUnusableLibsecret, IsOutOfReachAndSaysWhy)
{
    SecretServiceTokenCacheStorage storage(u"quarlend"_qs);
    for (int round = 0; round < 2; ++round) {
        try {
            GetParam().run(storage, CancelToken());
            ADD_FAILURE() << "the call succeeded without a usable libsecret";
        } catch (const TokenCacheUnavailableException& e) {
            EXPECT_TRUE(e.message().startsWith(u"The token cache cannot reach the system's secret store: "
                                               "libsecret-1.so.0 has no function "_qs))
                << e.what();
        }
    }
}

TEST_P(TokenCacheWithAnUnusableLibsecret, ACancelledCallIsStillCancelled)
{
    SecretServiceTokenCacheStorage storage(u"quarlend"_qs);
    CancelSource source;
    source.cancel();
    EXPECT_THROW(GetParam().run(storage, source.token()), OperationCancelledError);
}

INSTANTIATE_TEST_SUITE_P(Calls, TokenCacheWithAnUnusableLibsecret, ::testing::ValuesIn(calls),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

} // namespace
