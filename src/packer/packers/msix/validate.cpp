/*
 * Refuses settings that would make an unusable manifest, before any packaging starts.
 * validateConfig fills in the defaults and then checks the publisher, the text lengths, the
 * Windows versions and, when a certificate file is configured, that its subject equals the
 * publisher. The first problem found is returned, with the configuration key to change in its
 * message.
 */
#include "packer/packers/msix/validate.h"

#include <array>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "packer/packers/msix/certificate_subject.h"
#include "packer/types.h"

namespace qh::packer::msix {
namespace {

constexpr size_t kMaxDisplayName = 256;
constexpr size_t kMaxDescription = 2048;

// The length is counted in characters rather than bytes and without surrounding spaces, so 256
// accented letters still fit a display name. The key is the one recorded with the text, which may
// be a package-wide setting instead of an msix one.
Error checkLength(const std::string& value, const std::string& key, const char* what, size_t max) {
  size_t length = utf8::countRunes(trim(value));
  if (length <= max) return Error();
  return errorf("%s is %d characters long; an MSIX %s holds at most %d", key, length, what, max);
}

// The four numbers of a version such as 10.0.19041.0, each 0 to 65535 and
// written without leading zeros; nothing when the text is not one.
std::optional<std::array<int, 4>> versionQuad(const std::string& text) {
  std::vector<std::string> parts = split(text, ".");
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> quad{};
  for (size_t i = 0; i < 4; i++) {
    const std::string& part = parts[i];
    // At most five digits keeps std::stoi from overflowing; 99999 passes here and is refused by
    // the range check below. A lone 0 is accepted, 01 is not.
    if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    quad[i] = std::stoi(part);
    if (quad[i] > 65535) return std::nullopt;
  }
  return quad;
}

Error checkVersions(const Config& c) {
  std::string min = trim(c.MinVersion), max = trim(c.MaxVersionTested);
  auto minQuad = versionQuad(min), maxQuad = versionQuad(max);
  for (auto [key, text, quad] : {std::tuple{"package.windows.msix.minVersion", min, minQuad},
                                 std::tuple{"package.windows.msix.maxVersionTested", max, maxQuad}}) {
    // Both texts are checked before the comparison below dereferences the two optionals.
    if (!quad) {
      return errorf("%s must be four numbers from 0 to 65535 joined by dots, such as 10.0.19041.0; got %q", key, text);
    }
  }
  if (*minQuad > *maxQuad) {
    return errorf("package.windows.msix.minVersion %s is above package.windows.msix.maxVersionTested %s", min, max);
  }
  return Error();
}

Error checkSigningCertificate(const Config& c) {
  std::string pfx = trim(c.SigningCertificate);
  // No certificate file means there is no subject to compare, so the publisher is accepted as
  // written.
  if (pfx.empty()) return Error();
  Result<std::string> subject = readSigningCertificateSubject(pfx, trim(c.SigningPasswordEnv));
  if (!subject.ok()) {
    // A certificate that cannot be read is reported with ErrSigningInput, which sets it apart from
    // the plain error for a mismatch.
    return Error::make(format("signing.windows.pfx: cannot read the certificate to compare its subject with "
                              "package.windows.msix.publisher: %v",
                              subject.error()),
                       ErrSigningInput);
  }
  std::string publisher = trim(c.Publisher);
  // The comparison is exact: a difference in case or inner spacing is a mismatch.
  if (publisher == *subject) return Error();
  return errorf(
      "package.windows.msix.publisher %q is not the subject of the signing certificate "
      "(signing.windows.pfx) %q; a signed MSIX package must name its certificate's subject as its "
      "publisher",
      publisher, *subject);
}

}  // namespace

Error validateConfig(const Config& config) {
  // Applying the defaults here lets a config that did not pass through MsixPacker be judged by the
  // values it would be packed with.
  Config c = withDefaults(config);
  if (isBlank(c.Publisher)) return newError("package.windows.msix.publisher is required");
  if (Error err = checkLength(c.DisplayName, c.DisplayNameKey, "display name", kMaxDisplayName)) return err;
  if (Error err =
          checkLength(c.PublisherDisplayName, c.PublisherDisplayNameKey, "publisher display name", kMaxDisplayName)) {
    return err;
  }
  if (Error err = checkLength(c.Description, c.DescriptionKey, "description", kMaxDescription)) return err;
  if (Error err = checkVersions(c)) return err;
  return checkSigningCertificate(c);
}

}  // namespace qh::packer::msix
