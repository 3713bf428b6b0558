/*
 * Tests how a Windows executable gets signed, from the argument list to the finished file. The
 * argument builders and the masking of messages are checked directly by comparing text. The
 * signing path then runs child processes: a shell script in place of signtool, whose recorded
 * arguments show what the tool received, and a wrapper that hands over to the real osslsigncode so
 * that the signature can be verified. Passwords come from environment variables set by ScopedEnv
 * objects, which stay in scope while arguments are built and sign runs.
 */
#include "signer/windows_signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/strings.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::signer {
namespace {

using qh::testing::peFixture;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// A signtool stand-in that writes its arguments, one a line, next to itself
// and fails when FAKE_SIGN_FAIL is set.
std::string writeFakeSigntool(const TempDir& dir) {
  std::string tool = dir.file("signtool");
  // The arguments are written before the failure check, so a failing run records them too. The
  // single > replaces argv.txt on each run, leaving just the latest call.
  qh::testing::writeExecutable(
      tool,
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv.txt\"\n"
      "if [ -n \"$FAKE_SIGN_FAIL\" ]; then echo 'SignTool Error: bad certificate'; exit 1; fi\n");
  return tool;
}

struct ArgsCase {
  WindowsOptions opts;
  // No value and an empty value differ: without one there is no /p at all, while "" still produces
  // /p followed by an empty argument, seen as two blanks in "/p  app.exe".
  std::optional<std::string> password;  // value of QH_SIGN_PFX_PASSWORD
  std::string want;                     // arguments joined by blanks
};

TEST(SigntoolArgsTest, CertificateChoiceAndOptionalArgumentsInOrder) {
  const std::string env = "QH_SIGN_PFX_PASSWORD";
  // The cases fix an order of precedence: a PFX file wins over the thumbprint ABCD, which wins
  // over the subject name, and /a is the fallback when none is given.
  std::vector<ArgsCase> cases = {
      {{"", " c.pfx ", env}, "s3cret", "sign /fd SHA256 /f c.pfx /p s3cret app.exe"},
      {{"", "c.pfx", env}, "", "sign /fd SHA256 /f c.pfx /p  app.exe"},
      {{"", "c.pfx", env}, std::nullopt, "sign /fd SHA256 /f c.pfx app.exe"},
      {{"", "c.pfx", env, "Subject", "ABCD"}, std::nullopt, "sign /fd SHA256 /f c.pfx app.exe"},
      {{"", "", env, "Subject", "ABCD"}, std::nullopt, "sign /fd SHA256 /sha1 ABCD app.exe"},
      {{"", "", env, "My Co"}, std::nullopt, "sign /fd SHA256 /n My Co app.exe"},
      {{"", "", env}, std::nullopt, "sign /fd SHA256 /a app.exe"},
      {{"", "", env, "", "", "http://ts.example", "Demo", "https://demo.example"},
       std::nullopt,
       "sign /fd SHA256 /tr http://ts.example /td SHA256 /a /d Demo /du https://demo.example app.exe"},
  };
  for (const auto& c : cases) {
    ScopedEnv password(env, c.password);
    // The blanks around the path must be trimmed, as they are for " c.pfx " in the first case.
    SignInvocation inv = signtoolArgs(c.opts, " app.exe ");
    EXPECT_EQ(join(inv.args, " "), c.want);
    // The index is present even for an empty password, since it marks the position of the argument
    // and not whether it has content.
    EXPECT_EQ(inv.secretIndex.has_value(), c.password.has_value());
  }
}

TEST(SigntoolArgsTest, MessagesMaskThePasswordByPositionAndAfterAnySlashP) {
  // The "/p" at index 2 is the file name given to /f, so the scan masks the real switch at index
  // 3. Index 4 makes sure that "secret" is hidden as well, whatever the scan took for the switch.
  EXPECT_EQ(join(sanitizeSigntoolArgs({"sign", "/f", "/p", "/p", "secret", "x"}, 4), " "), "sign /f /p *** *** x");
  // Without an index, masking relies on the switch alone, which is matched in either case.
  EXPECT_EQ(join(sanitizeSigntoolArgs({"sign", "/P", "pw", "x"}), " "), "sign /P *** x");
}

TEST(WindowsSignerTest, RunsTheConfiguredToolAndMasksThePasswordOnFailure) {
  TempDir dir;
  std::string tool = writeFakeSigntool(dir);
  std::string target = dir.file("app.exe");
  qh::testing::writeFile(target, "MZ");
  ScopedEnv password("MY_PW", "hunter2");
  qh::testing::RecordingLogger logger;
  // The PFX path is itself "/p", which carries the ambiguous case of the masking test through a
  // real run.
  auto signer = newWindowsSigner(&logger, tool, "/p", "MY_PW", "", "", "", "", "");
  ASSERT_TRUE(signer.ok()) << signer.error().message();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE demands success.
  ASSERT_FALSE((*signer)->sign(Context::background(), target));
  // The tool must receive the real password; masking applies to messages and not to the arguments
  // passed on.
  EXPECT_EQ(qh::testing::readFile(dir.file("argv.txt")), "sign\n/fd\nSHA256\n/f\n/p\n/p\nhunter2\n" + target + "\n");
  EXPECT_EQ(logger.lines(), std::vector<std::string>{"I: Signing " + target});

  // The same signer is used again: the script inherits the variable when it is started, so setting
  // it now is enough to make the second run fail.
  ScopedEnv fail("FAKE_SIGN_FAIL", "1");
  Error err = (*signer)->sign(Context::background(), target);
  // The message joins the masked command, the exit status and the tool's output, without the
  // newline that echo adds at the end.
  EXPECT_EQ(err.message(), "code signing failed: command failed: " + tool + " sign /fd SHA256 /f /p *** *** " + target +
                               ": exit status 1\nSignTool Error: bad certificate");
  EXPECT_THAT(err.message(), Not(HasSubstr("hunter2")));
}

TEST(WindowsSignerTest, RefusesMissingTargetsDirectoriesAndUnknownTools) {
  TempDir dir;
  std::string tool = writeFakeSigntool(dir);
  auto signer = newWindowsSigner(nullptr, tool, "", "", "", "", "", "", "");
  ASSERT_TRUE(signer.ok());
  EXPECT_EQ((*signer)->sign(Context::background(), "  ").message(), "sign target path is empty");
  EXPECT_THAT((*signer)->sign(Context::background(), dir.file("missing.exe")).message(),
              HasSubstr("sign target does not exist: "));
  EXPECT_EQ((*signer)->sign(Context::background(), dir.path()).message(),
            "signtool does not support signing directories: " + dir.path());
  // The tool is looked up when the signer is created, so a wrong path is reported here, before any
  // call to sign.
  auto missing = newWindowsSigner(nullptr, dir.file("nope/signtool.exe"), "", "", "", "", "", "", "");
  EXPECT_THAT(missing.error().message(), HasSubstr("cannot find signing tool \"" + dir.file("nope/signtool.exe")));
}

TEST(OsslsigncodeTest, CertificateStoresNeedAPfx) {
  // A thumbprint without a PFX is enough for signtoolArgs, but here it must be an error that names
  // the setting to fill in.
  auto inv = osslsigncodeArgs(WindowsOptions{"", "", "QH_SIGN_PFX_PASSWORD", "", "ABCD"}, "a.exe", "a.tmp");
  ASSERT_FALSE(inv.ok());
  EXPECT_THAT(inv.error().message(), HasSubstr("signing.windows.pfx"));
}

// A real round trip: a PE fixture signed through osslsigncode with the
// fixtures' PFX, then verified. The stand-in osslsigncode records its
// arguments and runs the real one.
class OsslsigncodeRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // Signing rewrites the file in place, so each test works on its own copy of the fixture.
    qh::testing::copyPeFixture("rsrc_last.exe", dir.file("app.exe"));
    // The exec finds the real tool through PATH and keeps standard input and the exit status, so
    // the wrapper changes neither password input nor failures. Here >> collects the arguments of
    // successive runs.
    qh::testing::writeExecutable(dir.file("bin/osslsigncode"),
                                 "#!/bin/sh\nprintf \"%s\\n\" \"$@\" >> \"$(dirname \"$0\")/argv.txt\"\n"
                                 "exec osslsigncode \"$@\"\n");
  }
  TempDir dir;
};

