/*
 * Turns the parsed project document into a record in which optional settings have been trimmed,
 * defaulted or marked as absent, and answers questions about the resulting publish settings.
 * Control enters at resolve, which hands each section to its own helper; the small text and list
 * helpers at the top decide whether a value is trimmed, kept exactly or replaced when blank.
 * Publish is resolved before the top-level id, and source before package, because the later steps
 * copy from the earlier results. The latest-file and address queries work on the finished record,
 * not on the document. Nothing here reports an error: a value that cannot be used becomes a
 * default or an empty string.
 */
#include "config/project_defaults.h"

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::config {
namespace {

// Shared by the generic, S3 and GitHub sections, so a feed name left blank is the same for all
// three.
constexpr std::string_view kDefaultLatestFile = "latest.yml";

// Trimmed; empty when absent.
std::string trimmed(const Text& value) { return value ? trim(*value) : std::string(); }

// Trimmed, or the default when that is blank.
std::string trimmedOr(const Text& value, std::string_view fallback) {
  std::string t = trimmed(value);
  // A value of spaces only counts as blank here and gives the default; unchangedOr would keep
  // those spaces.
  return t.empty() ? std::string(fallback) : t;
}

// Taken over exactly; empty when absent.
std::string unchanged(const Text& value) { return value.value_or(""); }

// Taken over exactly; the default only for an absent or empty value.
std::string unchangedOr(const Text& value, std::string_view fallback) {
  // Only the length is tested, so "  " is returned as it stands and does not give the default.
  return value && !value->empty() ? *value : std::string(fallback);
}

// The specific setting goes first and wins unless it is blank. Callers trim the general value
// before passing it, and may chain calls by passing an already resolved value.
std::string first(const Text& specific, std::string_view general) {
  return firstNonBlank({specific.value_or(""), general});
}

// Entries are kept exactly, blank ones included, so an empty result means that the list was absent
// or had no entries at all.
std::vector<std::string> list(const TextList& value) { return value.value_or(std::vector<std::string>{}); }

// Order and duplicates are kept, blank entries dropped: {" a ", "", "a"} gives {"a", "a"}.
std::vector<std::string> trimmedEntries(const TextList& value) {
  std::vector<std::string> out;
  for (const auto& entry : list(value)) {
    std::string t = trim(entry);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::vector<ResolvedExtraPathConfig> extraPaths(const ExtraPathList& entries) {
  std::vector<ResolvedExtraPathConfig> out;
  if (!entries) return out;
  for (const auto& entry : *entries) {
    std::string from = trim(entry.From);
    // An entry without a source path is dropped whole, even when To is set; a blank To is kept as
    // an empty string.
    if (from.empty()) continue;
    out.push_back({std::move(from), trimmed(entry.To)});
  }
  return out;
}

std::string resolveUpdateMode(const std::optional<UpdateConfig>& update) {
  std::string mode = update ? toLower(trimmed(update->Mode)) : "";
  // " Silent " gives "silent". An absent section, a blank mode and an unknown word all end as
  // "auto".
  return mode == "manual" || mode == "silent" ? mode : "auto";
}

ResolvedPublishConfig resolvePublish(const QuillhavenConfig& doc) {
  // Static so that p can refer to it: both arms of the choice are lvalues, and neither the section
  // nor the fallback is copied.
  static const PublishConfig kNone;
  const PublishConfig& p = doc.Publish ? *doc.Publish : kNone;
  ResolvedPublishConfig r;
  // Without a publish section this stays empty while the defaults below are still filled in, so
  // test Provider, not a filled field, to learn whether publishing is set up.
  r.Provider = resolvePublishProvider(doc);
  // The id in the cloud section wins over the one directly under publish. The document's own AppID
  // plays no part here.
  r.AppID = first(p.Cloud ? p.Cloud->AppID : Text(), trimmed(p.AppID));
  r.Cloud.AppID = r.AppID;

  PublishGenericConfig generic = p.Generic.value_or(PublishGenericConfig{});
  // The braces fill the record by position. Adjacent members are plain strings, so a reordered
  // field would still compile and put values in the wrong place; the GitHub and signing records
  // are built the same way.
  r.Generic = {trimmed(generic.URL), trimmedOr(generic.LatestFile, kDefaultLatestFile), trimmed(generic.Command)};

  PublishS3Config s3 = p.S3.value_or(PublishS3Config{});
  // Taken from the optional itself, because value_or has already made an absent section look like
  // an empty one.
  bool hasS3 = p.S3.has_value();
  r.S3.PublicURL = trimmed(s3.PublicURL);
  r.S3.LatestFile = trimmedOr(s3.LatestFile, kDefaultLatestFile);
  r.S3.Endpoint = trimmed(s3.Endpoint);
  r.S3.Bucket = trimmed(s3.Bucket);
  r.S3.Region = trimmedOr(s3.Region, "auto");
  r.S3.Prefix = trimmed(s3.Prefix);
  // The names of the key variables get their defaults only when an S3 section exists; otherwise
  // they stay empty, unlike LatestFile and Region, which are defaulted either way. The session
  // token name has no default in either case.
  r.S3.AccessKeyEnv = hasS3 ? trimmedOr(s3.AccessKeyEnv, "AWS_ACCESS_KEY_ID") : "";
  r.S3.SecretKeyEnv = hasS3 ? trimmedOr(s3.SecretKeyEnv, "AWS_SECRET_ACCESS_KEY") : "";
  r.S3.SessionTokenEnv = trimmed(s3.SessionTokenEnv);

  PublishGitHubConfig gh = p.GitHub.value_or(PublishGitHubConfig{});
  r.GitHub = {trimmed(gh.Owner),
              trimmed(gh.Repo),
              trimmedOr(gh.TokenEnv, "GITHUB_TOKEN"),
              trimmedOr(gh.LatestFile, kDefaultLatestFile),
              trimmed(gh.Tag),
              trimmed(gh.ReleaseName)};
  return r;
}

ResolvedSourceConfig resolveSource(const std::optional<SourceConfig>& source) {
  ResolvedSourceConfig r;
  // Set before the early return, so a document without a source section still gets the type
  // "native".
  r.Type = resolveSourceType(source ? &*source : nullptr);
  if (!source) return r;
  r.Plugin = trimmed(source->Plugin);
  r.PluginVersion = trimmed(source->PluginVersion);
  if (source->Options && !source->Options->empty()) r.Options = *source->Options;
  r.Root = trimmed(source->Root);
  r.Executable = trimmed(source->Executable);
  r.Files = list(source->Files);
  return r;
}

// windowsAppID must already be resolved. With blank identityName and windows.appId and a document
// AppID of "pad.app", resolveWindows passes "pad.app" and it becomes the identity name.
ResolvedWindowsMsixConfig resolveMsix(const std::optional<WindowsMsixConfig>& msix, const std::string& windowsAppID,
                                      const QuillhavenConfig& doc) {
  WindowsMsixConfig m = msix.value_or(WindowsMsixConfig{});
  ResolvedWindowsMsixConfig r;
  r.Tool = trimmedOr(m.Tool, "makeappx");
  r.IdentityName = first(m.IdentityName, windowsAppID);
  r.Publisher = trimmed(m.Publisher);
  r.PublisherDisplayName = first(m.PublisherDisplayName, trimmed(doc.Package.Publisher));
  r.DisplayName = first(m.DisplayName, trimmed(doc.ProductName));
  r.Description = trimmed(m.Description);
  r.ApplicationID = trimmedOr(m.ApplicationID, "App");
  r.BackgroundColor = trimmedOr(m.BackgroundColor, "transparent");
  r.Language = trimmedOr(m.Language, "en-us");
  r.MinVersion = trimmedOr(m.MinVersion, "10.0.19041.0");
  r.MaxVersionTested = trimmedOr(m.MaxVersionTested, "10.0.19041.0");
  r.Capabilities = trimmedEntries(m.Capabilities);
  // Tested after trimming, so a list such as {" "} also gets the default, while one real entry
  // replaces the default instead of adding to it.
  if (r.Capabilities.empty()) r.Capabilities = {"runFullTrust"};
  return r;
}

ResolvedWindowsPackageConfig resolveWindows(const QuillhavenConfig& doc) {
  WindowsPackageConfig w = doc.Package.Windows.value_or(WindowsPackageConfig{});
  ResolvedWindowsPackageConfig r;
  // Resolved first because the Msix step below takes this value as its fallback identity.
  r.AppID = first(w.AppID, trimmed(doc.AppID));
  r.DefaultDirName = trimmed(w.DefaultDirName);
  r.PrivilegesRequired = trimmed(w.PrivilegesRequired);
  r.InstallScope = trimmedOr(w.InstallScope, "perMachine");
  r.OneClick = w.OneClick.value_or(false);
  r.AllowChangeInstallationDirectory = w.AllowChangeInstallationDirectory.value_or(true);
  r.RunAfterFinish = w.RunAfterFinish.value_or(true);
  r.CreateStartMenuShortcut = w.CreateStartMenuShortcut.value_or(true);
  r.Msix = resolveMsix(w.Msix, r.AppID, doc);
  return r;
}

ResolvedDarwinPackageConfig resolveDarwin(const QuillhavenConfig& doc) {
  DarwinPackageConfig d = doc.Package.Darwin.value_or(DarwinPackageConfig{});
  DarwinDmgConfig dmg = d.Dmg.value_or(DarwinDmgConfig{});
  ResolvedDarwinPackageConfig r;
  r.BundleID = first(d.BundleID, trimmed(doc.AppID));
  r.Dmg.VolumeName = trimmed(dmg.VolumeName);
  r.Dmg.AddApplicationsLink = dmg.AddApplicationsLink.value_or(true);
  r.Dmg.CompressionFormat = trimmedOr(dmg.CompressionFormat, "UDZO");
  r.Dmg.ImageKeys = list(dmg.ImageKeys);
  // These entries are not trimmed, so {""} counts as one entry and keeps the default out, unlike
  // the Msix capabilities.
  if (r.Dmg.ImageKeys.empty()) r.Dmg.ImageKeys = {"zlib-level=9"};
  return r;
}

// Needs the resolved source, not the document's: the executable, root and file list are copied
// from it, so the trimming done there holds here as well.
ResolvedPackageConfig resolvePackage(const QuillhavenConfig& doc, const ResolvedSourceConfig& source) {
  const PackageConfig& p = doc.Package;
  ResolvedPackageConfig r;
  r.Name = p.Name;
  r.ShortDescription = unchanged(p.ShortDescription);
  r.ExecutablePath = source.Executable;
  // This is the document's own id. ResolvedConfig::AppID holds the publish id instead, and the two
  // may differ.
  r.AppID = trimmed(doc.AppID);
  r.PackerVersion = trimmed(p.PackerVersion);
  r.Targets = trimmedEntries(p.Targets);
  r.Target = source.Root;
  r.Files = source.Files;
  r.ExtraFiles = extraPaths(p.ExtraFiles);
  r.ExtraResources = extraPaths(p.ExtraResources);
  r.ArtifactName = unchanged(p.ArtifactName);
  r.UpdateArtifactName = unchanged(p.UpdateArtifactName);
  r.ManifestArtifactName = unchanged(p.ManifestArtifactName);
  r.Windows = resolveWindows(doc);
  // The Windows and Darwin records are filled with defaults even when their sections are absent;
  // these two flags keep the difference visible.
  r.WindowsConfigured = p.Windows.has_value();
  r.Darwin = resolveDarwin(doc);
  r.DarwinConfigured = p.Darwin.has_value();
  r.Icon = unchanged(p.Icon);
  r.Publisher = unchanged(p.Publisher);
  r.PreservePaths = list(p.PreservePaths);
  r.Language = unchanged(p.Language);
  return r;
}

// An absent section gives nullopt, which stays distinct from a section that sets Enabled to false;
// a section that leaves Enabled out counts as enabled. Texts are taken over without trimming, and
// the tool and password variable names get a default only when absent or empty.
std::optional<ResolvedSigningConfig> resolveSigning(const std::optional<SigningConfig>& signing) {
  if (!signing) return std::nullopt;
  ResolvedSigningConfig r;
  r.Enabled = signing->Enabled.value_or(true);
  r.WindowsConfigured = signing->Windows.has_value();
  r.DarwinConfigured = signing->Darwin.has_value();
  WindowsSigningConfig w = signing->Windows.value_or(WindowsSigningConfig{});
  r.Windows = {unchangedOr(w.Tool, "signtool"),
               unchanged(w.Pfx),
               unchangedOr(w.PasswordEnv, "QH_SIGN_PFX_PASSWORD"),
               unchanged(w.SubjectName),
               unchanged(w.Thumbprint),
               unchanged(w.TimestampURL),
               unchanged(w.Description),
               unchanged(w.URL),
               list(w.Targets),
               w.SignTargetExecutables.value_or(false)};
  DarwinSigningConfig d = signing->Darwin.value_or(DarwinSigningConfig{});
  r.Darwin = {unchangedOr(d.Tool, "codesign"),
              unchanged(d.Identity),
              unchanged(d.Entitlements),
              d.Timestamp.value_or(true),
              d.HardenedRuntime.value_or(false),
              d.Deep.value_or(true),
              list(d.Targets)};
  return r;
}

// The command lists are passed on exactly, blank entries included; an absent list inside a present
// section becomes an empty one.
std::optional<ResolvedHooksConfig> resolveHooks(const std::optional<HooksConfig>& hooks) {
  if (!hooks) return std::nullopt;
  return ResolvedHooksConfig{list(hooks->BeforePack), list(hooks->AfterPack), list(hooks->BeforeSign),
                             list(hooks->AfterSign)};
}

}  // namespace

std::string normalizePublishProvider(std::string_view provider) {
  std::string p = toLower(trim(provider));
  // " S3 " gives "s3"; "ftp" gives an empty string, the same answer as for a blank provider.
  return p == "cloud" || p == "generic" || p == "s3" || p == "github" ? p : "";
}

std::string resolvePublishProvider(const QuillhavenConfig& document) {
  if (!document.Publish) return "";
  const PublishConfig& p = *document.Publish;
  // An unknown name is treated like none: "ftp" beside an S3 section resolves to "s3".
  std::string explicitProvider = normalizePublishProvider(p.Provider.value_or(""));
  if (!explicitProvider.empty()) return explicitProvider;
  // From here the first match wins, so the order is the rule: a document with both a cloud and an
  // S3 section and no explicit provider gives "cloud". A section counts by being present, even
  // when it is empty.
  if (p.Cloud) return "cloud";
  if (!trimmed(p.AppID).empty()) return "cloud";
  if (p.Generic) return "generic";
  if (p.S3) return "s3";
  if (p.GitHub) return "github";
  return "";
}

std::string resolveSourceType(const SourceConfig* source) {
  std::string type = source ? toLower(trimmed(source->Type)) : "";
  // Other types pass through in lower case and are not checked here, so " Custom " gives "custom".
  return type.empty() ? "native" : type;
}

ResolvedConfig resolve(const QuillhavenConfig& document) {
  ResolvedConfig r;
  r.Publish = resolvePublish(document);
  // The top-level id comes from the publish settings, so it is empty when no id is set there, even
  // if the document has an AppID.
  r.AppID = r.Publish.AppID;
  r.ProductName = trimmed(document.ProductName);
  r.Name = r.ProductName;
  r.Icon = unchanged(document.Icon);
  r.Update = resolveUpdateMode(document.Update);
  r.Source = resolveSource(document.Source);
  r.Package = resolvePackage(document, r.Source);
  r.Signing = resolveSigning(document.Signing);
  r.Hooks = resolveHooks(document.Hooks);
  return r;
}

std::string resolvePublishLatestFile(const ResolvedConfig& resolved) {
  std::string provider = normalizePublishProvider(resolved.Publish.Provider);
  if (provider == "github") return trim(resolved.Publish.GitHub.LatestFile);
  if (provider == "generic") return trim(resolved.Publish.Generic.LatestFile);
  if (provider == "s3") return trim(resolved.Publish.S3.LatestFile);
  // Reached for "cloud" and for no provider; neither has a latest file in the record.
  return "";
}

// Extra slashes at the seam are dropped: "cdn//" and "/a/b.yml" give "cdn/a/b.yml". Slashes inside
// the file part stay.
std::string joinPublishBaseURL(std::string_view base, std::string_view file) {
  std::string b = trim(base);
  std::string f = trim(file);
  if (b.empty() || f.empty()) return "";
  while (!b.empty() && b.back() == '/') b.pop_back();
  size_t lead = f.find_first_not_of('/');
  // A file made of slashes only has nothing left to append, so the result is the base with one
  // trailing slash.
  return b + "/" + (lead == std::string::npos ? "" : f.substr(lead));
}

std::string resolvePublishLatestURL(const ResolvedConfig& resolved) {
  std::string provider = normalizePublishProvider(resolved.Publish.Provider);
  const auto& p = resolved.Publish;
  if (provider == "github") {
    // Release assets have no folders: the feed is uploaded under its base name.
    std::string owner = trim(p.GitHub.Owner), repo = trim(p.GitHub.Repo), file = trim(p.GitHub.LatestFile);
    // Tested before the base name is taken, so a blank file name ends here with an empty result.
    if (owner.empty() || repo.empty() || file.empty()) return "";
    // "feeds/latest.yml" becomes "latest.yml".
    file = path::base(file);
    return "https://" + std::string(kGitHubWebHost) + format("/%s/%s/releases/latest/download/%s", owner, repo, file);
  }
  if (provider == "generic") return joinPublishBaseURL(p.Generic.URL, p.Generic.LatestFile);
  // The object key is the cleaned name below the prefix, and so is the address.
  if (provider == "s3" && !isBlank(p.S3.LatestFile))
    return joinPublishBaseURL(p.S3.PublicURL, path::clean(trim(p.S3.LatestFile)));
  return "";
}

bool isCloudPublishProvider(std::string_view provider) { return normalizePublishProvider(provider) == "cloud"; }

// Not the opposite of isCloudPublishProvider: for a blank or unknown provider both return false.
bool isSelfHostedPublishProvider(std::string_view provider) {
  std::string p = normalizePublishProvider(provider);
  return p == "generic" || p == "s3" || p == "github";
}

}  // namespace qh::config
