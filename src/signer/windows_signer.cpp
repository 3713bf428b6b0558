/*
 * Signs Windows executables by running an external tool, either signtool or osslsigncode. The
 * factory locates the tool once and settles which of the two argument styles applies; each sign()
 * call then checks the target and builds the arguments for that file. With signtool the target
 * itself is handed over, while osslsigncode writes to a temporary file that is committed over the
 * target after success. Both routes end in run(), which turns a failure into a message with the
 * password masked.
 */
#include "signer/windows_signer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "util/windows_sdk.h"

namespace qh::signer {
namespace {

// Reads the environment at each signing, so the variable may be set after the signer was built.
// Unset and empty differ: an unset variable gives no password argument, while one set to empty
// text still passes an empty password.
std::optional<std::string> passwordFrom(const WindowsOptions& opts) {
  std::string name = trim(opts.PasswordEnv);
  if (name.empty()) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Only the last path element counts, in any letter case: "/opt/bin/OSSLSIGNCODE.EXE" matches, but
// a renamed "osslsigncode-2" does not and would be given signtool arguments.
bool isOsslsigncode(const std::string& toolPath) {
  std::string name = toLower(path::base(toolPath));
  return name == "osslsigncode" || name == "osslsigncode.exe";
}

// The tool's path, and whether it speaks osslsigncode's language.
Result<std::pair<std::string, bool>> resolveTool(const std::string& name) {
  auto found = util::resolveWindowsSDKToolPath(name);
  if (found.ok()) return std::make_pair(*found, isOsslsigncode(*found));
  // Only the exact name "signtool" has a substitute. Any other name that cannot be found is an
  // error, and the message carries the first lookup's cause even when the fallback was tried as
  // well.
  if (name == "signtool") {
    auto fallback = lookPath("osslsigncode");
    if (fallback.ok()) return std::make_pair(*fallback, true);
  }
  return errorf("cannot find signing tool %q: %w", name, found.error());
}

}  // namespace

// Fails when no tool is found, before any file is touched; certificate options are not checked
// here. The logger is kept as a plain pointer, so it must outlive the signer, and it may be null.
Result<std::unique_ptr<WindowsSigner>> newWindowsSigner(Logger* logger, const std::string& tool, const std::string& pfx,
                                                        const std::string& passwordEnv, const std::string& subjectName,
                                                        const std::string& thumbprint, const std::string& timestampURL,
                                                        const std::string& description, const std::string& url) {
  std::string name = trim(tool);
  if (name.empty()) name = "signtool";
  auto resolved = resolveTool(name);
  if (!resolved.ok()) return resolved.error();
  // The values are positional and must follow the member order of WindowsOptions. All eight are
  // strings, so a swapped pair would still compile.
  WindowsOptions opts{name,        pfx,        isBlank(passwordEnv) ? kDefaultPasswordEnv : passwordEnv,
                      subjectName, thumbprint, timestampURL,
                      description, url};
  return std::make_unique<WindowsSigner>(logger, resolved->first, std::move(opts), resolved->second);
}

// Certificate sources are tried in a fixed order and only the first one set is used: PFX file,
// thumbprint, subject name, then automatic choice with /a. With both Pfx and Thumbprint set, only
// /f is passed.
SignInvocation signtoolArgs(const WindowsOptions& opts, const std::string& path) {
  SignInvocation inv;
  auto& a = inv.args;
  a = {"sign", "/fd", "SHA256"};
  if (std::string ts = trim(opts.TimestampURL); !ts.empty()) a.insert(a.end(), {"/tr", ts, "/td", "SHA256"});
  if (std::string pfx = trim(opts.Pfx); !pfx.empty()) {
    a.insert(a.end(), {"/f", pfx});
    if (auto password = passwordFrom(opts)) {
      a.push_back("/p");
      // Taken before the password is appended, so it is the password's own position. Without a
      // timestamp, six arguments (sign, /fd, SHA256, /f, the file, /p) come first and the index is
      // 6; a timestamp adds four and makes it 10.
      inv.secretIndex = a.size();
      a.push_back(*password);
    }
  } else if (std::string thumb = trim(opts.Thumbprint); !thumb.empty()) {
    a.insert(a.end(), {"/sha1", thumb});
  } else if (std::string subject = trim(opts.SubjectName); !subject.empty()) {
    a.insert(a.end(), {"/n", subject});
  } else {
    a.push_back("/a");
  }
  if (std::string d = trim(opts.Description); !d.empty()) a.insert(a.end(), {"/d", d});
  if (std::string u = trim(opts.URL); !u.empty()) a.insert(a.end(), {"/du", u});
  a.push_back(trim(path));
  return inv;
}

Result<SignInvocation> osslsigncodeArgs(const WindowsOptions& opts, const std::string& path,
                                        const std::string& outputPath) {
  std::string pfx = trim(opts.Pfx);
  if (pfx.empty()) {
    return newError(
        "osslsigncode signs only with a certificate file: set signing.windows.pfx (certificate stores chosen by "
        "signing.windows.thumbprint, signing.windows.subjectName or automatic selection need signtool)");
  }
  SignInvocation inv;
  auto& a = inv.args;
  a = {"sign", "-h", "sha256"};
  if (std::string ts = trim(opts.TimestampURL); !ts.empty()) a.insert(a.end(), {"-ts", ts});
  a.insert(a.end(), {"-pkcs12", pfx});
  if (auto password = passwordFrom(opts)) {
    // The "-" makes the tool read the password from standard input. No argument holds it, so
    // secretIndex stays empty.
    a.insert(a.end(), {"-readpass", "-"});
    inv.stdinData = *password;
  }
  if (std::string d = trim(opts.Description); !d.empty()) a.insert(a.end(), {"-n", d});
  if (std::string u = trim(opts.URL); !u.empty()) a.insert(a.end(), {"-i", u});
  a.insert(a.end(), {"-in", trim(path), "-out", outputPath});
  return inv;
}

std::vector<std::string> sanitizeSigntoolArgs(const std::vector<std::string>& args, std::optional<size_t> secretIndex) {
  std::vector<std::string> out = args;
  for (size_t i = 0; i < out.size(); ++i) {
    if (secretIndex && i == *secretIndex) out[i] = "***";
    // Skipping the masked argument keeps a password that is itself "/p" from being read as a
    // switch: "/p /p x" becomes "/p *** x". A "/p" at the very end has nothing to mask and stays.
    if (toLower(args[i]) == "/p" && i + 1 < out.size()) {
      out[i + 1] = "***";
      ++i;
    }
  }
  return out;
}

Result<std::string> run(const Context& ctx, const std::string& program, const SignInvocation& inv) {
  ProcessSpec spec;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), inv.args.begin(), inv.args.end());
  spec.stdinData = inv.stdinData;
  spec.output = OutputMode::Combined;
  auto result = runProcess(ctx, spec);
  std::string output = result.ok() ? trim(result->output) : "";
  if (Error cause = runError(result)) {
    // The sanitiser gets inv.args rather than spec.argv, because secretIndex counts without the
    // program name; in argv each argument sits one place later.
    std::string shown = join(sanitizeSigntoolArgs(inv.args, inv.secretIndex), " ");
    if (!output.empty()) return errorf("command failed: %s %s: %w\n%s", program, shown, cause, output);
    return errorf("command failed: %s %s: %w", program, shown, cause);
  }
  return output;
}

