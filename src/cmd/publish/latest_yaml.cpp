/*
 * Writes the YAML feed for self-hosted releases and keeps it in step with the published files. The
 * callback that addLatestYAMLToBuild installs runs generateLatestYAML, which gathers the
 * artifacts' facts into a document and writes it beside the setup artifact. Once the build has
 * returned, placeLatestYAML sets the feed's path, and renameLatestYAMLFiles can then change the
 * addresses and write the same document again. The caller owns the GeneratedLatestYAML that these
 * steps fill and change.
 */
#include "cmd/publish/latest_yaml.h"

#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/digest.h"
#include "base/dirs.h"
#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/whole_file.h"
#include "base/yaml_scalar.h"
#include "cmd/publish/feed_name.h"
#include "config/project_defaults.h"
#include "packer/outputs/planned_outputs.h"
#include "packer/targets/setup_targets.h"
#include "util/threads.h"

namespace qh::cmd::publish {
namespace {

// A version such as 1.10, written bare, would be read as the number 1.1, so the document's text
// values pass through here.
std::string text(std::string_view value) { return yaml::stringScalar(value, false); }

// The key is written as it stands and must be a plain YAML word; the size stays unquoted so that
// it reads as a number.
void appendFile(std::string& out, const char* key, const LatestYAMLFile& f) {
  out += format("%s:\n    url: %s\n    sha512: %s\n    size: %d\n", key, text(f.url), text(f.sha512), f.size);
}

Result<struct stat> statFile(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return pathError("stat", p, errno);
  return st;
}

}  // namespace

bool shouldGenerateLatestYAML(const config::ResolvedConfig* config) {
  return config && config::isSelfHostedPublishProvider(config->Publish.Provider);
}

Error refuseFolderSetupForFeed(const packer::BuildConfig& build) {
  if (!shouldGenerateLatestYAML(&build.Config)) return Error();
  // With no setup target to be had, "inno" stands in, and that passes the check below.
  std::string target = packer::effectiveSetupTarget(build.Config.Package.Targets).valueOr("inno");
  if (target != "dir") return Error();
  // Takes the first planned output as the setup artifact; front() requires the list not to be
  // empty.
  std::string setup = packer::outputs::plannedOutputs(build, target).front().path;
  return errorf("latest.yml generation requires a file setup artifact, got directory: %s", setup);
}

std::string encodeLatestYAML(const LatestYAMLDocument& doc) {
  std::string out = "schemaVersion: 1\n";
  out += "version: " + text(doc.version) + "\n";
  out += "releaseDate: " + text(doc.releaseDate) + "\n";
  out += "releaseId: " + text(doc.releaseId) + "\n";
  // Fixed text: the document has no field for the platform.
  out += "platform:\n    os: windows\n    arch: amd64\n";
  appendFile(out, "full", doc.full);
  appendFile(out, "delta", doc.delta);
  appendFile(out, "manifest", doc.manifest);
  return out;
}

Result<std::string> calculateFileSHA512Base64(const std::string& p) {
  Result<std::string> digest = digestFile(p, Digest::Kind::SHA512);
  if (!digest.ok()) return digest.error();
  return base64Encode(*digest);
}

Result<LatestYAMLFile> buildLatestYAMLFile(const std::string& p) { return buildLatestYAMLFile(p, ""); }

Result<LatestYAMLFile> buildLatestYAMLFile(const std::string& p, const std::string& sha512) {
  auto st = statFile(p);
  if (!st.ok()) return st.error();
  if (S_ISDIR(st->st_mode)) return errorf("expected file, got directory: %s", p);
  // A digest passed in is written unchanged and not compared with the file, so it must already
  // have the base64 form that calculateFileSHA512Base64 returns.
  auto sha = sha512.empty() ? calculateFileSHA512Base64(p) : Result<std::string>(sha512);
  if (!sha.ok()) return sha.error();
  // Both url and name start as the base name. generateLatestYAML later replaces url, while name
  // stays as the key for finding the stored name.
  return LatestYAMLFile{path::base(p), *sha, st->st_size, path::base(p)};
}

Result<std::string> readReleaseIDFromManifest(const std::string& p) {
  auto bytes = readWholeFile(p);
  if (!bytes.ok()) return bytes.error();
  auto doc = json::parse(*bytes);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return errorf("expected an object at the top level, found %s", doc->type_name());
  const nlohmann::json* id = json::findMember(*doc, "releaseId");
  // A missing or null id gives an empty text, not an error, so the feed can carry a blank
  // releaseId; a value of another type is refused.
  if (!id || id->is_null()) return std::string();
  if (!id->is_string()) return errorf("releaseId: expected a string, found %s", id->type_name());
  return trim(id->get<std::string>());
}

Result<std::optional<GeneratedLatestYAML>> generateLatestYAML(const config::ResolvedConfig& config,
                                                              const std::string& version,
                                                              const packer::BuildResult& result, Time when,
                                                              const std::string& placedIn) {
  if (!shouldGenerateLatestYAML(&config)) return std::optional<GeneratedLatestYAML>();
  std::string setup = trim(result.SetupPath), update = trim(result.UpdatePath), manifest = trim(result.ManifestPath);
  if (setup.empty() || update.empty() || manifest.empty()) {
    return newError("setup, update, and manifest artifacts are required to generate latest.yml");
  }
  // Checked ahead of the file reads so that a folder gets the same message as in
  // refuseFolderSetupForFeed.
  auto st = statFile(setup);
  if (!st.ok()) return errorf("stat setup artifact: %w", st.error());
  if (S_ISDIR(st->st_mode))
    return errorf("latest.yml generation requires a file setup artifact, got directory: %s", setup);
  auto fileName = resolveFeedFileName(config);
  if (!fileName.ok()) return fileName.error();
  if (when.isZero()) when = Time::now();

  LatestYAMLDocument doc;
  doc.version = trim(version);
  doc.releaseDate = when.inUTC().rfc3339();
  // A digest the build took while writing the file is taken as it is; the
  // others are read side by side.
  const std::string* const artifacts[] = {&setup, &update, &manifest};
  // Must keep the order of artifacts, since one index picks both the file and its digest. An empty
  // digest makes buildLatestYAMLFile read the file.
  const std::string* const digests[] = {&result.SetupSHA512, &result.UpdateSHA512, &result.ManifestSHA512};
  // Each slot starts as an error, so one left unfilled could not pass for a result. Each index
  // writes only its own slot, which is why the parallel calls need no lock.
  std::vector<Result<LatestYAMLFile>> files(3, Result<LatestYAMLFile>(newError("not read")));
  if (Error e = util::forEachIndex(3, [&](size_t i) { files[i] = buildLatestYAMLFile(*artifacts[i], *digests[i]); })) {
    return e;
  }
  // Looked at in a fixed order after the reads are over: if setup and manifest both fail, the
  // setup error is reported, whichever came first.
  if (!files[0].ok()) return errorf("read setup artifact metadata: %w", files[0].error());
  if (!files[1].ok()) return errorf("read update artifact metadata: %w", files[1].error());
  if (!files[2].ok()) return errorf("read manifest artifact metadata: %w", files[2].error());
  // An id set by the build wins even when it is blank; the manifest is read only when none is set.
  auto releaseID =
      result.ReleaseID ? Result<std::string>(trim(*result.ReleaseID)) : readReleaseIDFromManifest(manifest);
  if (!releaseID.ok()) return errorf("read manifest release id: %w", releaseID.error());
  doc.full = *files[0], doc.delta = *files[1], doc.manifest = *files[2];
  doc.releaseId = *releaseID;
  for (LatestYAMLFile* f : {&doc.full, &doc.delta, &doc.manifest}) {
    f->url = feedFileAddress(config.Publish.Provider, *fileName, f->name);
  }

  // The setup artifact may still lie in a working folder during a build, so target is where the
  // feed is written now, while placedIn is where it is to end up.
  std::string target = path::join(path::dir(setup), *fileName);
  if (std::string sub = path::dir(*fileName); !placedIn.empty() && sub != ".") {
    struct stat folder {};
    std::string there = path::join(placedIn, sub);
    // The sub-folder is looked for in the final folder, and the error names the path there, not
    // the one in the working folder.
    if (::stat(there.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      return errorf("write latest.yml: %w", pathError("open", path::join(placedIn, *fileName), ENOENT));
    }
    // Reached only once the final folder is known to have the sub-folder; the setup artifact's
    // present folder may still lack it.
    if (Error e = makeDirs(path::dir(target), 0755)) return errorf("write latest.yml: %w", e);
  }
  if (Error e = writeFileAtomic(target, encodeLatestYAML(doc), 0644)) return errorf("write latest.yml: %w", e);
  return std::optional<GeneratedLatestYAML>(GeneratedLatestYAML{
      target, config::resolvePublishLatestURL(config), feedUploadName(config.Publish.Provider, *fileName), doc});
}

Error renameLatestYAMLFiles(const config::ResolvedConfig& config, GeneratedLatestYAML& feed,
                            const std::map<std::string, std::string>& storedNames) {
  auto fileName = resolveFeedFileName(config);
  if (!fileName.ok()) return fileName.error();
  LatestYAMLDocument& doc = feed.Document;
  for (LatestYAMLFile* f : {&doc.full, &doc.delta, &doc.manifest}) {
    // Looked up by the local name, because url may be percent-encoded and carry "../". As name
    // never changes here, the call can be repeated with other stored names.
    auto stored = storedNames.find(f->name);
    if (stored != storedNames.end()) f->url = feedFileAddress(config.Publish.Provider, *fileName, stored->second);
  }
  // The document in memory has already changed at this point, so after a failed write
  // feed.Document may differ from the file on disk.
  if (Error e = writeFileAtomic(feed.Path, encodeLatestYAML(doc), 0644)) return errorf("write latest.yml: %w", e);
  return Error();
}

void addLatestYAMLToBuild(packer::BuildConfig& build, const config::ResolvedConfig& config, const std::string& version,
                          std::optional<GeneratedLatestYAML>& feed) {
  // Copied now, so the callback keeps this folder even if build.OutputDir is changed before it
  // runs.
  std::string placedIn = build.OutputDir;
  build.OutputSHA512 = shouldGenerateLatestYAML(&config);
  // config and feed are captured by reference and must outlive every run of the callback; version
  // and placedIn are copies.
  build.moreOutputs = [&config, version, placedIn,
                       &feed](const packer::BuildResult& built) -> Result<std::vector<std::string>> {
    auto written = generateLatestYAML(config, version, built, Time::now().inUTC(), placedIn);
    if (!written.ok()) return written.error();
    // Assigned even when no feed was written, which clears a value left from before; the empty
    // list then adds no output.
    feed = *written;
    if (!feed) return std::vector<std::string>();
    return std::vector<std::string>{feed->Path};
  };
}

void placeLatestYAML(std::optional<GeneratedLatestYAML>& feed, const packer::BuildResult& result) {
  // The callback returns at most one path, so the first entry is the feed. Until this runs,
  // feed->Path is the place it was written to during the build, and renameLatestYAMLFiles would
  // write there.
  if (feed && !result.MoreOutputs.empty()) feed->Path = result.MoreOutputs.front();
}

}  // namespace qh::cmd::publish
