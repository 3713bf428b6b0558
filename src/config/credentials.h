#pragma once
// The per-user credentials store: ~/.quillhaven-cli/.credentials.json holds
// the logged-in user's tokens and the anonymous publisher session. A copy in
// the working directory's .quillhaven-cli folder is read in its place, but
// Save always writes the home copy, atomically and readable by the owner only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace qh::config {

struct AnonymousSession {
  std::string Token;
  std::string PublisherID;
  std::string GuestUserID;
  std::optional<Time> ExpiresAt;
  bool PendingBind = false;
  std::vector<std::string> AppIDs;  // trimmed, no blanks, no repeats, first-seen order
};

struct Config {
  std::optional<std::string> AccessToken;
  std::optional<std::string> RefreshToken;
  std::optional<std::string> Username;
  std::optional<AnonymousSession> Anonymous;
  // The service API base of this run; never read from or written to the file.
  std::string APIBase;

  Error save() const;

  bool isLoggedIn() const;
  Error validate() const;
  Result<std::string> validateWithToken() const;
  void setToken(const std::string& access, const std::string& refresh);
  void clearToken();
  void setUsername(const std::string& name);

  bool hasAnonymousSession() const;
  std::string getAnonymousToken() const;
  void setAnonymousSession(std::string_view token, std::string_view publisherID, std::string_view guestUserID,
                           const Time& expiresAt);
  void updateAnonymousToken(std::string_view token, const Time& expiresAt);
  void setAnonymousPendingBind(bool pending);
  void clearAnonymousSession();

  std::vector<std::string> anonymousAppIDs() const;
  bool hasAnonymousAppID(std::string_view id) const;
  bool rememberAnonymousAppID(std::string_view id);
  bool forgetAnonymousAppID(std::string_view id);
  // Remember/Forget, then Save only when the list changed.
  Error trackAnonymousAppID(std::string_view id);
  Error untrackAnonymousAppID(std::string_view id);
};

// The empty record with APIBase set to the given API address.
Config newConfig(std::string_view apiBase);

// The working-directory copy when anything exists there, else the home copy.
Result<std::string> getConfigPath();

// The record from GetConfigPath; the empty record when there is no file or
// no home directory.
Result<Config> load(std::string_view apiBase);

// The file's bytes for a record: members in their fixed order, absent ones
// left out, two-space indentation, no final line break.
std::string encodeConfig(const Config& config);
// Reads the file's bytes; "null" is the empty record. Errors name the member
// or the line and column, never the text read.
Result<Config> decodeConfig(std::string_view text);

}  // namespace qh::config
