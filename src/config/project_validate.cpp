/*
 * Checks a decoded project document and returns the first problem found as an error naming the
 * field. validateProjectConfig goes through source, update mode and publishing in that order,
 * taking the source type and the publish provider from the resolve functions, so that defaults
 * count as if written. validateBuildProjectConfig is a separate check on the resolved
 * configuration.
 */
#include "config/project_validate.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/errors.h"
#include "config/project_defaults.h"

namespace qh::config {
namespace {

// Absent and blank values both become empty text, so one empty() test covers both.
std::string trimmed(const Text& value) { return value ? trim(*value) : std::string(); }

// Unicode lower-casing through the C.UTF-8 locale, without touching the
// process locale.
bool isUnicodeLowerCase(std::string_view text) {
  // Created on the first call and kept for later ones. Should newlocale fail, the handle is null
  // and the test below covers A to Z alone.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  size_t at = 0;
  while (at < text.size()) {
    size_t used = 0;
    int32_t rune = utf8::decodeRune(text.substr(at), &used);
    at += used;
    // A negative result is no character to lower-case; validateAdapterPluginID refuses such bytes
    // later, in its character check.
    if (rune < 0) continue;
    // Without the locale, 'A' (65) becomes 97, differs from the original and so counts as not
    // lower case.
    wint_t lower = utf8 ? towlower_l(static_cast<wint_t>(rune), utf8) : (rune >= 'A' && rune <= 'Z' ? rune + 32 : rune);
    if (lower != static_cast<wint_t>(rune)) return false;
  }
  return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Absolute by the Windows rules: "C:\..." or "C:/...", or two leading separators.
bool isWindowsAbsolute(std::string_view id) {
  // The length test also covers the reads of id[1] and id[2] below.
  bool letter = id.size() >= 3 && ((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= 'A' && id[0] <= 'Z'));
  if (letter && id[1] == ':' && isSeparator(id[2])) return true;
  return id.size() >= 2 && isSeparator(id[0]) && isSeparator(id[1]);
}

bool isPluginIDCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

Error missing(std::string_view field) { return errorf("project config is missing required field: %s", field); }

}  // namespace

bool isSupportedUpdateMode(std::string_view mode) {
  std::string m = toLower(trim(mode));
  return m == "auto" || m == "silent" || m == "manual";
}

// The order of the checks picks the message: "Tauri" is told to use lower case, "@scope/tool" that
// it looks like a package name, and "my plugin" which characters are allowed. An empty id passes,
// so the caller has to refuse it first.
Error validateAdapterPluginID(std::string_view raw) {
  std::string id = trim(raw);
  if (!isUnicodeLowerCase(id))
    return errorf("invalid project config field source.plugin: %s (use a lowercase plugin id like tauri)", id);
  // A leading dot is refused only here, as the character check below allows dots.
  if (isWindowsAbsolute(id) || id.starts_with('.') || id.starts_with('@') || contains(id, "/") || contains(id, "\\\\"))
    return errorf(
        "invalid project config field source.plugin: %s (use a simple plugin id like tauri, not a package name or "
        "path)",
        id);
  for (char c : id) {
    // Any byte of a multi-byte character fails here too.
    if (!isPluginIDCharacter(c))
      return errorf("invalid project config field source.plugin: %s (use lowercase letters, numbers, '.', '_' or '-')",
                    id);
  }
  return Error();
}

bool hasPublishConfiguration(const QuillhavenConfig& document) {
  if (!document.Publish) return false;
  const PublishConfig& p = *document.Publish;
  // Blank texts do not count but a present section does, so a publish section with just a blank
  // provider is treated as not configured.
  return !trimmed(p.Provider).empty() || !trimmed(p.AppID).empty() || p.Cloud || p.Generic || p.S3 || p.GitHub;
}

Error validatePublishConfig(const QuillhavenConfig& document) {
  if (!hasPublishConfiguration(document)) return Error();
  std::string provider = resolvePublishProvider(document);
  if (provider.empty())
    return newError("invalid project config field publish.provider: supported values are cloud/generic/s3/github");
  const PublishConfig& p = *document.Publish;
  if (provider == "s3") {
    // An absent section is checked as an empty one, so the error names its first required field,
    // publish.s3.publicUrl.
    PublishS3Config s3 = p.S3.value_or(PublishS3Config{});
    if (trimmed(s3.PublicURL).empty()) return missing("publish.s3.publicUrl");
    if (trimmed(s3.Endpoint).empty()) return missing("publish.s3.endpoint");
    if (trimmed(s3.Bucket).empty()) return missing("publish.s3.bucket");
  } else if (provider == "github") {
    PublishGitHubConfig gh = p.GitHub.value_or(PublishGitHubConfig{});
    if (trimmed(gh.Owner).empty()) return missing("publish.github.owner");
    if (trimmed(gh.Repo).empty()) return missing("publish.github.repo");
  } else if (provider == "generic") {
    PublishGenericConfig generic = p.Generic.value_or(PublishGenericConfig{});
    if (trimmed(generic.URL).empty()) return missing("publish.generic.url");
  }
  // The cloud provider has no required field here and passes.
  return Error();
}

Error validateProjectConfig(const QuillhavenConfig& document) {
  // Null stands for an absent source section. The native branch tests for it; the adapter branch
  // relies on resolveSourceType answering "adapter" only when there is a section.
  const SourceConfig* source = document.Source ? &*document.Source : nullptr;
  std::string type = resolveSourceType(source);
  if (type == "native") {
    if (!source || trimmed(source->Executable).empty()) return ErrMissingSourceExecutable;
  } else if (type == "adapter") {
    if (trimmed(source->Plugin).empty()) return ErrMissingSourcePlugin;
    // The test above found text in Plugin, so the optional holds a value.
    if (Error err = validateAdapterPluginID(*source->Plugin)) return err;
  } else {
    return errorf("invalid project config field source.type: %s (supported: native/adapter)", type);
  }
  if (document.Update) {
    std::string mode = trimmed(document.Update->Mode);
    // A blank mode is accepted just like an absent one.
    if (!mode.empty() && !isSupportedUpdateMode(mode))
      return errorf("invalid project config field update.mode: %s (supported: auto/silent/manual)", mode);
  }
  return validatePublishConfig(document);
}

// Kept out of validateProjectConfig, so a project without a package name still passes validation
// on loading.
Error validateBuildProjectConfig(const ResolvedConfig& config) {
  if (isBlank(config.Package.Name)) return missing("package.name");
  return Error();
}

}  // namespace qh::config
