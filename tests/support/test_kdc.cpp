#include "support/test_kdc.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quarlend::testing {

namespace {

std::optional<QByteArray> environment(const char* name) {
  return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}

void restore(const char* name, const std::optional<QByteArray>& value) {
  if (value)
    qputenv(name, *value);
  else
    qunsetenv(name);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A loopback port that is free for both TCP and UDP right now.
std::uint16_t freePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in same = loopback(port);
    const bool udpFree = port != 0 && ::bind(udp, reinterpret_cast<const sockaddr*>(&same), sizeof same) == 0;
    ::close(udp);
    ::close(tcp);
    if (udpFree) return port;
  }
  return 0;
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TestKdc::TestKdc() : oldConfig_(environment("KRB5_CONFIG")), oldCache_(environment("KRB5CCNAME")) {}

TestKdc::~TestKdc() {
  if (kdc_.state() != QProcess::NotRunning) {
    kdc_.terminate();
    if (!kdc_.waitForFinished(5000)) {
      kdc_.kill();
      kdc_.waitForFinished(5000);
    }
  }
  restore("KRB5_CONFIG", oldConfig_);
  restore("KRB5CCNAME", oldCache_);
}

QString TestKdc::tool(const QString& name) const {
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty()) found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin"});
  return found;
}

bool TestKdc::run(const QString& name, const QStringList& arguments, const QByteArray& input) {
  const QString program = tool(name);
  if (program.isEmpty()) {
    problem_ = name + " is missing: install krb5-kdc, krb5-admin-server and krb5-user";
    return false;
  }
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("KRB5_CONFIG", path("krb5.conf"));
  env.insert("KRB5_KDC_PROFILE", path("kdc.conf"));
  env.insert("KRB5CCNAME", "FILE:" + path("ccache"));
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    problem_ = name + " failed: " + QString::fromLocal8Bit(process.readAll()).trimmed();
    return false;
  }
  return true;
}

bool TestKdc::writeConfiguration() {
  const QString realm = kRealm;
  QFile client(path("krb5.conf"));
  QFile server(path("kdc.conf"));
  if (!client.open(QIODevice::WriteOnly) || !server.open(QIODevice::WriteOnly)) {
    problem_ = "cannot write the realm's configuration";
    return false;
  }
  client.write(QStringLiteral("[libdefaults]\n"
                              "  default_realm = %1\n"
                              "  dns_lookup_kdc = false\n"
                              "  dns_lookup_realm = false\n"
                              "  dns_canonicalize_hostname = false\n"
                              "  rdns = false\n"
                              "[realms]\n"
                              "  %1 = {\n    kdc = 127.0.0.1:%2\n  }\n")
                   .arg(realm)
                   .arg(port_)
                   .toUtf8());
  server.write(QStringLiteral("[kdcdefaults]\n"
                              "  kdc_listen = 127.0.0.1:%2\n"
                              "  kdc_tcp_listen = 127.0.0.1:%2\n"
                              "[realms]\n"
                              "  %1 = {\n"
                              "    database_name = %3\n"
                              "    key_stash_file = %4\n"
                              "    acl_file = %5\n"
                              "  }\n"
                              "[logging]\n"
                              "  kdc = FILE:%6\n")
                   .arg(realm)
                   .arg(port_)
                   .arg(path("principal"), path("stash"), path("kadm5.acl"), path("kdc.log"))
                   .toUtf8());
  return true;
}

bool TestKdc::startDaemon() {
  const QString program = tool("krb5kdc");
  if (program.isEmpty()) {
    problem_ = "krb5kdc is missing: install krb5-kdc";
    return false;
  }
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("KRB5_CONFIG", path("krb5.conf"));
  env.insert("KRB5_KDC_PROFILE", path("kdc.conf"));
  kdc_.setProcessEnvironment(env);
  kdc_.setProcessChannelMode(QProcess::MergedChannels);
  kdc_.start(program, {"-n", "-P", path("kdc.pid")});  // -n: stays in the foreground, so it is our child
  if (!kdc_.waitForStarted(10000)) {
    problem_ = "krb5kdc did not start: " + kdc_.errorString();
    return false;
  }
  for (int i = 0; i < 100; ++i) {
    if (accepts(port_)) return true;
    if (kdc_.waitForFinished(100)) break;
  }
  problem_ = "krb5kdc did not come up: " + QString::fromLocal8Bit(kdc_.readAll()).trimmed();
  return false;
}

bool TestKdc::start() {
  if (!dir_.isValid()) {
    problem_ = "no temporary folder";
    return false;
  }
  port_ = freePort();
  if (port_ == 0) {
    problem_ = "no free loopback port";
    return false;
  }
  if (!writeConfiguration()) return false;
  if (!run("kdb5_util", {"create", "-s", "-r", kRealm, "-P", "quarlend-master-key"})) return false;
  if (!startDaemon()) return false;
  qputenv("KRB5_CONFIG", path("krb5.conf").toLocal8Bit());
  qputenv("KRB5CCNAME", ("FILE:" + path("ccache")).toLocal8Bit());
  return true;
}

bool TestKdc::addUser(const QString& name, const QString& password) {
  return run("kadmin.local", {"-q", QStringLiteral("addprinc -pw %1 %2").arg(password, name)});
}

bool TestKdc::addService(const QString& principal, const QString& keytab) {
  return run("kadmin.local", {"-q", "addprinc -randkey " + principal}) &&
         run("kadmin.local", {"-q", QStringLiteral("ktadd -k %1 %2").arg(keytab, principal)});
}

bool TestKdc::kinit(const QString& name, const QString& password) {
  return run("kinit", {name}, password.toUtf8() + '\n');
}

void TestKdc::kdestroy() {
  QFile::remove(path("ccache"));
}

}  // namespace quarlend::testing
