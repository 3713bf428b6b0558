#include "config/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/dirs.h"
#include "base/file_lock.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "base/trusted_folder.h"
#include "base/whole_file.h"
#include "config/errors.h"

namespace qh::config {

namespace {

constexpr const char* kConfigFolder = ".quillhaven-cli";
constexpr const char* kConfigFile = ".credentials.json";
constexpr const char* kLockFile = ".credentials.lock";
// Tokens and a few app ids fit in a few KiB.
constexpr int64_t kMaxCredentialsBytes = 1 << 20;

Result<std::string> homeDirectory() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return errorf("failed to get user home directory: %w", newError("$HOME is not defined"));
  return std::string(home);
}

// Whether the folder is the home folder's .quillhaven-cli (the tool run in
// the home folder itself, or through another path to it).
bool isHomeFolder(const struct stat& folder) {
  Result<std::string> home = homeDirectory();
  struct stat info {};
  if (!home.ok() || ::stat(path::join(*home, kConfigFolder).c_str(), &info) != 0) return false;
  return info.st_dev == folder.st_dev && info.st_ino == folder.st_ino;
}

// The working folder's copy: where it is, and open when only the running
// user can have written it.
struct WorkingCopy {
  std::string path;     // empty when there is none
  StateFile file;       // open when it may be read
  std::string refusal;  // else why it is passed over
};

Result<WorkingCopy> openWorkingCopy() {
  WorkingCopy copy;
  std::string cwd = workingDirectory();
  if (cwd.empty()) return copy;
  std::string folder = path::join(cwd, kConfigFolder);
  std::string file = path::join(folder, kConfigFile);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return copy;
  copy.path = file;
  if (::stat(folder.c_str(), &info) != 0)
    return errorf("failed to read config file: %w", pathError("stat", folder, errno));
  if (isHomeFolder(info)) return WorkingCopy{};
  // The folder and every link on the way to it, each judged on itself: a
  // link of another user's could lead to a folder of this user's holding
  // credentials that were never meant for this folder.
  copy.refusal = whyUntrusted(folder);
  if (!copy.refusal.empty()) return copy;
  // The file is checked as opened, so what is read is what was checked even
  // if the folder is swapped meanwhile.
  Result<StateFile> opened = openStateFile(file, O_RDONLY | O_NOCTTY);
  if (!opened.ok()) return errorf("failed to read config file: %w", opened.error());
  copy.refusal = whyOthersCanChange(opened->info, "the file", {.rootToo = false});
  if (copy.refusal.empty()) copy.file = std::move(opened.value());
  return copy;
}

// Why someone else could change the home folder's copy at file, or "": a
// home folder may be shared with others. Its folder is judged on itself;
// the file through the links on the way to it, as the one who keeps their
// credentials elsewhere made them.
std::string whyHomeFolderUntrusted(const std::string& file) { return whyUntrusted(path::dir(file)); }

// The home folder's file, when no one else could have written it.
Result<std::string> readHomeCredentials(const std::string& file) {
  Result<StateFile> opened = openStateFile(file, O_RDONLY | O_NOCTTY);
  if (!opened.ok()) return opened.error();
  std::string why = whyHomeFolderUntrusted(file);
  if (why.empty()) why = whyUntrusted(file);
  if (!why.empty()) return errorf("refusing %s: %s", file, why);
  return readStateFile(*opened, file, kMaxCredentialsBytes);
}

std::vector<std::string> normalizeAppIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const std::string& raw : ids) {
    std::string id = trim(raw);
    if (!id.empty() && seen.insert(id).second) result.push_back(std::move(id));
  }
  return result;
}

}  // namespace

std::string encodeConfig(const Config& config) { return json::encodeRecord(config, 2); }

Result<Config> decodeConfig(std::string_view text) {
  Config config;
  if (Error err = json::decodeRecord(text, config, "credentials", true)) return err;
  return config;
}

Config newConfig(std::string_view apiBase) {
  Config config;
  config.APIBase = apiBase;
  return config;
}

Result<std::string> getConfigPath() {
  if (Result<WorkingCopy> local = openWorkingCopy(); local.ok() && local->file.fd.valid()) return local->path;
  Result<std::string> home = homeDirectory();
  if (!home.ok()) return home.error();
  return path::join(*home, kConfigFolder, kConfigFile);
}