Error WindowsSigner::sign(const Context& ctx, const std::string& rawPath, const std::string& shownAs) {
  std::string target = trim(rawPath);
  if (target.empty()) return newError("sign target path is empty");
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted and a dangling link is
  // reported as missing.
  if (::stat(target.c_str(), &st) != 0)
    return errorf("sign target does not exist: %w", pathError("stat", target, errno));
  if (S_ISDIR(st.st_mode)) return errorf("signtool does not support signing directories: %s", target);
  // The path, not the name: the launcher and the application may share one.
  if (logger_) logger_->info(format("Signing %s", shownAs.empty() ? target : shownAs));
  if (osslsigncode_) return signWithOsslsigncode(ctx, target);
  auto result = run(ctx, toolPath_, signtoolArgs(opts_, target));
  if (!result.ok()) return errorf("code signing failed: %w", result.error());
  return Error();
}

// osslsigncode writes a new file; it replaces the original only once signed,
// keeping the original's permission bits.
Error WindowsSigner::signWithOsslsigncode(const Context& ctx, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    return errorf("sign target does not exist: %w", pathError("stat", target, errno));
  // The mask drops the file type from the mode and keeps the permission, set-id and sticky bits:
  // 0100755 becomes 0755.
  Result<AtomicFile> signedCopy = AtomicFile::create(target, st.st_mode & 07777);
  if (!signedCopy.ok()) return errorf("code signing failed: %w", signedCopy.error());
  // osslsigncode writes the output file itself and refuses an existing one.
  if (Error e = signedCopy->handOver()) return errorf("code signing failed: %w", e);
  auto inv = osslsigncodeArgs(opts_, target, signedCopy->tempPath());
  if (!inv.ok()) return errorf("code signing failed: %w", inv.error());
  // A failure here returns before commit(), so the target is not replaced.
  auto result = run(ctx, toolPath_, *inv);
  if (!result.ok()) return errorf("code signing failed: %w", result.error());
  if (Error e = signedCopy->commit()) return errorf("code signing failed: %w", e);
  return Error();
}

}  // namespace qh::signer
