// tds-test-server: serves the demo replies on 127.0.0.1 until SIGINT or SIGTERM, for FreeTDS checks and
// benchmarks. Prints "port N" once it listens.
#include "support/tds_demo_replies.h"
#include "support/tds_test_server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <string>

using namespace quarlend::testing;

namespace {

const char* const kUsage =
    "usage: tds-test-server [--port N] [--login USER:PASSWORD]... [--database NAME]... [--ca-file PATH]\n"
    "                       [--encryption supported|required|not-supported]\n"
    "                       [--certificate test-ca|test-ca-wrong-host|self-signed-wrong-host] [--tls13]\n";

bool parse(int argc, char** argv, TdsTestServerOptions& options, std::string& caFile) {
  QStringList databases;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const QString value = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
    if (arg == "--tls13") {
      options.maxTls = TlsVersion::Tls13;
      continue;
    }
    if (!hasValue) return false;
    ++i;
    if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(value.toUInt());
    } else if (arg == "--login" && value.contains(u':')) {
      options.logins.push_back({value.section(u':', 0, 0), value.section(u':', 1), {}});
    } else if (arg == "--database") {
      databases.push_back(value);
    } else if (arg == "--ca-file") {
      caFile = argv[i];
    } else if (arg == "--encryption" && (value == "supported" || value == "required" || value == "not-supported")) {
      options.encryption = value == "supported"  ? ServerEncryption::Supported
                           : value == "required" ? ServerEncryption::Required
                                                 : ServerEncryption::NotSupported;
    } else if (arg == "--certificate" &&
               (value == "test-ca" || value == "test-ca-wrong-host" || value == "self-signed-wrong-host")) {
      options.certificate = value == "test-ca"              ? ServerCertificate::TestCa
                            : value == "test-ca-wrong-host" ? ServerCertificate::TestCaWrongHost
                                                            : ServerCertificate::SelfSignedWrongHost;
    } else {
      return false;
    }
  }
  if (!databases.isEmpty()) options.databases = databases;
  if (options.logins.empty()) options.logins.push_back({"sa", "Quarlend-Test-1", {}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TdsTestServerOptions options;
  std::string caFile;
  if (!parse(argc, argv, options, caFile)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The signals are taken by sigwait below, so every thread must block them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    TdsTestServer server(options);
    addDemoReplies(server);
    if (!caFile.empty()) server.writeCaPem(QString::fromLocal8Bit(caFile.c_str()));
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tds-test-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
