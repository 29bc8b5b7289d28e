#include "fake_browser.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QUrlQuery>

namespace quarlend::entra::testing {

namespace {

std::string pathAndQuery(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    return ((path.isEmpty() ? u"/"_qs : path) + u'?' + url.query(QUrl::FullyEncoded)).toStdString();
}

X509_STORE* storeWith(const QByteArray& caPem)
{
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(caPem.constData(), int(caPem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(store, ca);
    X509_free(ca);
    BIO_free(bio);
    return store;
}

} // namespace

FakeBrowser::FakeBrowser(QByteArray caPem, Mode mode) : caPem_(std::move(caPem)), mode_(mode) {}

FakeBrowser::~FakeBrowser()
{
    waitForVisits();
}

BrowserLauncher FakeBrowser::launcher()
{
    return [this](const QUrl& address) {
        const std::lock_guard lock(mutex_);
        ++launches_;
        lastAddress_ = address;
        launched_.notify_all();
        if (mode_ != Mode::Stay)
            visits_.emplace_back([this, address]() { visit(address); });
    };
}

void FakeBrowser::visit(const QUrl& address)
{
    httplib::SSLClient authority(address.host().toStdString(), address.port());
    authority.set_ca_cert_store(storeWith(caPem_)); // the client frees it
    authority.enable_server_certificate_verification(true);
    const httplib::Result page = authority.Get(pathAndQuery(address).c_str());
    if (!page || page->status != 302)
        return;
    QUrl back(QString::fromStdString(page->get_header_value("Location")));
    if (mode_ == Mode::ForgeState) {
        QUrlQuery query(back);
        query.removeAllQueryItems(u"state"_qs);
        query.addQueryItem(u"state"_qs, u"forged"_qs);
        back.setQuery(query);
    }
    httplib::Client listener(back.host().toStdString(), back.port());
    const httplib::Result answer = listener.Get(pathAndQuery(back).c_str());
    const std::lock_guard lock(mutex_);
    lastStatus_ = answer ? answer->status : -1;
    lastPage_ = answer ? answer->body : std::string();
}

int FakeBrowser::launches() const
{
    const std::lock_guard lock(mutex_);
    return launches_;
}

QUrl FakeBrowser::lastAddress() const
{
    const std::lock_guard lock(mutex_);
    return lastAddress_;
}

int FakeBrowser::lastStatus() const
{
    const std::lock_guard lock(mutex_);
    return lastStatus_;
}

std::string FakeBrowser::lastPage() const
{
    const std::lock_guard lock(mutex_);
    return lastPage_;
}

void FakeBrowser::waitForLaunch() const
{
    std::unique_lock lock(mutex_);
    launched_.wait(lock, [this]() { return launches_ > 0; });
}

void FakeBrowser::waitForVisits()
{
    std::vector<std::thread> visits;
    {
        const std::lock_guard lock(mutex_);
        visits.swap(visits_);
    }
    for (std::thread& visit : visits)
        visit.join();
}

} // namespace quarlend::entra::testing
