/*
 * Reads a PKCS #12 file, picks the certificate that belongs to its private key and writes that
 * certificate's subject in Windows notation. parse() checks the password against the MAC before it
 * decrypts, so a wrong password gets an error of its own. readCertificateSubject runs parse() a
 * second time with the legacy provider when the first try fails. readSigningCertificateSubject
 * takes the password from the environment and rewords only the password error. The OpenSSL error
 * queue is shared by these steps, so failing paths in parse() empty it.
 */
#include "packer/packers/msix/certificate_subject.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "base/format.h"
#include "base/whole_file.h"

namespace qh::packer::msix {
namespace {

struct FreePkcs12 {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct FreeX509 {
  void operator()(X509* x) const { X509_free(x); }
};
struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Frees the certificates in the stack as well as the stack itself.
struct FreeChain {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// The attribute names of the manifest's publisher; others are written as
// "OID." and the dotted number.
const char* windowsAttributeName(int nid) {
  switch (nid) {
    case NID_commonName:
      return "CN";
    case NID_localityName:
      return "L";
    case NID_organizationName:
      return "O";
    case NID_organizationalUnitName:
      return "OU";
    case NID_pkcs9_emailAddress:
      return "E";
    case NID_countryName:
      return "C";
    case NID_stateOrProvinceName:
      return "S";
    case NID_streetAddress:
      return "STREET";
    case NID_title:
      return "T";
    case NID_givenName:
      return "G";
    case NID_initials:
      return "I";
    case NID_surname:
      return "SN";
    case NID_domainComponent:
      return "DC";
    case NID_serialNumber:
      return "SERIALNUMBER";
    case NID_description:
      return "Description";
    case NID_postalCode:
      return "PostalCode";
    case NID_postOfficeBox:
      return "POBox";
    case NID_telephoneNumber:
      return "Phone";
    case NID_x121Address:
      return "X21Address";
    case NID_dnQualifier:
      return "dnQualifier";
    default:
      return nullptr;
  }
}

std::string attributeName(const ASN1_OBJECT* object) {
  if (const char* name = windowsAttributeName(OBJ_obj2nid(object))) return name;
  char dotted[128];
  // The last argument 1 asks for the dotted number even when OpenSSL knows a name, so
  // organizationIdentifier becomes "OID.2.5.4.97".
  OBJ_obj2txt(dotted, sizeof dotted, object, 1);
  return std::string("OID.") + dotted;
}

// Quoted, with inner quotes doubled, when it holds a separator or starts
// or ends with white space.
std::string attributeValue(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  // A negative length means the conversion failed and utf8 is still null, which OPENSSL_free
  // accepts.
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  std::string text = length < 0 ? "" : std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  // The test for empty text comes first because front() and back() need at least one character. An
  // empty value is written as a pair of quotes.
  bool quote = text.empty() || text.find_first_of(",+=\"<>#;\n") != std::string::npos || text.front() == ' ' ||
               text.back() == ' ';
  if (!quote) return text;
  std::string quoted = "\"";
  // For example, the value Quill "Q" Labs becomes "Quill ""Q"" Labs".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The last relative name first; the parts of one relative name joined by
// " + ".
std::string windowsName(const X509_NAME* name) {
  std::string out;
  int count = X509_NAME_entry_count(name);
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (i != count - 1) {
      // Entries of one relative name share a set number. Walking backwards, entry i + 1 is the one
      // written just before, so equal numbers mean that both belong together.
      bool sameSet = X509_NAME_ENTRY_set(entry) == X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i + 1));
      out += sameSet ? " + " : ", ";
    }
    out += attributeName(X509_NAME_ENTRY_get_object(entry)) + "=" + attributeValue(X509_NAME_ENTRY_get_data(entry));
  }
  return out;
}

std::string openSSLReason() {
  // Takes the oldest queued error, which is nearest to the cause, and drops the rest so that a
  // later call does not report them.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "not a readable PKCS #12 file";
}

// Whether the file's MAC holds with the password (with none: either an
// absent or an empty one, as PKCS12_parse tries both).
bool macMatches(PKCS12* p12, const char* password) {
  // Without a MAC the password cannot be checked here; PKCS12_parse then decides whether the file
  // opens.
  if (!PKCS12_mac_present(p12)) return true;
  if (password) return PKCS12_verify_mac(p12, password, -1) == 1;
  return PKCS12_verify_mac(p12, nullptr, 0) == 1 || PKCS12_verify_mac(p12, "", 0) == 1;
}

Result<std::unique_ptr<X509, FreeX509>> parse(const std::string& bytes, const char* password) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // d2i_PKCS12 moves the pointer it is given past what it has read, hence the separate variable
  // data.
  std::unique_ptr<PKCS12, FreePkcs12> p12(d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())));
  if (!p12) return newError(openSSLReason());
  if (!macMatches(p12.get(), password)) {
    // This path returns a fixed error and does not call openSSLReason, so it has to empty the
    // queue itself.
    ERR_clear_error();
    return ErrCertificatePassword;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  int parsed = PKCS12_parse(p12.get(), password, &key, &cert, &chain);
  // The owners take over before the result is checked, so key, chain and certificate are freed on
  // each return below. Only the certificate leaves the function.
  std::unique_ptr<EVP_PKEY, FreeKey> keyOwner(key);
  std::unique_ptr<STACK_OF(X509), FreeChain> chainOwner(chain);
  std::unique_ptr<X509, FreeX509> certOwner(cert);
  if (!parsed) return newError(openSSLReason());
  if (!cert) return newError("the file holds no certificate for its key");
  return certOwner;
}

}  // namespace

