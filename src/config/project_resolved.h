/*
 * Plain value records without methods, nested by section under ResolvedConfig, which resolve makes
 * from a decoded and validated QuillhavenConfig. Where the schema marks absence with an optional,
 * these records mostly use plain text, bools and lists. Options, Signing and Hooks alone stay
 * optional, so a reader must test those three before use.
 */
#pragma once
// The resolved project configuration: every default filled in. It owns its
// own copies of every list and of the option mapping. A list that resolves
// to none is empty.

#include <optional>
#include <string>
#include <vector>

#include "config/option_map.h"

namespace qh::config {

struct ResolvedPublishCloudConfig {
  std::string AppID;
};

struct ResolvedPublishGenericConfig {
  std::string URL, LatestFile, Command;
};

struct ResolvedPublishS3Config {
  std::string PublicURL, LatestFile, Endpoint, Bucket, Region, Prefix, AccessKeyEnv, SecretKeyEnv, SessionTokenEnv;
};

struct ResolvedPublishGitHubConfig {
  std::string Owner, Repo, TokenEnv, LatestFile, Tag, ReleaseName;
};

// The four provider sections are plain members and exist whichever provider was chosen, so a
// reader goes by Provider and not by a section's presence.
struct ResolvedPublishConfig {
  std::string Provider;
  std::string AppID;
  ResolvedPublishCloudConfig Cloud;
  ResolvedPublishGenericConfig Generic;
  ResolvedPublishS3Config S3;
  ResolvedPublishGitHubConfig GitHub;
};

struct ResolvedSourceConfig {
  std::string Type, Plugin, PluginVersion;
  // Still optional, so no options at all can be told from an empty mapping.
  std::optional<OptionMap> Options;
  std::string Root, Executable;
  std::vector<std::string> Files;
};

struct ResolvedExtraPathConfig {
  // Unlike in the schema, an absent To cannot be told from an empty one here.
  std::string From, To;
};

struct ResolvedWindowsMsixConfig {
  std::string Tool, IdentityName, Publisher, PublisherDisplayName, DisplayName, Description, ApplicationID,
      BackgroundColor, Language, MinVersion, MaxVersionTested;
  std::vector<std::string> Capabilities;
};

struct ResolvedWindowsPackageConfig {
  std::string AppID, DefaultDirName, PrivilegesRequired, InstallScope;
  // These initial values hold until something assigns the member: a default-constructed record has
  // OneClick off and the other three on.
  bool OneClick = false;
  bool AllowChangeInstallationDirectory = true;
  bool RunAfterFinish = true;
  bool CreateStartMenuShortcut = true;
  ResolvedWindowsMsixConfig Msix;
};

struct ResolvedDarwinDmgConfig {
  std::string VolumeName;
  bool AddApplicationsLink = true;
  std::string CompressionFormat;
  std::vector<std::string> ImageKeys;
};

struct ResolvedDarwinPackageConfig {
  std::string BundleID;
  ResolvedDarwinDmgConfig Dmg;
};

struct ResolvedPackageConfig {
  std::string Name, ShortDescription, ExecutablePath, AppID, PackerVersion;
  std::vector<std::string> Targets;  // the setup kinds to build (package.targets)
  std::string Target;                // the target directory: the application's folder (source.root)
  std::vector<std::string> Files;
  std::vector<ResolvedExtraPathConfig> ExtraFiles, ExtraResources;
  std::string ArtifactName, UpdateArtifactName, ManifestArtifactName;
  ResolvedWindowsPackageConfig Windows;
  // Windows is a plain member and cannot show absence, so this separate flag goes with it;
  // DarwinConfigured does the same for Darwin.
  bool WindowsConfigured = false;
  ResolvedDarwinPackageConfig Darwin;
  bool DarwinConfigured = false;
  std::string Icon, Publisher;
  std::vector<std::string> PreservePaths;
  std::string Language;
};

struct ResolvedWindowsSigningConfig {
  std::string Tool, Pfx, PasswordEnv, SubjectName, Thumbprint, TimestampURL, Description, URL;
  std::vector<std::string> Targets;
  bool SignTargetExecutables = false;
};

struct ResolvedDarwinSigningConfig {
  std::string Tool, Identity, Entitlements;
  bool Timestamp = true;
  bool HardenedRuntime = false;
  bool Deep = true;
  std::vector<std::string> Targets;
};

struct ResolvedSigningConfig {
  // Starts as true, so a signing record counts as enabled until false is assigned.
  bool Enabled = true;
  bool WindowsConfigured = false;
  bool DarwinConfigured = false;
  ResolvedWindowsSigningConfig Windows;
  ResolvedDarwinSigningConfig Darwin;
};

struct ResolvedHooksConfig {
  std::vector<std::string> BeforePack, AfterPack, BeforeSign, AfterSign;
};

struct ResolvedConfig {
  std::string AppID;
  std::string ProductName;
  std::string Name;
  std::string Icon;
  // Flat text, where the schema has a record with the single key mode.
  std::string Update;
  ResolvedPublishConfig Publish;
  ResolvedSourceConfig Source;
  ResolvedPackageConfig Package;
  // No value and a value with Enabled false are two different states; check for presence before
  // reading Enabled.
  std::optional<ResolvedSigningConfig> Signing;
  std::optional<ResolvedHooksConfig> Hooks;
};

}  // namespace qh::config
