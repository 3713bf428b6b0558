/*
 * Reduces the settings and input files of a build to one hex digest, by which the pack cache
 * decides whether earlier artifacts still fit. computePackCacheSignature drives one SigHasher
 * through the steps: writeSettings adds the configuration, gatherFiles lists and sorts the files,
 * stateOf examines them in parallel, and the rows are then hashed one after another, followed by
 * the digests of link targets. The rows hold mode, size and time, not content. The order of writes
 * is part of the result, so moving, adding or renaming a key makes earlier records miss.
 */
#include "packer/cache/pack_signature.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/link_target.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/inputs/mod_time.h"
#include "util/parallel_sort.h"
#include "util/threads.h"

namespace qh::packer {

// The length goes in first, so neighbouring values cannot run together: ab then c hashes
// differently from a then bc. An empty value still adds its eight zero bytes.
SigHasher& SigHasher::bytes(std::string_view b) {
  uint64_t n = b.size();
  put(&n, sizeof n);
  if (!b.empty()) put(b.data(), b.size());
  return *this;
}
// Trims first, so spaces around a setting do not change the signature; raw is for values where
// each byte counts, such as file names and link texts.
SigHasher& SigHasher::str(std::string_view s) { return bytes(trim(s)); }
SigHasher& SigHasher::raw(std::string_view s) { return bytes(s); }
SigHasher& SigHasher::boolean(bool v) { return i64(v ? 1 : 0); }
// Fixed-width numbers need no length. They go in as they lie in memory, so the digest depends on
// the byte order of the machine.
SigHasher& SigHasher::i64(int64_t v) {
  put(&v, sizeof v);
  return *this;
}
SigHasher& SigHasher::u32(uint32_t v) {
  put(&v, sizeof v);
  return *this;
}
// The count comes before the items, so a list cannot swallow the value that follows it. Items are
// not trimmed. The list a, bc puts 27 bytes: 8 for the count, 8 and 1 for a, 8 and 2 for bc.
SigHasher& SigHasher::strs(const std::vector<std::string>& list) {
  uint64_t n = list.size();
  put(&n, sizeof n);
  for (const auto& item : list) bytes(item);
  return *this;
}

namespace {

// The file-mode word of the original platform: type bits high, then the
// set-id and sticky bits, then the nine permission bits.
uint32_t modeWord(mode_t m) {
  // A regular file adds no type bit, so 0100644 gives just 0644. A directory of 040755 gives
  // 0x800001ed and a link of 0120777 gives 0x080001ff.
  uint32_t word = m & 0777;
  switch (m & S_IFMT) {
    case S_IFDIR:
      word |= 1u << 31;
      break;
    case S_IFLNK:
      word |= 1u << 27;
      break;
    case S_IFIFO:
      word |= 1u << 25;
      break;
    case S_IFSOCK:
      word |= 1u << 24;
      break;
    case S_IFBLK:
      word |= 1u << 26;
      break;
    case S_IFCHR:
      word |= (1u << 26) | (1u << 21);
      break;
    default:
      break;
  }
  if (m & S_ISUID) word |= 1u << 23;
  if (m & S_ISGID) word |= 1u << 22;
  if (m & S_ISVTX) word |= 1u << 20;
  return word;
}

// One row of the file list. A file of the application folder is named by
// the caller's list, and its path is the folder joined with its name, built
// only when it must be examined by path.
struct SigFile {
  std::string_view kind;
  // Points into the caller's list, which has to outlive the row; this spares a copy of each name
  // in a large tree.
  const std::string* given = nullptr;  // the name as listed, when it is its own normalised form
  // ownAbs stays empty for files of the application folder; rowBefore and stateOf take that as the
  // sign that the path follows from the name.
  std::string ownRel, ownAbs;          // otherwise