Result<Config> load(std::string_view apiBase, const CredentialsWarning& warn) {
  Result<WorkingCopy> local = openWorkingCopy();
  if (!local.ok()) return local.error();
  if (!local->refusal.empty() && warn) {
    warn(format("ignoring %s: %s; the credentials in your home folder are used instead", local->path, local->refusal));
  }
  Config empty = newConfig(apiBase);
  empty.Warn = warn;
  Result<std::string> bytes = std::string();
  if (local->file.fd.valid()) {
    bytes = readStateFile(local->file, local->path, kMaxCredentialsBytes);
  } else {
    Result<std::string> home = homeDirectory();
    if (!home.ok()) return empty;
    bytes = readHomeCredentials(path::join(*home, kConfigFolder, kConfigFile));
  }
  if (!bytes.ok()) {
    if (is(bytes.error(), ErrNotExist)) return empty;
    return errorf("failed to read config file: %w", bytes.error());
  }
  Result<Config> config = decodeConfig(*bytes);
  if (!config.ok()) return errorf("failed to parse config file: %w", config.error());
  if (config->Anonymous) config->Anonymous->AppIDs = normalizeAppIDs(config->Anonymous->AppIDs);
  config->APIBase = apiBase;
  if (local->file.fd.valid()) config->WorkingCopy = local->path;
  config->Warn = warn;
  return config;
}

namespace {

// The home copy's path, its folder made when missing and no one else's.
Result<std::string> writableHomeCredentials() {
  Result<std::string> home = homeDirectory();
  if (!home.ok()) return home.error();
  std::string folder = path::join(*home, kConfigFolder);
  // Only this user may list or replace what is in the folder it makes; a
  // folder that is already there keeps its mode.
  if (Error err = makeDirs(folder, 0700)) return errorf("failed to create config directory: %w", err);
  std::string homeFile = path::join(folder, kConfigFile);
  if (std::string why = whyHomeFolderUntrusted(homeFile); !why.empty()) {
    return errorf("failed to write config file: refusing %s: %s", homeFile, why);
  }
  return homeFile;
}

// Every write of the home copy, and every read that decides one, is made
// under this lock, so runs side by side never write over what another
// stored after they read it.
Result<FileLock> lockHomeCredentials(const std::string& homeFile) {
  Result<FileLock> lock = FileLock::acquire(path::join(path::dir(homeFile), kLockFile), LockWait::untilFree);
  if (!lock.ok()) return errorf("failed to lock config file: %w", lock.error());
  return lock;
}

Error writeHomeCredentials(const std::string& homeFile, const Config& config) {
  // A temporary file renamed into place: a crash never leaves a torn file,
  // and an older file with looser permission bits is replaced by a 0600 one.
  // A linked file is replaced at the link's target, keeping the link.
  std::string file = linkTarget(homeFile);
  // What a run killed while writing here left: a copy of the tokens.
  removeDeadTemporaries(path::dir(file));
  if (Error err = writeFileAtomic(file, encodeConfig(config), 0600)) {
    return errorf("failed to write config file: %w", err);
  }
  return Error();
}

// The home copy as stored now; the empty record when there is none.
Result<Config> readStoredCredentials(const std::string& homeFile) {
  Result<std::string> bytes = readHomeCredentials(homeFile);
  if (!bytes.ok()) {
    if (is(bytes.error(), ErrNotExist)) return Config();
    return errorf("failed to read config file: %w", bytes.error());
  }
  Result<Config> stored = decodeConfig(*bytes);
  if (!stored.ok()) return errorf("failed to parse config file: %w", stored.error());
  if (stored->Anonymous) stored->Anonymous->AppIDs = normalizeAppIDs(stored->Anonymous->AppIDs);
  return stored;
}

}  // namespace

Error Config::save() const {
  if (!WorkingCopy.empty()) {
    if (!toldRunOnly_ && Warn) {
      Warn(format("the credentials were read from %s, so changes to them are kept for this run only and not saved",
                  WorkingCopy));
    }
    toldRunOnly_ = true;
    return Error();
  }
  Result<std::string> homeFile = writableHomeCredentials();
  if (!homeFile.ok()) return homeFile.error();
  Result<FileLock> lock = lockHomeCredentials(*homeFile);
  if (!lock.ok()) return lock.error();
  return writeHomeCredentials(*homeFile, *this);
}

Result<bool> Config::updateStored(const std::function<bool(Config& stored)>& change) {
  if (!WorkingCopy.empty()) {
    if (!change(*this)) return false;
    if (Error err = save()) return err;
    return true;
  }
  Result<std::string> homeFile = writableHomeCredentials();
  if (!homeFile.ok()) return homeFile.error();
  Result<FileLock> lock = lockHomeCredentials(*homeFile);
  if (!lock.ok()) return lock.error();
  Result<Config> stored = readStoredCredentials(*homeFile);
  if (!stored.ok()) return stored.error();
  bool changed = change(*stored);
  AccessToken = std::move(stored->AccessToken);
  RefreshToken = std::move(stored->RefreshToken);
  Username = std::move(stored->Username);
  Anonymous = std::move(stored->Anonymous);
  if (!changed) return false;
  if (Error err = writeHomeCredentials(*homeFile, *this)) return err;
  return true;
}

