/*
 * Builds a list of places where ISCC.exe may lie and picks the first that exists, so the order of
 * the add calls is the order of preference. An explicit setting is tried before the list, a PATH
 * lookup after it. Candidates below the working directory carry that folder along and must pass a
 * further check before they are returned. The last resort is a name without a slash, which the
 * packer's preflight recognises and looks up again to report a missing compiler.
 */
#include "packer/packers/innosetup/compiler_path.h"

#include <cstdlib>
#include <vector>

#include "base/dirs.h"
#include "base/format.h"
#include "base/found_file.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/packers/innosetup/compiler_start.h"
#include "packer/wine/wine.h"
#include "util/files.h"

namespace qh::packer::innosetup {
namespace {

constexpr const char* kCompiler = "ISCC.exe";

// Unset and blank variables both come out empty, so callers need one test for the two.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? trim(value) : "";
}

// A place the compiler may be, and the working folder when it was found
// there rather than named by the user.
struct Candidate {
  std::string file;
  std::string foundIn;
};

class Candidates {
 public:
  // The first entry for a path wins, together with its foundIn. If QUILLHAVEN_RESOURCE_DIR is
  // "/w/resource" and the working directory is "/w", the entry made from the variable stays and
  // the later one is dropped, so the file counts as named by the user.
  void addFile(const std::string& candidate, const std::string& foundIn = "") {
    std::string cleaned = path::clean(trim(candidate));
    for (const Candidate& existing : list_) {
      if (equalFold(existing.file, cleaned)) return;
    }
    list_.push_back({cleaned, foundIn});
  }

  // The compiler in folder/InnoSetup, then in the folder itself.
  void addFolder(const std::string& folder, const std::string& foundIn = "") {
    // An unset variable arrives here as an empty folder and adds no candidate.
    if (isBlank(folder)) return;
    addFile(path::join(folder, "InnoSetup", kCompiler), foundIn);
    addFile(path::join(folder, kCompiler), foundIn);
  }

  const std::vector<Candidate>& list() const { return list_; }

 private:
  std::vector<Candidate> list_;
};

}  // namespace

std::string getDefaultCompilerPath(Logger* log) {
  // A setting that is neither a file nor a command does not end the search; the places below are
  // tried next.
  if (std::string configured = env("QUILLHAVEN_INNOSETUP_COMPILER"); !configured.empty()) {
    if (util::fileExists(configured)) return path::clean(configured);
    if (Result<std::string> found = lookPath(configured); found.ok()) return *found;
  }
  Candidates candidates;
  if (std::string dir = env("QUILLHAVEN_INNOSETUP_DIR"); !dir.empty()) {
    // Here the folder itself goes first, the reverse of addFolder. For "/opt/is" the list gets
    // "/opt/is/ISCC.exe", then "/opt/is/InnoSetup/ISCC.exe"; addFolder's second name is dropped as
    // a duplicate.
    candidates.addFile(path::join(dir, kCompiler));
    candidates.addFolder(dir);
  }
  candidates.addFolder(env("QUILLHAVEN_RESOURCE_DIR"));
  if (std::string exe = executablePath(); !exe.empty()) {
    std::string exeDir = path::dir(exe);
    candidates.addFolder(path::join(exeDir, "resource"));
    candidates.addFolder(path::join(exeDir, "..", "resource"));
    candidates.addFolder(path::join(exeDir, "..", "..", "resource"));
    candidates.addFile(path::join(exeDir, "InnoSetup", kCompiler));
  }
  if (std::string cwd = workingDirectory(); !cwd.empty()) {
    candidates.addFolder(path::join(cwd, "resource"), cwd);
    candidates.addFile(path::join(cwd, "InnoSetup", kCompiler), cwd);
  }
  if (std::string programFiles = env("ProgramFiles(x86)"); !programFiles.empty()) {
    candidates.addFile(path::join(programFiles, "Inno Setup 6", kCompiler));
  }
  if (std::string programFiles = env("ProgramFiles"); !programFiles.empty()) {
    candidates.addFile(path::join(programFiles, "Inno Setup 6", kCompiler));
  }
  // Inno Setup installed inside Wine, on a host that is not Windows.
  if (std::string prefix = wine::prefixDir(); !wine::kWindowsHost && !prefix.empty()) {
    for (const char* programFiles : {"Program Files (x86)", "Program Files"}) {
      candidates.addFile(path::join(prefix, "drive_c", programFiles, "Inno Setup 6", kCompiler));
    }
  }
  for (const Candidate& candidate : candidates.list()) {
    if (!util::fileExists(candidate.file)) continue;
    // A refused file is passed over and the search goes on with the next candidate.
    if (!candidate.foundIn.empty() && !trustedFoundFile(candidate.foundIn, candidate.file, log)) continue;
    return candidate.file;
  }
  if (Result<std::string> found = lookPath(kCompiler); found.ok()) return *found;
  return kCompiler;
}

namespace {

std::string compilerInstallHint() {
  if (wine::kWindowsHost) return "install Inno Setup 6 or set QUILLHAVEN_INNOSETUP_DIR to the folder holding ISCC.exe";
  // Without Wine the advice has to start with installing it; with Wine present the text can name
  // the prefix and the program that will be used.
  Result<std::string> program = wine::findWine();
  if (!program.ok()) {
    return "on this system ISCC.exe runs under Wine: install Wine, then Inno Setup 6 into its prefix or set "
           "QUILLHAVEN_INNOSETUP_DIR to the folder holding ISCC.exe";
  }
  std::string prefix = wine::prefixDir();
  return format(
      "install Inno Setup 6 into the Wine prefix %s, or set QUILLHAVEN_INNOSETUP_DIR to the folder "
      "holding ISCC.exe; it runs under %s",
      prefix.empty() ? "named by WINEPREFIX" : prefix, *program);
}

}  // namespace

std::string compilerNotFoundHint() { return compilerInstallHint() + "; " + kOtherTargetsHint; }

}  // namespace qh::packer::innosetup
