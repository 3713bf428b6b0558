#pragma once
// Code signing of Windows executables with a signtool-compatible program.
// When the tool is osslsigncode (or, with the default tool name, signtool
// cannot be found but osslsigncode can), the signtool arguments are
// translated and the password travels on osslsigncode's standard input.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace qh::signer {

// The environment variable that holds the PFX password when none is named.
inline constexpr const char* kDefaultPasswordEnv = "QH_SIGN_PFX_PASSWORD";

struct WindowsOptions {
  std::string Tool{}, Pfx{}, PasswordEnv{}, SubjectName{}, Thumbprint{}, TimestampURL{}, Description{}, URL{};
};

// One invocation of the signing tool. secretIndex marks the argument that
// holds the password, which messages never show.
struct SignInvocation {
  std::vector<std::string> args;
  std::optional<size_t> secretIndex;
  std::optional<std::string> stdinData;
};

class WindowsSigner {
 public:
  WindowsSigner(Logger* logger, std::string toolPath, WindowsOptions opts, bool osslsigncode)
      : logger_(logger), toolPath_(std::move(toolPath)), opts_(std::move(opts)), osslsigncode_(osslsigncode) {}

  // Signs the file in place. The line that tells of it names the file
  // shownAs when given: a file signed before it is moved to its place.
  Error sign(const Context& ctx, const std::string& path, const std::string& shownAs = "");

  const std::string& toolPath() const { return toolPath_; }
  bool usesOsslsigncode() const { return osslsigncode_; }

 private:
  Error signWithOsslsigncode(const Context& ctx, const std::string& path);

  Logger* logger_;
  std::string toolPath_;
  WindowsOptions opts_;
  bool osslsigncode_;
};

Result<std::unique_ptr<WindowsSigner>> newWindowsSigner(Logger* logger, const std::string& tool, const std::string& pfx,
                                                        const std::string& passwordEnv, const std::string& subjectName,
                                                        const std::string& thumbprint, const std::string& timestampURL,
                                                        const std::string& description, const std::string& url);

// The signtool argument list for one file, in signtool's order.
SignInvocation signtoolArgs(const WindowsOptions& opts, const std::string& path);

// The same request in osslsigncode's words, writing to outputPath.
Result<SignInvocation> osslsigncodeArgs(const WindowsOptions& opts, const std::string& path,
                                        const std::string& outputPath);

// Arguments fit for messages: the argument at secretIndex, and any argument
// that follows a "/p" in any letter case, become "***".
std::vector<std::string> sanitizeSigntoolArgs(const std::vector<std::string>& args,
                                              std::optional<size_t> secretIndex = std::nullopt);

// Runs the tool and returns its trimmed combined output; a failure names the
// program, the sanitised arguments, the cause and the output.
Result<std::string> run(const Context& ctx, const std::string& program, const SignInvocation& invocation);

}  // namespace qh::signer
