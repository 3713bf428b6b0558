/*
 * Prepares what the script template sees. The two builders turn file lists into entries with
 * Windows separators, checkScriptValues refuses text that would break a script line, and
 * templateValue copies the record into the tree that the template reads. The check has to come
 * before the template is executed, because templateValue itself passes on whatever it is given.
 */
#include "packer/packers/innosetup/template_data.h"

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/inputs/package_path.h"
#include "packer/packers/innosetup/script_escape.h"

namespace qh::packer::innosetup {

using tmpl::Value;

// The keys are the names templates use, so changing one breaks templates that refer to it. They
// need not match the fields: AppID is seen as "AppId".
tmpl::Value templateValue(const TemplateData& d) {
  Value::List files;
  for (const FileEntry& f : d.Files) files.push_back(Value::Map{{"Source", f.Source}, {"DestDir", f.DestDir}});
  Value::List extras;
  for (const ExtraEntry& e : d.ExtraEntries) {
    extras.push_back(Value::Map{{"Source", e.Source}, {"DestDir", e.DestDir}, {"DestName", e.DestName}});
  }
  return Value::Map{
      {"AppName", d.AppName},
      {"AppVersion", d.AppVersion},
      {"AppId", d.AppID},
      {"Publisher", d.Publisher},
      {"AppURL", d.AppURL},
      {"OutputDir", d.OutputDir},
      {"OutputBaseFilename", d.OutputBaseFilename},
      {"DefaultDirName", d.DefaultDirName},
      {"PrivilegesRequired", d.PrivilegesRequired},
      {"OneClick", d.OneClick},
      {"AllowChangeInstallationDirectory", d.AllowChangeInstallationDirectory},
      {"RunAfterFinish", d.RunAfterFinish},
      {"CreateStartMenuShortcut", d.CreateStartMenuShortcut},
      {"Files", std::move(files)},
      {"DesktopIcon", d.DesktopIcon},
      {"IconPath", d.IconPath},
      {"LicensePath", d.LicensePath},
      {"AppMetadataPath", d.AppMetadataPath},
      {"LauncherPath", d.LauncherPath},
      {"LauncherName", d.LauncherName},
      {"UpdaterPath", d.UpdaterPath},
      {"UpdaterName", d.UpdaterName},
      {"ExtraEntries", std::move(extras)},
      {"Language", d.Language},
      {"Debug", d.Debug},
  };
}

// The table lists the record's text fields by hand. A new one must be added here as well as in
// templateValue, or it reaches the script unchecked; booleans cannot hold a line break and are
// left out.
Error checkScriptValues(const TemplateData& d) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"AppName", &d.AppName},
      {"AppVersion", &d.AppVersion},
      {"AppId", &d.AppID},
      {"Publisher", &d.Publisher},
      {"AppURL", &d.AppURL},
      {"OutputDir", &d.OutputDir},
      {"OutputBaseFilename", &d.OutputBaseFilename},
      {"DefaultDirName", &d.DefaultDirName},
      {"PrivilegesRequired", &d.PrivilegesRequired},
      {"IconPath", &d.IconPath},
      {"LicensePath", &d.LicensePath},
      {"AppMetadataPath", &d.AppMetadataPath},
      {"LauncherPath", &d.LauncherPath},
      {"LauncherName", &d.LauncherName},
      {"UpdaterPath", &d.UpdaterPath},
      {"UpdaterName", &d.UpdaterName},
      {"Language", &d.Language},
  };
  // The first bad value ends the check, and the error names it by its template key.
  for (const auto& [field, value] : texts) {
    if (Error err = checkSingleLine(field, *value)) return err;
  }
  for (const FileEntry& f : d.Files) {
    if (Error err = checkSingleLine("file source", f.Source)) return err;
    if (Error err = checkSingleLine("file destination", f.DestDir)) return err;
  }
  for (const ExtraEntry& e : d.ExtraEntries) {
    if (Error err = checkSingleLine("extra file source", e.Source)) return err;
    // Folder and name are joined just for the check, since a forbidden character in either shows
    // up in the joined text.
    if (Error err = checkSingleLine("extra file destination", e.DestDir + e.DestName)) return err;
  }
  return Error();
}

// With the target "Z:\app", the file "data/x.dll" gets the source "Z:\app\data\x.dll" and the
// folder "data".
Result<std::vector<FileEntry>> buildFileEntries(const std::string& targetDir, const FileList& files) {
  std::vector<FileEntry> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    std::string parent = path::dir(file);
    FileEntry entry;
    entry.Source = replaceAll(path::join(targetDir, file), "/", "\\");
    // A file at the top has the parent ".", which becomes empty so that the script adds no folder
    // for it.
    entry.DestDir = parent == "." ? "" : replaceAll(parent, "/", "\\");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// "docs/guide/a.txt" is split into the folder "docs\guide" and the name "a.txt". The source is
// copied without conversion, so the caller must pass it in the form the compiler reads.
std::vector<ExtraEntry> buildExtraEntries(const std::vector<ExtraFile>& extras) {
  std::vector<ExtraEntry> entries;
  for (const ExtraFile& extra : extras) {
    std::string dest = cleanPackagePath(extra.RelPath);
    // Tested after cleaning, so a destination that comes to nothing once cleaned is skipped too.
    // The result can therefore be shorter than the input, and positions in the two lists need not
    // match.
    if (namesNothing(dest)) continue;
    std::string parent = path::dir(dest);
    ExtraEntry entry;
    entry.Source = extra.Path;
    entry.DestDir = parent == "." ? "" : replaceAll(parent, "/", "\\");
    entry.DestName = path::base(dest);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qh::packer::innosetup