TEST_F(OsslsigncodeRoundTrip, SignsInPlaceKeepsTheModeAndNeverPassesThePassword) {
  std::string exe = dir.file("app.exe");
  ::chmod(exe.c_str(), 0750);
  ScopedEnv password("QH_SIGN_PFX_PASSWORD", qh::testing::kPfxPassword);
  auto signer = newWindowsSigner(nullptr, dir.file("bin/osslsigncode"), peFixture("cert.pfx"), "", "", "", "",
                                 "Demo App", "https://demo.example");
  ASSERT_TRUE(signer.ok()) << signer.error().message();
  EXPECT_TRUE((*signer)->usesOsslsigncode());
  Error err = (*signer)->sign(Context::background(), exe);
  ASSERT_FALSE(err) << err.message();

  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. The unusual mode 0750 would expose a
  // replacement file created with ordinary default permissions.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  std::string argv = qh::testing::readFile(dir.file("bin/argv.txt"));
  // The lone "-" makes osslsigncode read the password from standard input, which keeps it out of
  // the process arguments.
  EXPECT_THAT(argv, HasSubstr("-readpass\n-\n"));
  EXPECT_THAT(argv, HasSubstr("-n\nDemo App\n-i\nhttps://demo.example\n"));
  EXPECT_THAT(argv, Not(HasSubstr(qh::testing::kPfxPassword)));

  // Verification calls the real tool directly, so it adds nothing to argv.txt; cert.pem serves as
  // the trusted root.
  qh::testing::ChildResult verify =
      qh::testing::run({"osslsigncode", "verify", "-in", exe, "-CAfile", peFixture("cert.pem")});
  EXPECT_EQ(verify.status, 0) << verify.output;
  // A result of -1 means the temporary file beside the executable is gone.
  EXPECT_EQ(::access((exe + ".signing").c_str(), F_OK), -1);
}

TEST_F(OsslsigncodeRoundTrip, AWrongPasswordLeavesTheFileUntouched) {
  std::string exe = dir.file("app.exe");
  std::string before = qh::testing::readFile(exe);
  ScopedEnv password("QH_SIGN_PFX_PASSWORD", "wrong");
  auto signer = newWindowsSigner(nullptr, dir.file("bin/osslsigncode"), peFixture("cert.pfx"), "", "", "", "", "", "");
  ASSERT_TRUE(signer.ok());
  Error err = (*signer)->sign(Context::background(), exe);
  EXPECT_THAT(err.message(), HasSubstr("code signing failed: command failed: "));
  EXPECT_THAT(err.message(), Not(HasSubstr("wrong")));
  // The whole content is compared, so even a partial write by the failed run would show.
  EXPECT_EQ(qh::testing::readFile(exe), before);
  // When nothing matches, grep -c prints 0 but exits with 1; "|| true" keeps that from counting as
  // a failed command.
  qh::testing::ChildResult leftovers = qh::testing::runShell("ls " + dir.path() + " | grep -c signing || true");
  EXPECT_EQ(trim(leftovers.output), "0");
}

}  // namespace
}  // namespace qh::signer
