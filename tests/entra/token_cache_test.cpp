#include "entra/token_cache.h"

#include "entra/identity_exceptions.h"
#include "entra/token_cache_storage.h"
#include "../common/qt_print.h"

#include <gtest/gtest.h>

using namespace quarlend::entra;
using namespace quarlend::entra::detail;
using quarlend::platform::CancelToken;

namespace {

const AccountKey ada{u"oid.tid"_qs, u"login.example"_qs, u"client"_qs};
const QStringList armScopes{u"https://management.azure.com/.default"_qs};

class TokenCacheTest : public ::testing::Test {
protected:
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::shared_ptr<MemoryTokenCacheStorage> storage = std::make_shared<MemoryTokenCacheStorage>();
    TokenCache cache{storage};

    void keep(const QString& tenant, const QStringList& scopes, const QString& token, qint64 lifetime,
              const QString& refreshToken = u"rt"_qs)
    {
        cache.store(ada, u"ada@example"_qs, u"tid"_qs, refreshToken, tenant, scopes, {token, now.addSecs(lifetime)});
    }
};

} // namespace

TEST_F(TokenCacheTest, FindsATokenByAccountTenantAndScopesInAnyOrderOrCase)
{
    keep(u"TID"_qs, {u"b"_qs, u"A"_qs, u"openid"_qs}, u"at-1"_qs, 3600);
    EXPECT_EQ(cache.accessToken(ada, u"tid"_qs, {u"a"_qs, u"b"_qs}, now).value_or(AccessToken()).token, u"at-1"_qs);
    EXPECT_FALSE(cache.accessToken(ada, u"other"_qs, {u"a"_qs, u"b"_qs}, now));
    EXPECT_FALSE(cache.accessToken(ada, u"tid"_qs, {u"a"_qs}, now));
    EXPECT_FALSE(cache.accessToken({ada.homeAccountId, ada.environment, u"another-client"_qs}, u"tid"_qs,
                                   {u"a"_qs, u"b"_qs}, now));
    EXPECT_FALSE(cache.accessToken({ada.homeAccountId, u"login.other.example"_qs, ada.clientId}, u"tid"_qs,
                                   {u"a"_qs, u"b"_qs}, now));
}

TEST_F(TokenCacheTest, LeavesATokenOutWhenItEndsWithinFiveMinutes)
{
    keep(u"tid"_qs, armScopes, u"short"_qs, 299);
    EXPECT_FALSE(cache.accessToken(ada, u"tid"_qs, armScopes, now));
    keep(u"tid"_qs, armScopes, u"long"_qs, 301);
    EXPECT_EQ(cache.accessToken(ada, u"tid"_qs, armScopes, now)->token, u"long"_qs);
}

TEST_F(TokenCacheTest, ANewRefreshTokenReplacesTheOldOneAndNoneKeepsIt)
{
    keep(u"tid"_qs, armScopes, u"at-1"_qs, 3600, u"rt-1"_qs);
    keep(u"tid"_qs, armScopes, u"at-2"_qs, 3600, u""_qs);
    EXPECT_EQ(cache.refreshToken(ada), u"rt-1"_qs);
    keep(u"tid"_qs, armScopes, u"at-3"_qs, 3600, u"rt-2"_qs);
    EXPECT_EQ(cache.refreshToken(ada), u"rt-2"_qs);
    EXPECT_EQ(cache.accessToken(ada, u"tid"_qs, armScopes, now)->token, u"at-3"_qs);
}

TEST_F(TokenCacheTest, AnotherCacheOnTheSameStorageSeesWhatWasSavedButNoExpiredToken)
{
    keep(u"tid"_qs, armScopes, u"at-arm"_qs, 3600, u"rt-1"_qs);
    keep(u"tid"_qs, {u"https://database.windows.net//.default"_qs}, u"at-gone"_qs, -10, u""_qs);
    cache.save(CancelToken());

    TokenCache other(storage);
    other.load(CancelToken());
    EXPECT_EQ(other.refreshToken(ada), u"rt-1"_qs);
    EXPECT_EQ(other.accessToken(ada, u"tid"_qs, armScopes, now)->token, u"at-arm"_qs);
    EXPECT_FALSE(storage->read(CancelToken()).contains("at-gone"));
}

TEST_F(TokenCacheTest, ADamagedStoredCacheReadsAsEmpty)
{
    keep(u"tid"_qs, armScopes, u"at-1"_qs, 3600);
    for (const char* blob : {"not json", R"({"version":99,"accounts":[],"accessTokens":[]})", R"({"version":1})"}) {
        storage->write(blob, CancelToken());
        cache.load(CancelToken());
        EXPECT_FALSE(cache.refreshToken(ada)) << blob;
        EXPECT_FALSE(cache.accessToken(ada, u"tid"_qs, armScopes, now)) << blob;
    }
}
