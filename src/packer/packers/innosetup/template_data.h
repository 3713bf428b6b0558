#pragma once
// The values an Inno Setup script template sees, under these names.

#include <string>
#include <vector>

#include "base/error.h"
#include "packer/template/value.h"
#include "packer/types.h"

namespace qh::packer::innosetup {

// One application file: its absolute source and its folder below the
// installed "package" folder (backslashes; empty at the top).
struct FileEntry {
  std::string Source;
  std::string DestDir;
};

// One extra file: source as given, folder below the installation folder
// (backslashes; empty at the top) and the file name there.
struct ExtraEntry {
  std::string Source;
  std::string DestDir;
  std::string DestName;
};

struct TemplateData {
  std::string AppName;
  std::string AppVersion;
  std::string AppID;
  std::string Publisher;
  std::string AppURL;
  std::string OutputDir;
  std::string OutputBaseFilename;
  std::string DefaultDirName;
  std::string PrivilegesRequired;
  bool OneClick = false;
  bool AllowChangeInstallationDirectory = false;
  bool RunAfterFinish = false;
  bool CreateStartMenuShortcut = false;
  std::vector<FileEntry> Files;
  bool DesktopIcon = false;
  std::string IconPath;
  std::string LicensePath;
  std::string AppMetadataPath;
  std::string LauncherPath;
  std::string LauncherName;
  std::string UpdaterPath;
  std::string UpdaterName;
  std::vector<ExtraEntry> ExtraEntries;
  std::string Language;
  bool Debug = false;
};

// The record as the template's data tree.
tmpl::Value templateValue(const TemplateData& data);

// Refuses any text of the record that holds a carriage return, a line feed
// or a NUL: in a line-oriented script such a value would start new lines
// of script text.
Error checkScriptValues(const TemplateData& data);

// One entry per relative ('/'-separated) file, in list order.
Result<std::vector<FileEntry>> buildFileEntries(const std::string& targetDir, const FileList& files);

// The extra entries of the setup's extra files; blank destinations are
// skipped.
std::vector<ExtraEntry> buildExtraEntries(const std::vector<ExtraFile>& extras);

}  // namespace qh::packer::innosetup
