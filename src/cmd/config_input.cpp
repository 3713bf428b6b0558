#include "cmd/config_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"
#include "config/project_edit.h"
#include "config/project_load.h"

namespace qh::cmd {
namespace {

std::string projectConfigPath;
bool projectConfigStdinRead = false;
std::string projectConfigStdinData;
int projectConfigInputFd = 0;

Result<std::string> readAll(int fd) {
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorf("failed to read project config from stdin: %w", newError(std::strerror(errno)));
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

Error readStdinOnce(int fd) {
  auto data = readAll(fd);
  if (!data.ok()) return data.error();
  projectConfigStdinData = std::move(*data);
  projectConfigStdinRead = true;
  return Error();
}

}  // namespace

void addConfigFlag(cli::Command& root) {
  root.persistentFlags().bindString(&projectConfigPath, "config", 0, "",
                                    "Path to project config file (default: ./quillhaven.yaml, use - for stdin)");
}

Error prepareProjectConfigInput(cli::Command& cmd, const cli::Args&) {
  projectConfigStdinRead = true;
  projectConfigStdinData.clear();
  projectConfigInputFd = cmd.inputFd();
  if (trim(projectConfigPath) != "-") return Error();
  return readStdinOnce(projectConfigInputFd);
}

Result<ConfigSourceInput> currentProjectConfigSource() {
  std::string trimmed = trim(projectConfigPath);
  if (trimmed.empty()) return ConfigSourceInput{};
  if (trimmed != "-") return ConfigSourceInput{trimmed, std::nullopt};
  if (!projectConfigStdinRead) {
    if (Error e = readStdinOnce(projectConfigInputFd)) return e;
  }
  return ConfigSourceInput{"-", projectConfigStdinData};
}

std::string projectConfigReference() {
  std::string trimmed = trim(projectConfigPath);
  if (trimmed.empty()) return "quillhaven.yaml";
  if (trimmed == "-") return "stdin (--config -)";
  return trimmed;
}

Result<config::ProjectConfigSource> currentConfigSource() {
  auto input = currentProjectConfigSource();
  if (!input.ok()) return input.error();
  return config::ProjectConfigSource{input->path, input->data};
}

Result<config::ResolvedConfig> loadProjectConfigForCommand() {
  auto source = currentConfigSource();
  if (!source.ok()) return source.error();
  return config::loadProjectConfigFromSource(*source);
}

Result<bool> saveProjectAppIDForCommand(const std::string& appID) {
  auto source = currentConfigSource();
  if (!source.ok()) return source.error();
  return config::saveProjectAppID(*source, appID);
}

Result<bool> saveProjectPackerVersionIfMissingForCommand(const std::string& version) {
  auto source = currentConfigSource();
  if (!source.ok()) return source.error();
  return config::saveProjectPackerVersionIfMissingToSource(*source, version);
}

void resetProjectConfigInput() {
  projectConfigPath.clear();
  projectConfigStdinRead = false;
  projectConfigStdinData.clear();
  projectConfigInputFd = 0;
}

}  // namespace qh::cmd
