#pragma once
// The per-user credentials store: ~/.quillhaven-cli/.credentials.json holds
// the logged-in user's tokens and the anonymous publisher session. A copy in
// the working directory's .quillhaven-cli folder is read in its place when
// only the running user can have written it; a record read from there is
// never saved, so such a folder cannot replace the user's own login. Save
// writes the home copy, atomically and readable by the owner only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_record.h"
#include "base/time.h"

namespace qh::config {

// Receives the store's warnings.
using CredentialsWarning = std::function<void(const std::string&)>;

struct AnonymousSession {
  std::string Token;
  std::string PublisherID;
  std::string GuestUserID;
  std::optional<Time> ExpiresAt;
  bool PendingBind = false;
  std::vector<std::string> AppIDs;  // trimmed, no blanks, no repeats, first-seen order

  template <class V>
  void fields(V& v) {
    v("token", Token, json::Member::omitEmpty);
    v("publisher_id", PublisherID, json::Member::omitEmpty);
    v("guest_user_id", GuestUserID, json::Member::omitEmpty);
    // The file holds tokens: what cannot be read is never shown.
    v("expires_at", ExpiresAt, json::Member::secret);
    v("pending_bind", PendingBind, json::Member::omitEmpty);
    v("app_ids", AppIDs, json::Member::omitEmpty);
  }

  // Whether other is this session, its token perhaps rotated since: the
  // same guest user, else the same publisher, else the same token.
  bool isSameSessionAs(const AnonymousSession& other) const;
};

struct Config {
  std::optional<std::string> AccessToken;
  std::optional<std::string> RefreshToken;
  std::optional<std::string> Username;
  std::optional<AnonymousSession> Anonymous;
  // The service API base of this run; never read from or written to the file.
  std::string APIBase;
  // The working-folder copy the record was read from, empty for the home
  // copy. Save writes nothing for such a record: its changes last for this
  // run only, which the first save tells through Warn. Never stored.
  std::string WorkingCopy;
  CredentialsWarning Warn;

  // The members of the file, in their order; absent ones are left out.
  template <class V>
  void fields(V& v) {
    v("access_token", AccessToken);
    v("refresh_token", RefreshToken);
    v("username", Username);
    v("anonymous", Anonymous);
  }

  // Writes this whole record over the stored one.
  Error save() const;
  // Changes the stored record as it is now, under the lock that every save
  // takes: change gets the stored record and says whether to write it back,
  // and this record then becomes what is stored. Every change the tool makes
  // is written this way, as another run may have logged in or out, or made,
  // rotated or cleared the session since this record was read, and what it
  // stored is kept. A record of a working-folder copy is changed in place,
  // for the run. False when change wrote nothing.
  Result<bool> updateStored(const std::function<bool(Config& stored)>& change);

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
  // Remember/Forget in the stored record, written only when its list
  // changed; an id is remembered only in this record's own session.
  Error trackAnonymousAppID(std::string_view id);
  Error untrackAnonymousAppID(std::string_view id);
  // The changes of the stored record these two make, for an owner of the
  // record that writes it under a lock of its own.
  std::function<bool(Config& stored)> trackingAnonymousAppID(std::string_view id) const;
  static std::function<bool(Config& stored)> untrackingAnonymousAppID(std::string_view id);

 private:
  mutable bool toldRunOnly_ = false;
};

// The empty record with APIBase set to the given API address.
Config newConfig(std::string_view apiBase);

// The working-directory copy when one is there that only the running user
// can have written (file and folder owned by that user, neither writable by
// group or others), else the home copy.
Result<std::string> getConfigPath();

// The record from getConfigPath; the empty record when there is no file or
// no home directory. A working-directory copy passed over is named in one
// warning.
Result<Config> load(std::string_view apiBase, const CredentialsWarning& warn = {});

// The file's bytes for a record: members in their fixed order, absent ones
// left out, two-space indentation, no final line break.
std::string encodeConfig(const Config& config);
// Reads the file's bytes; "null" is the empty record. Errors name the member
// or the line and column, never the text read.
Result<Config> decodeConfig(std::string_view text);

}  // namespace qh::config
