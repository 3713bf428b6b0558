// What the build signs, and when.
#include "packer/pipeline/build_signing.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/build.h"
#include "packer/packers/msix/certificate_subject.h"
#include "packer/targets/sign_targets.h"
#include "signer/windows_signer.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// Signing is dereferenced without a check, so signInputs and signSetupArtifact both test
// signingEnabled before anything that leads here.
Result<std::unique_ptr<signer::WindowsSigner>> newSigner(Builder& b) {
  const auto& w = b.config().Config.Signing->Windows;
  return signer::newWindowsSigner(&b.logger(), w.Tool, w.Pfx, w.PasswordEnv, w.SubjectName, w.Thumbprint,
                                  w.TimestampURL, w.Description, w.URL);
}

// A tool that failed with a certificate whose password does not fit: the
// failure names the variable the password is read from.
Error withPasswordNamed(const Builder& b, const Error& failed) {
  const auto& w = b.config().Config.Signing->Windows;
  if (isBlank(w.Pfx)) return failed;
  // The certificate is read only after the tool has failed, to find out the cause. Unless the read
  // fails with ErrCertificatePassword, the tool's own error is returned unchanged.
  auto read =
      msix::readSigningCertificateSubject(trim(w.Pfx), firstNonBlank({w.PasswordEnv, signer::kDefaultPasswordEnv}));
  if (read.ok() || !is(read.error(), msix::ErrCertificatePassword)) return failed;
  return Error::make(format("code signing failed: %v", read.error()), failed);
}

std::set<std::string> signTargets(const Builder& b) {
  return targetsSet(b.config().Config.Signing->Windows.Targets, kDefaultSignTargets);
}

// A launcher or updater name reduced to its lower-cased file name.
std::string fileNameOr(const std::string& name, const char* fallback) {
  // Lower case lets the names be compared whatever their spelling: " Launcher.EXE " becomes
  // "launcher.exe".
  std::string base = toLower(path::base(trim(name)));
  return base.empty() || base == "." ? fallback : base;
}

bool hasExecutableExtension(const std::string& rel) {
  std::string ext = toLower(path::ext(rel));
  return ext == ".exe" || ext == ".dll";
}

std::vector<std::string> pathsToSign(const Builder& b, const BuildInputs& in, const std::set<std::string>& targets) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  auto add = [&](const std::string& p) {
    // The same file can be named with and without the extended prefix; the key drops it, so the
    // file is signed once, under the spelling that came first.
    std::string key = util::stripExtendedPathPrefix(p);
    if (seen.insert(key).second) paths.push_back(p);
  };
  std::string launcher = fileNameOr(in.launcherName, "launcher.exe");
  std::string updater = fileNameOr(in.updaterName, "updater.exe");
  // The launcher and updater are found by their file names in the update package, under the
  // configured name or the default one. The launcher is tested first, so a name that fits both
  // counts as the launcher.
  for (const auto& extra : in.deltaExtraFiles) {
    std::string dest = toLower(path::base(extra.RelPath));
    if (dest == launcher || dest == "launcher.exe") {
      if (targets.count("launcher")) add(trim(extra.Path));
    } else if (dest == updater || dest == "updater.exe") {
      if (targets.count("updater")) add(trim(extra.Path));
    }
  }
  const auto& c = b.config().Config;
  if (targets.count("app")) add(trim(c.Package.ExecutablePath));
  // This may list the app's executable again, which the seen set drops when the two paths are
  // spelled alike.
  if (c.Signing->Windows.SignTargetExecutables) {
    for (const auto& rel : in.files) {
      if (hasExecutableExtension(rel)) add(trim(path::join(c.Package.Target, rel)));
    }
  }
  return paths;
}

}  // namespace

// Signs the files one after another and stops at the first failure; those signed before it stay
// signed.
Error signInputs(Builder& b, const Context& ctx, const BuildInputs& in) {
  if (!signingEnabled(b.config().Config)) return Error();
  auto targets = signTargets(b);
  auto signer = newSigner(b);
  if (!signer.ok()) return signer.error();
  for (const auto& p : pathsToSign(b, in, targets)) {
    if (Error e = (*signer)->sign(ctx, p)) return withPasswordNamed(b, e);
  }
  return Error();
}

Error signSetupArtifact(Builder& b, const Context& ctx, PackageResult& setup, const std::string& finalPath) {
  if (!signingEnabled(b.config().Config)) return Error();
  std::string p = trim(setup.Path);
  // Folder and zip artifacts are ruled out before the targets are looked at, so their warnings
  // appear even when "setup" is not to be signed.
  if (util::dirExists(p)) {
    b.logger().warn("Directory setup target skips installer signing");
    return Error();
  }
  if (toLower(path::ext(p)) == ".zip") {
    b.logger().warn("ZIP setup target skips installer signing");
    return Error();
  }
  if (!signTargets(b).count("setup")) return Error();
  auto signer = newSigner(b);
  if (!signer.ok()) return signer.error();
  if (Error e = (*signer)->sign(ctx, p, path::formatCLIArtifactPath(finalPath))) return withPasswordNamed(b, e);
  // Signing changes the file, so its checksum and size are taken anew. The result is updated only
  // after both reads succeed; a failure leaves its earlier values untouched.
  auto md5 = util::calculateMD5(p);
  if (!md5.ok()) return errorf("failed to recalculate MD5 after signing: %w", md5.error());
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return errorf("failed to stat file after signing: %w", pathError("stat", p, errno));
  }
  setup.MD5 = *md5;
  setup.SHA512.clear();  // of the unsigned file
  setup.Size = st.st_size;
  return Error();
}

}  // namespace qh::packer
