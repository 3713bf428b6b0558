/*
 * Holds the project file as typed records, nested by section under QuillhavenConfig. A decoder
 * passes a visitor and a record to describeFields; the record's type picks the overload, which
 * calls the visitor with each key and a reference to its member. The overloads do not descend into
 * nested records, so the visitor has to call describeFields again for those. A new key therefore
 * takes two edits, a member and a line in its record's overload: without that line no visitor is
 * offered the key, and the member keeps its initial value.
 */
#pragma once
// The project file as written (YAML or JSON, the same keys in both). Every
// value is optional so that an absent key can be told from a present one.
//
// Each record's keys are described once, in its describeFields function;
// the YAML and the JSON decoders are both driven by these descriptions.
// A field visitor is called as visit(key, member) for every key in order.

#include <optional>
#include <string>
#include <vector>

#include "config/option_map.h"

namespace qh::config {

using Text = std::optional<std::string>;
using Flag = std::optional<bool>;
using TextList = std::optional<std::vector<std::string>>;

struct UpdateConfig {
  Text Mode;
};

struct PublishCloudConfig {
  Text AppID;
};

struct PublishGenericConfig {
  Text URL, LatestFile, Command;
};

struct PublishS3Config {
  Text PublicURL, LatestFile, Endpoint, Bucket, Region, Prefix, AccessKeyEnv, SecretKeyEnv, SessionTokenEnv;
};

struct PublishGitHubConfig {
  Text Owner, Repo, TokenEnv, LatestFile, Tag, ReleaseName;
};

// The key appId occurs at four places: the top level, publish, publish.cloud and package.windows.
// Each has a member of its own, so decoding one does not overwrite another.
struct PublishConfig {
  Text Provider, AppID;
  // For these four, presence alone carries meaning: hasPublishConfiguration counts publishing as
  // configured once one of them is set, even when the record inside holds no values.
  std::optional<PublishCloudConfig> Cloud;
  std::optional<PublishGenericConfig> Generic;
  std::optional<PublishS3Config> S3;
  std::optional<PublishGitHubConfig> GitHub;
};

struct SourceConfig {
  Text Type, Plugin, PluginVersion;
  std::optional<OptionMap> Options;
  Text Root, Executable;
  TextList Files;
};

struct ExtraPathConfig {
  std::string From;  // absent means empty
  // Being optional, To can tell a missing key from an empty text, which From cannot.
  Text To;
};
using ExtraPathList = std::optional<std::vector<ExtraPathConfig>>;

struct WindowsMsixConfig {
  Text Tool, IdentityName, Publisher, PublisherDisplayName, DisplayName, Description, ApplicationID, BackgroundColor,
      Language, MinVersion, MaxVersionTested;
  TextList Capabilities;
};

struct WindowsPackageConfig {
  Text AppID, DefaultDirName, PrivilegesRequired, InstallScope;
  // A Flag that holds false still tests true as an optional, so presence and value need separate
  // checks. With oneClick: false the Flag is present and holds false; without the key it is
  // nullopt.
  Flag OneClick, AllowChangeInstallationDirectory, RunAfterFinish, CreateStartMenuShortcut;
  std::optional<WindowsMsixConfig> Msix;
};

struct DarwinDmgConfig {
  Text VolumeName;
  Flag AddApplicationsLink;
  Text CompressionFormat;
  TextList ImageKeys;
};

struct DarwinPackageConfig {
  Text BundleID;
  std::optional<DarwinDmgConfig> Dmg;
};

struct PackageConfig {
  // A missing name and an empty one look the same here. Neither is refused while loading;
  // validateBuildProjectConfig refuses a blank name on the resolved configuration.
  std::string Name;  // absent means empty
  Text ShortDescription, PackerVersion;
  // A TextList has three states: nullopt for no key, a present but empty list, and a list with
  // items. Resolving folds the first two into one type of value, a plain vector.
  TextList Targets;
  ExtraPathList ExtraFiles, ExtraResources;
  Text ArtifactName, UpdateArtifactName, ManifestArtifactName, Icon, Publisher;
  TextList PreservePaths;
  Text Language;
  std::optional<WindowsPackageConfig> Windows;
  std::optional<DarwinPackageConfig> Darwin;
};

struct WindowsSigningConfig {
  Text Tool, Pfx, PasswordEnv, SubjectName, Thumbprint, TimestampURL, Description, URL;
  TextList Targets;
  Flag SignTargetExecutables;
};

struct DarwinSigningConfig {
  Text Tool, Identity, Entitlements;
  Flag Timestamp, HardenedRuntime, Deep;
  TextList Targets;
};

struct SigningConfig {
  // Absence must not be read as false: ResolvedSigningConfig starts with Enabled set to true.
  Flag Enabled;
  std::optional<WindowsSigningConfig> Windows;
  std::optional<DarwinSigningConfig> Darwin;
};

struct HooksConfig {
  TextList BeforePack, AfterPack, BeforeSign, AfterSign;
};

struct QuillhavenConfig {
  Text AppID, ProductName, Icon;
  std::optional<UpdateConfig> Update;
  std::optional<PublishConfig> Publish;
  std::optional<SourceConfig> Source;
  // Needs no presence check, unlike the sections around it, but a missing package section cannot
  // be told from an empty one.
  PackageConfig Package;  // absent means empty
  std::optional<SigningConfig> Signing;
  std::optional<HooksConfig> Hooks;
};

// The keys of every record, in the order of the file's documentation.

template <class V>
void describeFields(V& v, UpdateConfig& r) {
  // The member goes in as a modifiable reference, so the visitor fills the record in place and
  // nothing is returned.
  v("mode", r.Mode);
}

template <class V>
void describeFields(V& v, PublishCloudConfig& r) {
  v("appId", r.AppID);
}

template <class V>
void describeFields(V& v, PublishGenericConfig& r) {
  v("url", r.URL);
  v("latestFile", r.LatestFile);
  v("command", r.Command);
}

template <class V>
void describeFields(V& v, PublishS3Config& r) {
  // The quoted text is the spelling in the file and can differ from the member's, as publicUrl and
  // PublicURL do. Renaming a member leaves existing files readable; changing the key does not.
  v("publicUrl", r.PublicURL);
  v("latestFile", r.LatestFile);
  v("endpoint", r.Endpoint);
  v("bucket", r.Bucket);
  v("region", r.Region);
  v("prefix", r.Prefix);
  v("accessKeyEnv", r.AccessKeyEnv);
  v("secretKeyEnv", r.SecretKeyEnv);
  v("sessionTokenEnv", r.SessionTokenEnv);
}

template <class V>
void describeFields(V& v, PublishGitHubConfig& r) {
  v("owner", r.Owner);
  v("repo", r.Repo);
  v("tokenEnv", r.TokenEnv);
  v("latestFile", r.LatestFile);
  v("tag", r.Tag);
  v("releaseName", r.ReleaseName);
}

template <class V>
void describeFields(V& v, PublishConfig& r) {
  v("provider", r.Provider);
  v("appId", r.AppID);
  v("cloud", r.Cloud);
  v("generic", r.Generic);
  v("s3", r.S3);
  v("github", r.GitHub);
}

template <class V>
void describeFields(V& v, SourceConfig& r) {
  v("type", r.Type);
  v("plugin", r.Plugin);
  v("pluginVersion", r.PluginVersion);
  // This header describes no keys for OptionMap, so a visitor has to handle this member type by
  // itself.
  v("options", r.Options);
  v("root", r.Root);
  v("executable", r.Executable);
  v("files", r.Files);
}

// Describes one item of extraFiles or extraResources, not a section with a key of its own.
template <class V>
void describeFields(V& v, ExtraPathConfig& r) {
  v("from", r.From);
  v("to", r.To);
}

template <class V>
void describeFields(V& v, WindowsMsixConfig& r) {
  v("tool", r.Tool);
  v("identityName", r.IdentityName);
  v("publisher", r.Publisher);
  v("publisherDisplayName", r.PublisherDisplayName);
  v("displayName", r.DisplayName);
  v("description", r.Description);
  v("applicationId", r.ApplicationID);
  v("backgroundColor", r.BackgroundColor);
  v("language", r.Language);
  v("minVersion", r.MinVersion);
  v("maxVersionTested", r.MaxVersionTested);
  v("capabilities", r.Capabilities);
}

template <class V>
void describeFields(V& v, WindowsPackageConfig& r) {
  v("appId", r.AppID);
  v("defaultDirName", r.DefaultDirName);
  v("privilegesRequired", r.PrivilegesRequired);
  v("installScope", r.InstallScope);
  v("oneClick", r.OneClick);
  v("allowChangeInstallationDirectory", r.AllowChangeInstallationDirectory);
  v("runAfterFinish", r.RunAfterFinish);
  v("createStartMenuShortcut", r.CreateStartMenuShortcut);
  v("msix", r.Msix);
}

template <class V>
void describeFields(V& v, DarwinDmgConfig& r) {
  v("volumeName", r.VolumeName);
  v("addApplicationsLink", r.AddApplicationsLink);
  v("compressionFormat", r.CompressionFormat);
  v("imageKeys", r.ImageKeys);
}

template <class V>
void describeFields(V& v, DarwinPackageConfig& r) {
  v("bundleId", r.BundleID);
  v("dmg", r.Dmg);
}

template <class V>
void describeFields(V& v, PackageConfig& r) {
  v("name", r.Name);
  v("shortDescription", r.ShortDescription);
  v("packerVersion", r.PackerVersion);
  v("targets", r.Targets);
  // Both keys hold lists of records, so a visitor has to make an ExtraPathConfig for each entry
  // and describe that one in turn.
  v("extraFiles", r.ExtraFiles);
  v("extraResources", r.ExtraResources);
  v("artifactName", r.ArtifactName);
  v("updateArtifactName", r.UpdateArtifactName);
  v("manifestArtifactName", r.ManifestArtifactName);
  v("icon", r.Icon);
  v("publisher", r.Publisher);
  v("preservePaths", r.PreservePaths);
  v("language", r.Language);
  v("windows", r.Windows);
  v("darwin", r.Darwin);
}

template <class V>
void describeFields(V& v, WindowsSigningConfig& r) {
  v("tool", r.Tool);
  v("pfx", r.Pfx);
  v("passwordEnv", r.PasswordEnv);
  v("subjectName", r.SubjectName);
  v("thumbprint", r.Thumbprint);
  v("timestampUrl", r.TimestampURL);
  v("description", r.Description);
  v("url", r.URL);
  v("targets", r.Targets);
  v("signTargetExecutables", r.SignTargetExecutables);
}

template <class V>
void describeFields(V& v, DarwinSigningConfig& r) {
  v("tool", r.Tool);
  v("identity", r.Identity);
  v("entitlements", r.Entitlements);
  v("timestamp", r.Timestamp);
  v("hardenedRuntime", r.HardenedRuntime);
  v("deep", r.Deep);
  v("targets", r.Targets);
}

template <class V>
void describeFields(V& v, SigningConfig& r) {
  v("enabled", r.Enabled);
  // The keys windows and darwin also occur under package, with other record types. The member's
  // type, not the key, decides which overload describes the content.
  v("windows", r.Windows);
  v("darwin", r.Darwin);
}

template <class V>
void describeFields(V& v, HooksConfig& r) {
  v("beforePack", r.BeforePack);
  v("afterPack", r.AfterPack);
  v("beforeSign", r.BeforeSign);
  v("afterSign", r.AfterSign);
}

template <class V>
void describeFields(V& v, QuillhavenConfig& r) {
  v("appId", r.AppID);
  v("productName", r.ProductName);
  v("icon", r.Icon);
  v("update", r.Update);
  v("publish", r.Publish);
  v("source", r.Source);
  // Package arrives as a plain record while the neighbouring sections arrive as optionals, so a
  // visitor must accept both forms.
  v("package", r.Package);
  v("signing", r.Signing);
  v("hooks", r.Hooks);
}

// A record type that has a key description.
struct AnyFieldVisitor {
  // Needs no body: it is named just inside the requires expression below, which is checked but not
  // run. As a template it accepts a member of any type.
  template <class T>
  void operator()(const char* key, T& member);
};
// True when a describeFields overload accepts R, so PublishConfig satisfies it and std::string
// does not. The overloads return void, so the check looks at their signatures and does not
// instantiate their bodies.
template <class R>
concept DescribedRecord = requires(AnyFieldVisitor& v, R& r) {
  describeFields(v, r);
};

}  // namespace qh::config
