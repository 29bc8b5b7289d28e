// Stands in for the system browser: given the sign-in address, it follows it as a browser does (the
// authority's page, then its redirect to the loopback listener), on a thread of its own.
#pragma once

#include "entra/interactive_browser_credential.h"

#include <QByteArray>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarlend::entra::testing {

class FakeBrowser {
public:
    enum class Mode {
        Follow,     // go where the authority sends it
        ForgeState, // come back to the listener with another state than the authority gave
        Stay,       // open nothing (the user never finishes)
    };

    // caPem: the authority's CA, which the browser trusts.
    explicit FakeBrowser(QByteArray caPem, Mode mode = Mode::Follow);
    ~FakeBrowser();
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    BrowserLauncher launcher();

    int launches() const;
    QUrl lastAddress() const;
    // The loopback listener's answer to the last visit: its status and page.
    int lastStatus() const;
    std::string lastPage() const;
    // Blocks until the launcher has been called (for a wait that is then cancelled).
    void waitForLaunch() const;
    // Blocks until every visit has ended.
    void waitForVisits();

private:
    void visit(const QUrl& address);

    QByteArray caPem_;
    Mode mode_;
    mutable std::mutex mutex_;
    mutable std::condition_variable launched_;
    int launches_ = 0;
    QUrl lastAddress_;
    int lastStatus_ = 0;
    std::string lastPage_;
    std::vector<std::thread> visits_;
};

} // namespace quarlend::entra::testing