  // The view may point into this row, so it is not to be kept past a move of the row.
  std::string_view rel() const { return given ? std::string_view(*given) : std::string_view(ownRel); }
  std::string abs(const std::string& targetDir) const { return ownAbs.empty() ? path::join(targetDir, rel()) : ownAbs; }
};

// By kind, then name, then path; rows of one kind and name below the
// application folder have one path.
bool rowBefore(const SigFile& a, const SigFile& b, const std::string& targetDir) {
  if (int c = a.kind.compare(b.kind)) return c < 0;
  if (int c = a.rel().compare(b.rel())) return c < 0;
  // Two such rows with the same name are duplicates and compare equal; they lead to the same file,
  // so their order among themselves does not matter.
  if (a.ownAbs.empty() && b.ownAbs.empty()) return false;
  return a.abs(targetDir) < b.abs(targetDir);
}

// Not trimmed: spaces at either end belong to the file's name.
std::string normalizedRel(const std::string& name) {
  std::string rel = path::toSlash(name);
  // One leading slash is dropped, so /bin/a and bin/a give the same row name.
  if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  return rel;
}

void writeSettings(SigHasher& h, const SignatureInputs& in) {
  const config::ResolvedConfig& c = *in.config;
  const auto& p = c.Package;
  // Raising this number changes the signature of each build and so retires the records written
  // before.
  h.raw("schema").i64(2);
  h.raw("goos").raw("windows");
  h.raw("goarch").raw("amd64");
  h.raw("appid").str(c.AppID);
  h.raw("publish.provider").str(c.Publish.Provider);
  h.raw("publish.appId").str(c.Publish.AppID);
  h.raw("publish.latestUrl").raw(in.latestURL);
  h.raw("name").str(c.Name);
  h.raw("productName").str(c.ProductName);
  h.raw("updateMode").str(c.Update);
  h.raw("version").str(in.version);
  h.raw("omitReleaseId").boolean(in.omitReleaseID);
  h.raw("releaseId").str(in.releaseID);
  h.raw("appURL").str(in.appURL);
  h.raw("desktopIcon").boolean(in.desktopIcon);
  h.raw("debug").boolean(in.debug);
  h.raw("localResourceOnly").boolean(in.localResourceOnly);
  h.raw("pkg.name").str(p.Name);
  h.raw("pkg.shortDescription").str(p.ShortDescription);
  h.raw("pkg.appId").str(p.AppID);
  h.raw("pkg.packerVersion").str(p.PackerVersion);
  h.raw("pkg.files").strs(p.Files);
  h.raw("pkg.preservePaths").strs(p.PreservePaths);
  h.raw("pkg.language").str(p.Language);
  h.raw("pkg.publisher").str(p.Publisher);
  h.raw("artifactName").str(p.ArtifactName);
  h.raw("updateArtifactName").str(p.UpdateArtifactName);
  h.raw("manifestArtifactName").str(p.ManifestArtifactName);
  std::string targetDir = trim(c.Source.Root), exe = trim(c.Source.Executable);
  // The executable's place below the source root, taken from absolute paths so that relative and
  // absolute settings agree: root /app and executable /app/bin/x.exe give package/bin/x.exe. A
  // blank setting or a path that cannot be made relative leaves the marker, which is hashed like a
  // normal value and does not fail the signature.
  std::string runtime = "<error>";
  if (!targetDir.empty() && !exe.empty()) {
    bool ok = false;
    std::string rel = path::rel(path::absolute(targetDir), path::absolute(exe), &ok);
    runtime = ok ? "package/" + rel : "<error>";
  }
  h.raw("runtimeExecutable").raw(runtime);
  h.raw("launcherName").str(in.launcherName);
  h.raw("updaterName").str(in.updaterName);
  const auto& w = p.Windows;
  h.raw("windows.installScope").str(w.InstallScope);
  h.raw("windows.oneClick").boolean(w.OneClick);
  h.raw("windows.allowChangeDir").boolean(w.AllowChangeInstallationDirectory);
  h.raw("windows.runAfterFinish").boolean(w.RunAfterFinish);
  h.raw("windows.startMenu").boolean(w.CreateStartMenuShortcut);
  h.raw("windows.appId").str(w.AppID);
  h.raw("windows.defaultDir").str(w.DefaultDirName);
  h.raw("windows.privileges").str(w.PrivilegesRequired);
  const auto& d = p.Darwin;
  h.raw("darwin.volumeName").str(d.Dmg.VolumeName);
  h.raw("darwin.bundleId").str(d.BundleID);
  h.raw("darwin.addAppsLink").boolean(d.Dmg.AddApplicationsLink);
  h.raw("darwin.compression").str(d.Dmg.CompressionFormat);
  h.raw("darwin.imageKeys").strs(d.Dmg.ImageKeys);
  // A configuration without a signing section adds no keys here, so it differs from one whose
  // section is present but disabled.
  if (c.Signing) {
    const auto& s = *c.Signing;
    h.raw("sign.enabled").boolean(s.Enabled);
    h.raw("sign.win.tool").str(s.Windows.Tool);
    h.raw("sign.win.pfx").str(s.Windows.Pfx);
    h.raw("sign.win.passwordEnv").str(s.Windows.PasswordEnv);
    h.raw("sign.win.subject").str(s.Windows.SubjectName);
    h.raw("sign.win.thumbprint").str(s.Windows.Thumbprint);
    h.raw("sign.win.timestamp").str(s.Windows.TimestampURL);
    h.raw("sign.win.desc").str(s.Windows.Description);
    h.raw("sign.win.url").str(s.Windows.URL);
    h.raw("sign.win.targets").strs(s.Windows.Targets);
    h.raw("sign.win.signTargetExecutables").boolean(s.Windows.SignTargetExecutables);
    h.raw("sign.darwin.tool").str(s.Darwin.Tool);
    h.raw("sign.darwin.identity").str(s.Darwin.Identity);
    h.raw("sign.darwin.entitlements").str(s.Darwin.Entitlements);
    h.raw("sign.darwin.timestamp").boolean(s.Darwin.Timestamp);
    h.raw("sign.darwin.hardened").boolean(s.Darwin.HardenedRuntime);
    h.raw("sign.darwin.deep").boolean(s.Darwin.Deep);
    h.raw("sign.darwin.targets").strs(s.Darwin.Targets);
  }
  // What the setup packer is and how it is set up: switching the target, the
  // MSIX settings or the installer template must never reuse old artifacts.
  h.raw("setupTarget").str(in.setupTarget);
  const auto& m = w.Msix;
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, const std::string*>>{{"msix.tool", &m.Tool},
                                                               {"msix.identityName", &m.IdentityName},
                                                               {"msix.publisher", &m.Publisher},
                                                               {"msix.publisherDisplayName", &m.PublisherDisplayName},
                                                               {"msix.displayName", &m.DisplayName},
                                                               {"msix.description", &m.Description},
                                                               {"msix.applicationId", &m.ApplicationID},
                                                               {"msix.backgroundColor", &m.BackgroundColor},
                                                               {"msix.language", &m.Language},
                                                               {"msix.minVersion", &m.MinVersion},
                                                               {"msix.maxVersionTested", &m.MaxVersionTested}}) {
    h.raw(key).str(*value);
  }
  h.raw("msix.capabilities").strs(m.Capabilities);
  h.raw("innoSetupTemplateSHA256").raw(in.innoSetupTemplate.empty() ? "" : sha256Hex(in.innoSetupTemplate));
  h.raw("launcherSHA256").raw(in.launcherSHA256);
  h.raw("updaterSHA256").raw(in.updaterSHA256);
  if (!in.pfxSHA256.empty()) h.raw("sign.win.pfxSHA256").raw(in.pfxSHA256);
}

// The files in the order of their rows: by kind, then name, then path.
std::vector<SigFile> gatherFiles(SigHasher& h, const SignatureInputs& in, const std::string& targetDir) {
  std::vector<SigFile> files;
  files.reserve(in.files.size() + in.linkedFiles.size() + in.extraRootFiles.size() + in.extraPkgFiles.size() + 4);
  auto addNamed = [&](std::string_view kind, const std::string& name, std::string rel) {
    // name is an element of the caller's list, so its address stays valid after this call; a name
    // that normalising changed is kept in the row itself.
    if (rel == name) {
      files.push_back({kind, &name, "", ""});
    } else {
      files.push_back({kind, nullptr, std::move(rel), ""});
    }
  };
  for (const auto& name : in.files) {
    std::string rel = normalizedRel(name);
    if (!isBlank(rel)) addNamed("target", name, std::move(rel));
  }
  for (const auto& name : in.linkedFiles) addNamed("linked", name, name);
  auto addExtras = [&](const char* kind, const std::vector<ExtraFile>& extras) {
    for (const auto& e : extras) {
      std::string rel = normalizedRel(e.RelPath), abs = e.Path;
      if (!isBlank(rel) && !isBlank(abs)) files.push_back({kind, nullptr, std::move(rel), std::move(abs)});
    }
  };
  addExtras("extraRoot", in.extraRootFiles);
  addExtras("extraPkg", in.extraPkgFiles);
  std::string icon = trim(in.config->Package.Icon);
  if (!icon.empty()) {
    files.push_back({"icon", nullptr, "icon", icon});
  } else {
    // This goes into the hash before the file count and the rows, because the caller writes those
    // after gatherFiles returns.
    h.raw("defaultIconSHA256").raw(in.defaultIconSHA256);
  }
  if (std::string license = trim(in.licensePath); !license.empty()) {
    files.push_back({"license", nullptr, "license", license});
  }
  if (in.localResourceOnly) {
    if (!in.localLauncher.empty()) files.push_back({"localLauncher", nullptr, "localLauncher", in.localLauncher});
    if (!in.localUpdater.empty()) files.push_back({"localUpdater", nullptr, "localUpdater", in.localUpdater});
  }
  // Sorted through an index, so the rows are never moved about.
  std::vector<uint32_t> order(files.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting makes the signature independent of the order in which the caller listed the files.
  util::parallelSort(order, [&](uint32_t a, uint32_t b) { return rowBefore(files[a], files[b], targetDir); });
  std::vector<SigFile> sorted;
  sorted.reserve(files.size());
  for (uint32_t i : order) sorted.push_back(std::move(files[i]));
  return sorted;
}

// The state of a file the build recorded and that is no link, from its
// record; any other is examined now.
Result<FileState> stateOf(const SigFile& file, const std::string& targetDir, const SourceIdentities* identities) {
  const FileIdentity* seen = nullptr;
  // Tried first because it needs only the folder and the name; the full path is built just when
  // this finds nothing.
  if (identities && file.ownAbs.empty()) seen = identities->findInTree(targetDir, file.rel());
  if (identities && !seen) seen = identities->find(file.abs(targetDir));
  if (!seen || !seen->linkTarget.empty()) return fileStateForSignature(file.abs(targetDir));
  FileState state;
  // The same mode conversion as in fileStateForSignature, so a row does not depend on whether its
  // mode came from the record or from disk.
  state.mode = modeWord(seen->mode);
  state.size = seen->size;
  state.modTimeNanos = seen->modTimeNanos;
  return state;
}

// A link enters the file rows with its text only, but the update package
// carries the bytes it leads to: their digest follows the rows, so a changed
// target never reuses old artifacts. A target that is no regular file adds
// an empty digest.
Error writeLinkTargets(SigHasher& h, const std::vector<SigFile>& files, const std::vector<Result<FileState>>& states,
                       const std::string& targetDir) {
  // The states must all be ok before this loop, which computePackCacheSignature ensures by
  // returning on the first failed one.
  for (size_t i = 0; i < files.size(); ++i) {
    if (states[i]->linkTarget.empty()) continue;
    const std::string abs = files[i].abs(targetDir);
    struct stat st {};
    // stat follows the link, so a dangling one fails the whole signature instead of passing with
    // an empty digest.
    if (::stat(abs.c_str(), &st) != 0) return pathError("stat", abs, errno);
    std::string digest;
    if (S_ISREG(st.st_mode)) {
      Result<std::string> content = digestFile(abs, Digest::Kind::SHA256);
      if (!content.ok()) return content.error();
      digest = hexEncode(*content);
    }
    h.raw("linkTargetSHA256").raw(files[i].kind).raw(files[i].rel()).raw(digest);
  }
  return Error();
}

}  // namespace

Result<FileState> fileStateForSignature(const std::string& p) {
  struct stat st {};
  // lstat describes a link itself: its mode word has the link bit and its size is the length of
  // its text, not that of the file behind it.
  if (::lstat(p.c_str(), &st) != 0) return pathError("lstat", p, errno);
  FileState state;
  state.mode = modeWord(st.st_mode);
  state.size = st.st_size;
  state.modTimeNanos = modTimeNanos(st);
  if (S_ISLNK(st.st_mode)) {
    Result<std::string> target = readLinkTarget(p);
    if (!target) return target.error();
    state.linkTarget = *target;
  }
  return state;
}

Result<std::string> computePackCacheSignature(const SignatureInputs& in) {
  // Checked first because writeSettings and the target lookup dereference the pointer.
  if (!in.config) return newError("builder config is nil");
  SigHasher h;
  writeSettings(h, in);
  const std::string targetDir = trim(in.config->Package.Target);
  std::vector<SigFile> files = gatherFiles(h, in, targetDir);
  h.raw("files").i64(static_cast<int64_t>(files.size()));
  // Examined on every core, hashed in order.
  std::vector<Result<FileState>> examined(files.size(), Result<FileState>(FileState{}));
  // Each call writes only the slot of its own index, so the threads need no lock, and a failure to
  // examine a file waits in its slot.
  if (Error err = util::forEachIndex(files.size(),
                                     [&](size_t i) { examined[i] = stateOf(files[i], targetDir, in.identities); })) {
    return err;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // Failures surface in row order, so the file error reported does not depend on which thread
    // finished first.
    if (!examined[i].ok()) return examined[i].error();
    const FileState& state = *examined[i];
    h.raw(files[i].kind).raw(files[i].rel());
    h.u32(state.mode).i64(state.size).i64(state.modTimeNanos).raw(state.linkTarget);
  }
  if (Error err = writeLinkTargets(h, files, examined, targetDir)) return err;
  return h.sumHex();
}

}  // namespace qh::packer
