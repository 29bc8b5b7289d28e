// TLS material of the TDS test server, made in memory at start-up: a test CA and a server certificate.
#pragma once

#include <QByteArray>

#include <cstdint>

typedef struct ssl_ctx_st SSL_CTX;

namespace quarlend::testing {

enum class ServerCertificate : std::uint8_t {
  TestCa,               // for "localhost" and 127.0.0.1, signed by the test CA
  TestCaLocalhostOnly,  // for "localhost" alone (not 127.0.0.1), signed by the test CA
  TestCaWrongHost,      // signed by the test CA, for another host name
  SelfSignedWrongHost,  // signed by itself, for another host name
};

// SQL Server speaks TLS 1.2 inside TDS 7.x. FreeTDS 1.3 cannot finish a TLS 1.3 handshake inside PRELOGIN
// packets (it holds its Finished back), so Tls13 serves only clients that can.
enum class TlsVersion : std::uint8_t { Tls12, Tls13 };

class TestCertificates {
 public:
  TestCertificates(ServerCertificate kind, TlsVersion maxVersion);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  SSL_CTX* context() const { return context_; }
  const QByteArray& caPem() const { return caPem_; }  // the test CA, whatever the server certificate is
  const QByteArray& serverPem() const { return serverPem_; }

 private:
  SSL_CTX* context_ = nullptr;
  QByteArray caPem_;
  QByteArray serverPem_;
};

}  // namespace quarlend::testing
