/*
 * Builds the JSON tree that describes a resolved project to a plugin. The public builder calls one
 * function per section, and each of these fills a fresh object through small put helpers that drop
 * blank texts, empty lists and empty objects. Sections that always hold a boolean are assigned
 * directly, because they can never be empty. The base directory is passed down to the sections
 * that hold paths, so that relative ones come out joined to the same folder. No state is kept
 * between calls.
 */
#include "plugin/project_context.h"

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/strings.h"

namespace qh::plugin {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// A blank value leaves the object untouched, including an earlier value under the same key,
// whereas setOptionalText erases that key.
void putText(json& object, const char* key, std::string_view value) {
  std::string text = trim(value);
  if (!text.empty()) object[key] = std::move(text);
}

// Only the list as a whole is tested; its items are stored as given, blanks and surrounding spaces
// included.
void putList(json& object, const char* key, const Strings& values) {
  if (!values.empty()) object[key] = values;
}

// With base /work, "assets/app.ico" becomes /work/assets/app.ico, while "/img/../app.ico" is
// absolute and becomes /app.ico. Blank must return early, or the join would turn a missing path
// into the base directory itself.
std::string applyPathRule(std::string_view value, std::string_view baseDir) {
  std::string p = trim(value);
  if (p.empty()) return "";
  return path::isAbs(p) ? path::clean(p) : path::join(baseDir, p);
}

void putPath(json& object, const char* key, std::string_view value, std::string_view baseDir) {
  putText(object, key, applyPathRule(value, baseDir));
}

// empty() is also true for an array without elements, which lets the same helper drop the extra
// file lists.
void putObject(json& object, const char* key, json child) {
  if (!child.empty()) object[key] = std::move(child);
}

// Writes the provider name for whatever provider is set, but a settings block only for the three
// names matched below. The match is exact, so "GitHub" would give the name and no block.
json buildAdapterPublishContext(const config::ResolvedPublishConfig& p) {
  json o = json::object();
  putText(o, "provider", p.Provider);
  std::string appID = trim(p.AppID);
  if (!appID.empty()) {
    o["appId"] = appID;
    // The double braces matter: a list holding one key and value pair becomes an object, while a
    // single pair of braces would make a two-element array.
    o["cloud"] = json{{"appId", appID}};
  }
  json provider = json::object();
  if (p.Provider == "github") {
    const auto& g = p.GitHub;
    putText(provider, "owner", g.Owner);
    putText(provider, "repo", g.Repo);
    putText(provider, "tokenEnv", g.TokenEnv);
    putText(provider, "latestFile", g.LatestFile);
    putText(provider, "tag", g.Tag);
    putText(provider, "releaseName", g.ReleaseName);
  } else if (p.Provider == "s3") {
    const auto& s = p.S3;
    putText(provider, "publicUrl", s.PublicURL);
    putText(provider, "latestFile", s.LatestFile);
    putText(provider, "endpoint", s.Endpoint);
    putText(provider, "bucket", s.Bucket);
    putText(provider, "region", s.Region);
    putText(provider, "prefix", s.Prefix);
    putText(provider, "accessKeyEnv", s.AccessKeyEnv);
    putText(provider, "secretKeyEnv", s.SecretKeyEnv);
    putText(provider, "sessionTokenEnv", s.SessionTokenEnv);
  } else if (p.Provider == "generic") {
    putText(provider, "url", p.Generic.URL);
    putText(provider, "latestFile", p.Generic.LatestFile);
    putText(provider, "command", p.Generic.Command);
  }
  // A known provider whose settings are all blank gets no key either, since putObject drops the
  // empty object.
  if (p.Provider == "github" || p.Provider == "s3" || p.Provider == "generic")
    putObject(o, p.Provider.c_str(), std::move(provider));
  return o;
}

// Keeps the order of the entries. With base /work, an entry from "data" with a blank "to" becomes
// an object holding only "from", set to /work/data.
json buildAdapterExtraPathContext(const std::vector<config::ResolvedExtraPathConfig>& entries,
                                  std::string_view baseDir) {
  json list = json::array();
  for (const auto& entry : entries) {
    json item = json::object();
    putPath(item, "from", entry.From, baseDir);
    // putPath stores nothing for a blank path, so a missing key here means the entry names no
    // source and is skipped whole.
    if (!item.contains("from")) continue;
    putText(item, "to", entry.To);
    list.push_back(std::move(item));
  }
  return list;
}

json buildAdapterMsixContext(const config::ResolvedWindowsMsixConfig& m) {
  json o = json::object();
  putText(o, "tool", m.Tool);
  putText(o, "identityName", m.IdentityName);
  putText(o, "publisher", m.Publisher);
  putText(o, "publisherDisplayName", m.PublisherDisplayName);
  putText(o, "displayName", m.DisplayName);
  putText(o, "description", m.Description);
  putText(o, "applicationId", m.ApplicationID);
  putText(o, "backgroundColor", m.BackgroundColor);
  putText(o, "language", m.Language);
  putText(o, "minVersion", m.MinVersion);
  putText(o, "maxVersionTested", m.MaxVersionTested);
  putList(o, "capabilities", m.Capabilities);
  return o;
}

// Takes the whole configuration, not just the Windows part, because the msix test compares against
// package and product fields. The four booleans are always written, so the result is never empty.
json buildAdapterWindowsPackageContext(const config::ResolvedConfig& c) {
  const auto& w = c.Package.Windows;
  json o = json::object();
  putText(o, "appId", w.AppID);
  putText(o, "defaultDirName", w.DefaultDirName);
  putText(o, "privilegesRequired", w.PrivilegesRequired);
  putText(o, "installScope", w.InstallScope);
  o["oneClick"] = w.OneClick;
  o["allowChangeInstallationDirectory"] = w.AllowChangeInstallationDirectory;
  o["runAfterFinish"] = w.RunAfterFinish;
  o["createStartMenuShortcut"] = w.CreateStartMenuShortcut;
  // Assigned without an emptiness test: each condition that makes the check true rests on a
  // non-blank text or a non-empty list, which the msix builder then writes.
  if (windowsMsixAppearsConfigured(c)) o["msix"] = buildAdapterMsixContext(w.Msix);
  return o;
}

// addApplicationsLink is always written, so "dmg" is present whenever this section is, even if
// nothing else in it was set.
json buildAdapterDarwinPackageContext(const config::ResolvedDarwinPackageConfig& d) {
  json o = json::object();
  putText(o, "bundleId", d.BundleID);
  json dmg = json::object();
  putText(dmg, "volumeName", d.Dmg.VolumeName);
  dmg["addApplicationsLink"] = d.Dmg.AddApplicationsLink;
  putText(dmg, "compressionFormat", d.Dmg.CompressionFormat);
  putList(dmg, "imageKeys", d.Dmg.ImageKeys);
  o["dmg"] = std::move(dmg);
  return o;
}

// The windows and darwin sections depend on their Configured flags, not on their contents: their
// booleans would otherwise put both sections into every context.
json buildAdapterPackageContext(const config::ResolvedConfig& c, std::string_view baseDir) {
  const auto& p = c.Package;
  json o = json::object();
  putText(o, "name", p.Name);
  putText(o, "shortDescription", p.ShortDescription);
  putText(o, "packerVersion", p.PackerVersion);
  putList(o, "targets", p.Targets);
  putPath(o, "icon", p.Icon, baseDir);
  putText(o, "publisher", p.Publisher);
  putText(o, "language", p.Language);
  putText(o, "artifactName", p.ArtifactName);
  putText(o, "updateArtifactName", p.UpdateArtifactName);
  putText(o, "manifestArtifactName", p.ManifestArtifactName);
  putList(o, "preservePaths", p.PreservePaths);
  putObject(o, "extraFiles", buildAdapterExtraPathContext(p.ExtraFiles, baseDir));
  putObject(o, "extraResources", buildAdapterExtraPathContext(p.ExtraResources, baseDir));
  if (p.WindowsConfigured) o["windows"] = buildAdapterWindowsPackageContext(c);
  if (p.DarwinConfigured) o["darwin"] = buildAdapterDarwinPackageContext(p.Darwin);
  return o;
}

// "enabled" is always written, also when false, so a reader can tell disabled signing from a
// project without a signing section. Only pfx and entitlements follow the path rule; tool stays as
// trimmed text, so a bare command name is not joined to the base directory.
json buildAdapterSigningContext(const config::ResolvedSigningConfig& s, std::string_view baseDir) {
  json o = {{"enabled", s.Enabled}};
  if (s.WindowsConfigured) {
    const auto& w = s.Windows;
    json win = json::object();
    putText(win, "tool", w.Tool);
    putPath(win, "pfx", w.Pfx, baseDir);
    putText(win, "passwordEnv", w.PasswordEnv);
    putText(win, "subjectName", w.SubjectName);
    putText(win, "thumbprint", w.Thumbprint);
    putText(win, "timestampUrl", w.TimestampURL);
    putText(win, "description", w.Description);
    putText(win, "url", w.URL);
    putList(win, "targets", w.Targets);
    win["signTargetExecutables"] = w.SignTargetExecutables;
    o["windows"] = std::move(win);
  }
  if (s.DarwinConfigured) {
    const auto& d = s.Darwin;
    json mac = json::object();
    putText(mac, "tool", d.Tool);
    putText(mac, "identity", d.Identity);
    putPath(mac, "entitlements", d.Entitlements, baseDir);
    mac["timestamp"] = d.Timestamp;
    mac["hardenedRuntime"] = d.HardenedRuntime;
    mac["deep"] = d.Deep;
    putList(mac, "targets", d.Targets);
    o["darwin"] = std::move(mac);
  }
  return o;
}

// Returns an empty object when no hook list has items, and the caller then leaves "hooks" out.
json buildAdapterHooksContext(const config::ResolvedHooksConfig& h) {
  json o = json::object();
  putList(o, "beforePack", h.BeforePack);
  putList(o, "afterPack", h.AfterPack);
  putList(o, "beforeSign", h.BeforeSign);
  putList(o, "afterSign", h.AfterSign);
  return o;
}

// Non-blank and different from the default it is compared with.
bool differs(std::string_view value, std::string_view fallback) {
  std::string v = trim(value);
  return !v.empty() && v != fallback;
}

bool differsIgnoringCase(std::string_view value, std::string_view fallback) {
  std::string v = trim(value);
  return !v.empty() && !equalFold(v, fallback);
}

}  // namespace

