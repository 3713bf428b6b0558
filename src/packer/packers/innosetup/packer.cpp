/*
 * Turns the build's file list into template data, renders the script, writes it to a temporary
 * folder and runs the compiler on it, then hashes and measures the installer. The template data is
 * shared with the caller and is updated by each pack that gets through the file list. The script
 * names files in the compiler's form, while this code removes, hashes and measures the installer
 * by its host path. The order around the run matters: the old installer goes first, and the input
 * files are checked both before and after.
 */
#include "packer/packers/innosetup/packer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "packer/packers/innosetup/compiler_path.h"
#include "packer/packers/innosetup/compiler_start.h"
#include "packer/packers/innosetup/script_escape.h"
#include "packer/template/template.h"
#include "util/files.h"

namespace qh::packer::innosetup {
namespace {

// One write may take fewer bytes than asked, so the rest is sent in further rounds. A call
// interrupted by a signal wrote nothing and is repeated.
Error writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", "", errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace

InnoSetupPacker::InnoSetupPacker(Logger&, Config config) : config_(std::move(config)) {
  // With a record in place from the start, rendering and packing can dereference Data without a
  // null check. A missing TemplateLoader is reported when the script is rendered.
  if (!config_.Data) config_.Data = std::make_shared<TemplateData>();
}

Result<std::string> InnoSetupPacker::renderScript() const {
  if (!config_.TemplateLoader) return newError("all template loaders failed");
  Result<std::string> text = config_.TemplateLoader->load();
  if (!text.ok()) return text.error();
  Result<tmpl::Template> parsed = tmpl::Template::parse("inno_setup", *text, scriptFunctions());
  if (!parsed.ok()) return errorf("failed to parse template: %w", parsed.error());
  // The values are checked before the template runs, which also covers those that a template
  // inserts without an escaping function.
  Error invalid = checkScriptValues(*config_.Data);
  Result<std::string> script = invalid ? Result<std::string>(invalid) : parsed->execute(templateValue(*config_.Data));
  if (!script.ok()) return errorf("failed to render template: %w", script.error());
  return script;
}

Result<ProcessSpec> InnoSetupPacker::buildCompileCommand(const std::string& scriptPath) const {
  std::string compiler = trim(config_.CompilerPath);
  if (compiler.empty()) return newError("Inno Setup compiler path is empty");
  return config_.Host.command(compiler, scriptPath);
}

Error InnoSetupPacker::preflight(const PackOptions& options) {
  if (options.Files.empty()) return newError("no files to package");
  // The compiler search ends with the bare name only when it found nothing.
  std::string compiler = trim(config_.CompilerPath);
  // A compiler given with a slash is not looked up here; if it cannot run, the run itself reports
  // that.
  if (compiler.empty() || compiler.find('/') != std::string::npos) return {};
  Result<std::string> found = lookPath(compiler);
  if (!found.ok()) return errorf("Inno Setup compilation failed: %w (%s)", found.error(), compilerNotFoundHint());
  return {};
}

Result<PackageResult> InnoSetupPacker::pack(const Context& ctx, const PackOptions& options) {
  // Repeated here so that pack also holds its conditions when preflight was not called first.
  if (Error err = preflight(options)) return err;
  // The target directory is converted before the file names are joined to it, so every source path
  // is already one the compiler can open.
  Result<std::vector<FileEntry>> entries = buildFileEntries(config_.Host.path(options.TargetDir), options.Files);
  if (!entries.ok()) return errorf("failed to build file list: %w", entries.error());
  TemplateData& data = *config_.Data;
  // Assignment replaces the entries of an earlier pack instead of adding to them.
  data.Files = std::move(entries).value();

  Result<std::string> script = renderScript();
  if (!script.ok()) return errorf("failed to render template: %w", script.error());

  // A folder only we can enter: the compiler resolves bare names in the
  // script (settings.json) against the script's folder.
  auto folder = makeRunTempDir("quillhaven-inno-");
  if (!folder.ok()) return errorf("failed to create temp script file: %w", folder.error());
  // Declared before scriptFolder and therefore destroyed after it: the descriptor stays open until
  // the folder's removal has run.
  const UniqueFd scriptFolderHold = std::move(folder->second);
  RemoveAllOnExit scriptFolder(folder->first);
  auto file = makeTempFile(scriptFolder.path(), data.AppName + "_setup_*.iss");
  if (!file.ok()) return errorf("failed to create temp script file: %w", file.error());
  const std::string scriptPath = file->first;
  // The script is closed before the compiler reads it. A close error is reported when the writing
  // succeeded; otherwise the earlier write error stands.
  Error written = writeAll(file->second.get(), *script);
  if (int closeErr = file->second.close(); !written && closeErr != 0)
    written = pathError("close", scriptPath, closeErr);
  if (written) return errorf("failed to write temp script file: %w", written);

  Result<ProcessSpec> command = buildCompileCommand(scriptPath);
  if (!command.ok()) return command.error();
  // The installer's path is worked out here and not learned from the compiler, so the script must
  // produce the same name. With no OutputBaseFilename, "Quill" and "1.2.0" give
  // "Quill-Setup-1.2.0.exe".
  std::string name = trim(data.OutputBaseFilename);
  if (name.empty()) name = format("%s-Setup-%s", options.AppName, options.AppVersion);
  std::string installer = path::join(options.OutputDir, name + ".exe");
  // An installer of an earlier run must not pass for this one when the
  // compiler writes nothing there.
  if (::unlink(installer.c_str()) != 0 && errno != ENOENT) {
    // A file that was not there to begin with does not lead here; other failures stop the build
    // before the compiler starts.
    return errorf("Inno Setup compilation failed: %w", pathError("remove", installer, errno));
  }
  // The compiler reads the files itself: none may change from before it
  // starts until it has ended.
  if (options.Identities) {
    if (Error err = options.Identities->checkAll()) return err;
  }
  Result<ProcessResult> run = runProcess(ctx, *command);
  if (Error err = runError(run)) {
    std::string output = run.ok() ? run->output : "";
    // The compiler's output is printed just for a failed run, ahead of the error that is returned.
    if (!output.empty()) {
      std::fwrite(output.data(), 1, output.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    // A bare name that did not start was not found on PATH: discovery
    // found no compiler anywhere.
    if (!run.ok() && command->argv[0].find('/') == std::string::npos) {
      err = errorf("%w (%s)", err, compilerNotFoundHint());
    } else if (std::string why = compilerStartFailure(run, config_.Host.wineProgram()); !why.empty()) {
      // A run that did start but failed for its own reasons gets an empty reason and keeps its
      // plain error.
      err = errorf("%w (the Inno Setup compiler could not be started: %s; %s)", err, why, kOtherTargetsHint);
    }
    return errorf("Inno Setup compilation failed: %w", err);
  }
  if (options.Identities) {
    // A file that changed during the run may have been packed in either state, so the installer is
    // deleted and the error returned.
    if (Error err = options.Identities->checkAll()) {
      ::unlink(installer.c_str());
      return err;
    }
  }
  // This also catches a compiler that reported success but wrote elsewhere: the old file is gone,
  // so there is nothing to read.
  Result<std::string> md5 = util::calculateMD5(installer);
  if (!md5.ok()) return errorf("failed to compute MD5: %w", md5.error());
  struct stat st {};
  if (::stat(installer.c_str(), &st) != 0)
    return errorf("failed to get file size: %w", pathError("stat", installer, errno));
  PackageResult result;
  result.Path = installer;
  result.PackageType = PackageTypeFull;
  result.MD5 = *md5;
  result.Size = st.st_size;
  return result;
}

// Doubling the opening brace is enough, because a closing brace alone starts no constant: "A{b}"
// ends the path as "A{{b}".
std::string perUserDefaultDirName(const std::string& appName) {
  return "{localappdata}\\Programs\\" + replaceAll(appName, "{", "{{");
}

}  // namespace qh::packer::innosetup
