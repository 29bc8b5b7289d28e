// A throw-away MIT Kerberos realm for tests: its database, configuration, keytabs and ticket cache in a
// temporary folder, and krb5kdc on a free loopback port. While it lives, this process's KRB5_CONFIG and
// KRB5CCNAME point at it, so both the client under test and the TDS test server's GSSAPI acceptor use it.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>

namespace quarlend::testing {

class TestKdc {
 public:
  static constexpr const char* kRealm = "QUARLEND.TEST";

  TestKdc();
  ~TestKdc();  // stops krb5kdc and puts the environment back
  TestKdc(const TestKdc&) = delete;
  TestKdc& operator=(const TestKdc&) = delete;

  // Creates the realm and starts the KDC; false, with problem() saying why, when the tools are missing
  // (krb5-kdc, krb5-admin-server, krb5-user) or the KDC does not come up.
  bool start();
  const QString& problem() const { return problem_; }

  bool addUser(const QString& name, const QString& password);
  // A service principal with a random key, exported to `keytab` (created or extended).
  bool addService(const QString& principal, const QString& keytab);
  // Gets a ticket for the user into the cache KRB5CCNAME names, the password going in on stdin.
  bool kinit(const QString& name, const QString& password);
  void kdestroy();

  QString path(const QString& file) const { return dir_.filePath(file); }
  std::uint16_t port() const { return port_; }

 private:
  bool run(const QString& tool, const QStringList& arguments, const QByteArray& input = {});
  bool writeConfiguration();
  bool startDaemon();
  QString tool(const QString& name) const;

  QTemporaryDir dir_;
  QString problem_;
  std::uint16_t port_ = 0;
  QProcess kdc_;
  std::optional<QByteArray> oldConfig_, oldCache_;
};

}  // namespace quarlend::testing