// Compares values, so a default written out by hand counts as not configured. The literals here
// must match what resolving fills in; if one drifts apart, projects that never mention msix would
// start to carry the section. One capability equal to runFullTrust in any case is the default,
// while two or more count as configured even if that one is among them.
bool windowsMsixAppearsConfigured(const config::ResolvedConfig& c) {
  const auto& m = c.Package.Windows.Msix;
  // These two repeat the fallbacks for the identity and display names. With a blank Windows app ID
  // and the package app ID "org.example.app", an identity name of "org.example.app" is taken as
  // the default.
  std::string windowsAppID = firstNonBlank({c.Package.Windows.AppID, c.Package.AppID});
  std::string productName = firstNonBlank({c.ProductName, c.Package.Name});
  const Strings& caps = m.Capabilities;
  return !isBlank(m.Publisher) || differs(m.IdentityName, windowsAppID) ||
         differs(m.PublisherDisplayName, trim(c.Package.Publisher)) || differs(m.DisplayName, productName) ||
         !isBlank(m.Description) || differs(m.ApplicationID, "App") ||
         differsIgnoringCase(m.BackgroundColor, "transparent") || differsIgnoringCase(m.Language, "en-us") ||
         differs(m.MinVersion, "10.0.19041.0") || differs(m.MaxVersionTested, "10.0.19041.0") ||
         differsIgnoringCase(m.Tool, "makeappx") || caps.size() > 1 ||
         (caps.size() == 1 && !equalFold(trim(caps[0]), "runFullTrust"));
}

