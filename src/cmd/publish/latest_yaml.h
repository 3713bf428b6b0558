#pragma once
// The latest.yml feed document that update clients of self-hosted
// releases read: version, release date and id, and the three artifacts
// with their SHA-512 digests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "config/project_resolved.h"
#include "packer/types.h"

namespace qh::cmd::publish {

struct LatestYAMLFile {
  std::string url;  // the file's address, relative to the feed's
  std::string sha512;
  int64_t size = 0;
  std::string name;  // the local file's base name; not written
};

struct LatestYAMLDocument {
  std::string version, releaseDate, releaseId;
  LatestYAMLFile full, delta, manifest;
};

struct GeneratedLatestYAML {
  std::string Path;
  std::string URL;   // public address, possibly blank
  std::string Name;  // the name the provider stores it under (feedUploadName)
  LatestYAMLDocument Document;
};

bool shouldGenerateLatestYAML(const config::ResolvedConfig* config);

// The feed lists the setup artifact as one file: a build whose setup is a
// folder (the dir target) cannot feed a self-hosted provider. Told before
// the build, once the request is checked (Builder::refuse), with the text
// generateLatestYAML gives for such an artifact.
Error refuseFolderSetupForFeed(const packer::BuildConfig& build);

// Writes the feed beside the setup artifact (in the sub-folder latestFile
// names, which must exist in placedIn, the folder the setup artifact is to
// end up in, when given) when the provider is self-hosted; nullopt (and no
// error) otherwise.
Result<std::optional<GeneratedLatestYAML>> generateLatestYAML(const config::ResolvedConfig& config,
                                                              const std::string& version,
                                                              const packer::BuildResult& result, Time when,
                                                              const std::string& placedIn = "");

// Writes the feed again, each file named by the name the provider stored it
// under (storedNames, by the local file's name; a file it lacks keeps its
// name).
Error renameLatestYAMLFiles(const config::ResolvedConfig& config, GeneratedLatestYAML& feed,
                            const std::map<std::string, std::string>& storedNames);

// Has build write the feed among its outputs, last, beside the artifacts in
// their places; feed holds it afterwards, at the path the build returns for
// it.
void addLatestYAMLToBuild(packer::BuildConfig& build, const config::ResolvedConfig& config, const std::string& version,
                          std::optional<GeneratedLatestYAML>& feed);
// Points feed at its place once build has returned result.
void placeLatestYAML(std::optional<GeneratedLatestYAML>& feed, const packer::BuildResult& result);

// The document text, four-space indentation, texts quoted when a YAML
// reader would take them for another type.
std::string encodeLatestYAML(const LatestYAMLDocument& doc);

Result<LatestYAMLFile> buildLatestYAMLFile(const std::string& path);
// The same with the file's SHA-512 already known (read when empty).
Result<LatestYAMLFile> buildLatestYAMLFile(const std::string& path, const std::string& sha512);
Result<std::string> calculateFileSHA512Base64(const std::string& path);
Result<std::string> readReleaseIDFromManifest(const std::string& path);

}  // namespace qh::cmd::publish
