// The asynchronous token request over any credential.
#include "entra/token_credential.h"

#include "../common/run_task.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace quarlend::entra;
using quarlend::platform::CancelToken;
using quarlend::testing::runDeletionsUntil;

namespace {

// Where a request stands, shared by the test and the credential so that either may outlive the other.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool answered = false;
    bool credentialDestroyed = false;
    bool destroyedBeforeAnswer = false;
};

// Holds its request until the test opens the gate, then answers from its own members.
class GatedCredential : public TokenCredential {
public:
    explicit GatedCredential(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~GatedCredential() override
    {
        const std::lock_guard lock(gate_->mutex);
        gate_->credentialDestroyed = true;
    }

    AccessToken getToken(const TokenRequestContext&, const CancelToken&) override
    {
        const std::shared_ptr<Gate> gate = gate_;
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&]() { return gate->open; });
        gate->destroyedBeforeAnswer = gate->credentialDestroyed;
        AccessToken answer = token_;
        gate->answered = true;
        gate->changed.notify_all();
        return answer;
    }

private:
    std::shared_ptr<Gate> gate_;
    AccessToken token_{u"gated"_qs, {}};
};

TEST(TokenCredentialTest, ACredentialLetGoOfWhileItsRequestRunsLivesUntilTheRequestEnds)
{
    const auto gate = std::make_shared<Gate>();
    auto credential = std::make_shared<GatedCredential>(gate);
    {
        QCoro::Task<AccessToken> task
            = TokenCredential::getTokenAsync(credential, {{u"s"_qs}, std::nullopt}, CancelToken());
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&]() { return gate->entered; });
    }
    credential.reset(); // the awaiting task and every other owner are gone while the request runs
    {
        std::unique_lock lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&]() { return gate->answered; });
        EXPECT_FALSE(gate->destroyedBeforeAnswer);
    }
    // The request's thread lets go of the credential once it has ended and Qt has deleted it.
    runDeletionsUntil([&]() {
        const std::lock_guard lock(gate->mutex);
        return gate->credentialDestroyed;
    });
}

} // namespace