bool AnonymousSession::isSameSessionAs(const AnonymousSession& other) const {
  // A rotation may fill in a publisher id that was blank.
  if (!isBlank(GuestUserID) && !isBlank(other.GuestUserID)) return trim(GuestUserID) == trim(other.GuestUserID);
  if (!isBlank(PublisherID) && !isBlank(other.PublisherID)) return trim(PublisherID) == trim(other.PublisherID);
  return trim(Token) == trim(other.Token);
}

bool Config::isLoggedIn() const { return AccessToken && !AccessToken->empty(); }

Error Config::validate() const { return isLoggedIn() ? Error() : ErrNotLoggedIn; }

Result<std::string> Config::validateWithToken() const {
  if (!isLoggedIn()) return ErrNotLoggedIn;
  return *AccessToken;
}

void Config::setToken(const std::string& access, const std::string& refresh) {
  AccessToken = access;
  RefreshToken = refresh;
}

void Config::clearToken() {
  AccessToken.reset();
  RefreshToken.reset();
  Username.reset();
}

void Config::setUsername(const std::string& name) { Username = name; }

bool Config::hasAnonymousSession() const { return Anonymous && !isBlank(Anonymous->Token); }

std::string Config::getAnonymousToken() const { return hasAnonymousSession() ? trim(Anonymous->Token) : ""; }

void Config::setAnonymousSession(std::string_view token, std::string_view publisherID, std::string_view guestUserID,
                                 const Time& expiresAt) {
  AnonymousSession session;
  session.Token = trim(token);
  session.PublisherID = trim(publisherID);
  session.GuestUserID = trim(guestUserID);
  session.ExpiresAt = expiresAt;
  Anonymous = std::move(session);
}

void Config::updateAnonymousToken(std::string_view token, const Time& expiresAt) {
  if (!Anonymous) Anonymous.emplace();
  Anonymous->Token = trim(token);
  Anonymous->ExpiresAt = expiresAt;
  Anonymous->PendingBind = false;
}

void Config::setAnonymousPendingBind(bool pending) {
  if (Anonymous) Anonymous->PendingBind = pending;
}

void Config::clearAnonymousSession() { Anonymous.reset(); }

std::vector<std::string> Config::anonymousAppIDs() const {
  return Anonymous ? Anonymous->AppIDs : std::vector<std::string>{};
}

bool Config::hasAnonymousAppID(std::string_view id) const {
  std::string wanted = trim(id);
  if (!Anonymous || wanted.empty()) return false;
  const auto& ids = Anonymous->AppIDs;
  return std::find(ids.begin(), ids.end(), wanted) != ids.end();
}

bool Config::rememberAnonymousAppID(std::string_view id) {
  std::string wanted = trim(id);
  if (!Anonymous || wanted.empty() || hasAnonymousAppID(wanted)) return false;
  Anonymous->AppIDs.push_back(wanted);
  Anonymous->AppIDs = normalizeAppIDs(Anonymous->AppIDs);
  return true;
}

bool Config::forgetAnonymousAppID(std::string_view id) {
  std::string wanted = trim(id);
  if (!Anonymous || wanted.empty() || Anonymous->AppIDs.empty()) return false;
  auto& ids = Anonymous->AppIDs;
  size_t before = ids.size();
  std::erase(ids, wanted);
  if (ids.size() == before) return false;
  ids = normalizeAppIDs(ids);
  return true;
}

std::function<bool(Config& stored)> Config::trackingAnonymousAppID(std::string_view id) const {
  if (!Anonymous) return [](Config&) { return false; };
  return [mine = *Anonymous, id = std::string(id)](Config& stored) {
    return stored.Anonymous && stored.Anonymous->isSameSessionAs(mine) && stored.rememberAnonymousAppID(id);
  };
}

std::function<bool(Config& stored)> Config::untrackingAnonymousAppID(std::string_view id) {
  return [id = std::string(id)](Config& stored) { return stored.forgetAnonymousAppID(id); };
}

Error Config::trackAnonymousAppID(std::string_view id) {
  if (!Anonymous) return Error();
  Result<bool> saved = updateStored(trackingAnonymousAppID(id));
  return saved.ok() ? Error() : saved.error();
}

Error Config::untrackAnonymousAppID(std::string_view id) {
  Result<bool> saved = updateStored(untrackingAnonymousAppID(id));
  return saved.ok() ? Error() : saved.error();
}

}  // namespace qh::config