// Keys appear only for what the project sets, so readers must look a section up before using it.
// Signing is assigned directly because it always holds "enabled"; publish, package and hooks can
// come out empty and go through putObject.
json buildAdapterPluginContext(const config::ResolvedConfig* config, std::string_view baseDir) {
  json o = json::object();
  if (!config) return o;
  const config::ResolvedConfig& c = *config;
  putText(o, "appId", c.Package.AppID);
  putText(o, "productName", c.ProductName);
  putPath(o, "icon", c.Icon, baseDir);
  if (!isBlank(c.Update)) o["update"] = {{"mode", trim(c.Update)}};
  putObject(o, "publish", buildAdapterPublishContext(c.Publish));
  putObject(o, "package", buildAdapterPackageContext(c, baseDir));
  if (c.Signing) o["signing"] = buildAdapterSigningContext(*c.Signing, baseDir);
  if (c.Hooks) putObject(o, "hooks", buildAdapterHooksContext(*c.Hooks));
  return o;
}

json cloneAdapterValue(const json& value) { return value; }  // json copies are deep

void setOptionalText(json& object, std::string_view key, std::string_view text) {
  // Anything but an object is left as it is, null included: indexing null by key would silently
  // turn it into an object, and other kinds would throw.
  if (!object.is_object()) return;
  std::string t = trim(text);
  if (t.empty())
    object.erase(std::string(key));
  else
    object[std::string(key)] = std::move(t);
}

}  // namespace qh::plugin
