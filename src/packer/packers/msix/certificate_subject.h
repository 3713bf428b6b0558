#pragma once
// The subject of a signing certificate as Windows writes a package
// publisher: the most specific part first, "CN=Quill Labs, O=Quill, C=US".

#include <optional>
#include <string>

#include "base/error.h"

namespace qh::packer::msix {

// Wrapped by the error of readCertificateSubject when the file's integrity
// check fails with the password given, the mark of a wrong password.
extern const Error ErrCertificatePassword;

// The subject of the certificate in a PKCS #12 (PFX) file; with no
// password both an absent and an empty one are tried.
Result<std::string> readCertificateSubject(const std::string& pfxPath, const std::optional<std::string>& password);

// The same with the password that the environment variable passwordEnv
// holds; a password that does not fit (the error wraps
// ErrCertificatePassword) is told by the variable and whether it is set.
Result<std::string> readSigningCertificateSubject(const std::string& pfxPath, const std::string& passwordEnv);

}  // namespace qh::packer::msix
