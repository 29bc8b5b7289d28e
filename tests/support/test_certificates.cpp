#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quarlend::testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!key) fail("key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) fail("extension refused");
  X509_EXTENSION_free(ext);
}

struct Spec {
  const char* commonName;
  const char* altNames;  // null for a CA
};

// A certificate for `key`, signed by issuer (itself when issuer is null).
CertPtr makeCertificate(const Spec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Quarlend tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.commonName), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (spec.altNames) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, spec.altNames);
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) fail("signing failed");
  return cert;
}

QByteArray pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  QByteArray out(data, static_cast<qsizetype>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificates::TestCertificates(ServerCertificate kind, TlsVersion maxVersion) {
  const KeyPtr caKey = newKey();
  const CertPtr ca = makeCertificate({"Quarlend Test CA", nullptr}, caKey.get(), nullptr, nullptr);
  const KeyPtr serverKey = newKey();
  const Spec wrongHost{"wrong-host.invalid", "DNS:wrong-host.invalid"};
  CertPtr server(nullptr, X509_free);
  switch (kind) {
    case ServerCertificate::TestCa:
      server = makeCertificate({"localhost", "DNS:localhost,IP:127.0.0.1"}, serverKey.get(), ca.get(), caKey.get());
      break;
    case ServerCertificate::TestCaLocalhostOnly:
      server = makeCertificate({"localhost", "DNS:localhost"}, serverKey.get(), ca.get(), caKey.get());
      break;
    case ServerCertificate::TestCaWrongHost:
      server = makeCertificate(wrongHost, serverKey.get(), ca.get(), caKey.get());
      break;
    case ServerCertificate::SelfSignedWrongHost:
      server = makeCertificate(wrongHost, serverKey.get(), nullptr, nullptr);
      break;
  }
  caPem_ = pem(ca.get());
  serverPem_ = pem(server.get());

  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_) fail("no TLS context");
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context_, maxVersion == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  // No session tickets: after a wrapped handshake nothing may arrive that the client does not expect.
  SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(context_, 0);
  if (SSL_CTX_use_certificate(context_, server.get()) != 1 || SSL_CTX_use_PrivateKey(context_, serverKey.get()) != 1) {
    SSL_CTX_free(context_);
    fail("certificate refused");
  }
}

TestCertificates::~TestCertificates() {
  SSL_CTX_free(context_);
}

}  // namespace quarlend::testing
