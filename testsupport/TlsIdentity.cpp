// Throw-away TLS identities for the built-in news server: a self-signed certificate for
// "localhost" and 127.0.0.1 that a test client adds as its one trust anchor.
#include "testsupport/FakeNNTPServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace plimsa::testsupport {

namespace {

// The free function is part of the type, so the deleter holds no data and the smart pointers stay
// as small as raw ones.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Memory = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The pointer leads into the BIO's own memory, so the bytes are copied out before the BIO is
// freed.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Issuer and subject in the context are the same certificate, as it signs itself. X509_add_ext
// stores a copy, so the local extension is still freed here; -1 appends it.
bool addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

}  // namespace

std::optional<FakeNNTPServer::TlsIdentity> FakeNNTPServer::TlsIdentity::selfSigned(const std::string& names) {
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  if (!key || !certificate) return std::nullopt;
  X509* cert = certificate.get();
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  if (X509_set_version(cert, 2) != 1) return std::nullopt;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago, so a client whose clock runs slightly behind accepts it, until seven
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  if (X509_set_issuer_name(cert, name) != 1 || X509_set_pubkey(cert, key.get()) != 1) {
    return std::nullopt;
  }
  // The CA flag and keyCertSign let the certificate serve as its own trust anchor; clients match
  // the host against the alternative names.
  if (!addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert, NID_subject_alt_name, names.c_str()) ||
      !addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign")) {
    return std::nullopt;
  }
  // Comes after every field is set, since the signature covers them all. X509_sign returns the
  // signature's length, hence the test for 0.
  if (X509_sign(cert, key.get(), EVP_sha256()) == 0) return std::nullopt;

  Memory certOut(BIO_new(BIO_s_mem()));
  Memory keyOut(BIO_new(BIO_s_mem()));
  if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  return TlsIdentity{drain(certOut.get()), drain(keyOut.get())};
}

}  // namespace plimsa::testsupport