const Error ErrCertificatePassword = newError("the password does not fit the file (mac verify failure)");

Result<std::string> readCertificateSubject(const std::string& pfxPath, const std::optional<std::string>& password) {
  Result<std::string> bytes = readWholeFile(pfxPath);
  if (!bytes.ok()) return bytes.error();
  // Null stands for no password and differs from an empty one: macMatches tries both forms only
  // for null.
  const char* pass = password ? password->c_str() : nullptr;
  auto cert = parse(*bytes, pass);
  // Older PFX files are encrypted with ciphers OpenSSL keeps in its
  // legacy provider, loaded for this one read.
  if (!cert.ok()) {
    // The 1 keeps OpenSSL's fallback to the default provider, which the modern ciphers still need.
    // When the legacy provider cannot be loaded, the error of the first try stands.
    if (OSSL_PROVIDER* legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) {
      cert = parse(*bytes, pass);
      OSSL_PROVIDER_unload(legacy);
    }
  }
  // Wrapping with %w keeps ErrCertificatePassword recognisable to is() in
  // readSigningCertificateSubject.
  if (!cert.ok()) return errorf("%s: %w", pfxPath, cert.error());
  return windowsName(X509_get_subject_name(cert->get()));
}

Result<std::string> readSigningCertificateSubject(const std::string& pfxPath, const std::string& passwordEnv) {
  // A variable that is set but empty is not null: it is passed on as an empty password and, if
  // that fails, reported as wrong rather than as not set.
  const char* password = std::getenv(passwordEnv.c_str());
  Result<std::string> subject =
      readCertificateSubject(pfxPath, password ? std::optional<std::string>(password) : std::nullopt);
  if (subject.ok() || !is(subject.error(), ErrCertificatePassword)) return subject;
  if (!password) {
    return Error::make(format("%s: the file needs a password, read from the variable %s "
                              "(signing.windows.passwordEnv), which is not set",
                              pfxPath, passwordEnv),
                       ErrCertificatePassword);
  }
  return Error::make(format("%s: the password in the variable %s (signing.windows.passwordEnv) is wrong "
                            "(mac verify failure)",
                            pfxPath, passwordEnv),
                     ErrCertificatePassword);
}

}  // namespace qh::packer::msix
