// The credentials store: file bytes, permissions, where it is read and
// written, and the record's token, session and app-list operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "config/credentials.h"
#include "config/errors.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::config {
namespace {

using testing::readFile;
using testing::writeFile;

// Given to load and newConfig by the caller. It is not part of the stored record: a config with
// this base still encodes to "{}".
constexpr const char* kAPIBase = "https://api.test.example";

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time.
Time timeOf(const char* text) { return *Time::parseRFC3339(text); }

// Gives each test an empty home and an empty working folder. Members are built in the order
// declared and destroyed in reverse, so the folders must stay above the two guards that take their
// paths.
class CredentialsTest : public ::testing::Test {
 protected:
  testing::TempDir home, work;
  testing::ScopedEnv homeEnv{"HOME", home.path()};
  testing::ScopedCwd cwd{work.path()};

  std::string homeFile() const { return home.file(".quillhaven-cli/.credentials.json"); }
  std::string workFile() const { return work.file(".quillhaven-cli/.credentials.json"); }
  // Masks off the file type and keeps the permission bits. stat follows links, so for a link this
  // is the mode of its target.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Lets a test see whether a save took place: a save puts a new file in place of the old one,
  // which changes the inode number even when the content is equal.
  static ino_t inodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  }
};

// Each wanted text is checked both ways: the record encodes to it, and decoding then encoding it
// again gives the same bytes.
TEST_F(CredentialsTest, WritesMembersInOrderAndLeavesOutAbsentOnes) {
  struct Case {
    std::string name;
    Config config;
    std::string want;
  } cases[] = {
      {"empty record", Config{}, "{}"},
      {"present empty texts and a trimmed fraction",
       [] {
         // RefreshToken is set to empty text and so is written, while the session's empty
         // publisher id is left out. The fraction .120 loses its last zero and becomes .12, and
         // the +02:00 offset is kept.
         Config c;
         c.Username = "<dev & co>";
         c.RefreshToken = "";
         c.AccessToken = "access";
         c.Anonymous =
             AnonymousSession{"tok", "", "guest", timeOf("2025-03-01T14:05:09.120+02:00"), true, {"app-1", "app-2"}};
         return c;
       }(),
       "{\n"
       "  \"access_token\": \"access\",\n"
       "  \"refresh_token\": \"\",\n"
       "  \"username\": \"\\u003cdev \\u0026 co\\u003e\",\n"
       "  \"anonymous\": {\n"
       "    \"token\": \"tok\",\n"
       "    \"guest_user_id\": \"guest\",\n"
       "    \"expires_at\": \"2025-03-01T14:05:09.12+02:00\",\n"
       "    \"pending_bind\": true,\n"
       "    \"app_ids\": [\n"
       "      \"app-1\",\n"
       "      \"app-2\"\n"
       "    ]\n"
       "  }\n"
       "}"},
      {"session set with the zero time",
       [] {
         // The setter trims the blanks around the token and publisher id. The empty guest id is
         // left out, but the zero time is written out as year 1.
         Config c;
         c.setAnonymousSession(" tok ", " pub ", "", Time());
         return c;
       }(),
       "{\n"
       "  \"anonymous\": {\n"
       "    \"token\": \"tok\",\n"
       "    \"publisher_id\": \"pub\",\n"
       "    \"expires_at\": \"0001-01-01T00:00:00Z\"\n"
       "  }\n"
       "}"},
      {"whole seconds in UTC and an empty session",
       [] {
         // A session that exists is written even without a token. One nanosecond needs all nine
         // digits of the fraction, so none may be cut.
         Config c;
         c.Anonymous = AnonymousSession{};
         c.Anonymous->ExpiresAt = timeOf("2025-03-01T14:05:09.000000001Z");
         return c;
       }(),
       "{\n"
       "  \"anonymous\": {\n"
       "    \"expires_at\": \"2025-03-01T14:05:09.000000001Z\"\n"
       "  }\n"
       "}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeConfig(c.config), c.want) << c.name;
    Result<Config> back = decodeConfig(c.want);
    ASSERT_TRUE(back.ok()) << c.name;
    EXPECT_EQ(encodeConfig(*back), c.want) << c.name << " (read back)";
  }

  // The saved file holds exactly the encoded text, with no line break added at the end.
  ASSERT_FALSE(cases[1].config.save());
  EXPECT_EQ(readFile(homeFile()), cases[1].want);
}

TEST_F(CredentialsTest, SavedFileIsOwnerOnlyAlsoWhenItWasLooser) {
  ::umask(022);
  Config config = newConfig(kAPIBase);
  config.setToken("first", "r");
  ASSERT_FALSE(config.save());
  // Under the umask of 022 an ordinary new file would be 0644 and a folder 0755, so the tighter
  // modes have to come from save itself.
  EXPECT_EQ(modeOf(homeFile()), 0600u);
  EXPECT_EQ(modeOf(home.file(".quillhaven-cli")), 0700u) << "the folder it makes is this user's alone";

  ::chmod(homeFile().c_str(), 0644);
  config.setToken("second", "r");
  // The file was loosened to 0644 just before. This save has to bring it back to 0600 rather than
  // carry over the mode it finds.
  ASSERT_FALSE(config.save());
  EXPECT_EQ(modeOf(homeFile()), 0600u);
  EXPECT_EQ(load(kAPIBase)->AccessToken, "second");
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  // The iterator lists hidden names too and leaves out "." and "..", so a leftover working file
  // would raise the count above 1.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.file(".quillhaven-cli"))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  ::chmod(home.file(".quillhaven-cli").c_str(), 0755);
  ASSERT_FALSE(config.save());
  EXPECT_EQ(modeOf(home.file(".quillhaven-cli")), 0755u) << "a folder already there keeps its mode";
}

// Someone may keep the credentials elsewhere and link to them. Saving must write to the place the
// link points to and leave the link standing, also when nothing exists there yet.
TEST_F(CredentialsTest, SaveThroughALinkReplacesItsTarget) {
  namespace fs = std::filesystem;
  fs::create_directories(home.file(".quillhaven-cli"));
  fs::create_directories(home.file("dotfiles"));
  struct Case {
    std::string name;
    std::string existing;  // the target's content before, "" for a dangling link
  } cases[] = {{"link to a file", R"({"access_token": "old"})"}, {"dangling link", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = home.file("dotfiles/credentials.json");
    // Clears what the row before left, which is what makes the second link dangle. Removing a name
    // that does not exist is no error, and removing the link does not touch its target.
    fs::remove(target);
    fs::remove(homeFile());
    if (!c.existing.empty()) writeFile(target, c.existing);
    // A relative link is resolved from the folder that holds it, so this leads to dotfiles under
    // home whatever the working folder is.
    fs::create_symlink("../dotfiles/credentials.json", homeFile());

    Config config = newConfig(kAPIBase);
    config.setToken("new", "r");
    ASSERT_FALSE(config.save());
    // A save that renamed a new file over the link would turn it into a plain file and leave the
    // copy in dotfiles stale.
    EXPECT_TRUE(fs::is_symlink(homeFile()));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(load(kAPIBase)->AccessToken, "new");
    // The target is the one entry in its folder, so the save left nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.file("dotfiles")), fs::directory_iterator()), 1);
  }
}

// A record read from the working folder must not replace the user's own
// login: every save keeps the change for this run only, told once.
TEST_F(CredentialsTest, WorkingDirectoryCopyIsReadButNeverSaved) {
  // Both copies exist, and the one in the working folder wins for the path and for the content.
  // Its "USERNAME" member is read in spite of the letter case.
  writeFile(homeFile(), R"({"access_token": "home"})");
  writeFile(workFile(), R"({"access_token": "local", "USERNAME": "dev", "anonymous": {"token": "t"}})");
  EXPECT_EQ(*getConfigPath(), workFile());
  std::vector<std::string> warnings;
  // The warning arrives at a later save, so the record goes on using this callback after load
  // returns. The list it writes to is declared first and so outlives the record.
  Result<Config> loaded = load(kAPIBase, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->AccessToken, "local");
  EXPECT_EQ(loaded->Username, "dev");
  EXPECT_TRUE(warnings.empty());

  loaded->setToken("refreshed", "refresh");
  // Both calls report success although neither file changes; the new token lives in this record
  // alone. A second load therefore still gives "local".
  ASSERT_FALSE(loaded->save());
  ASSERT_FALSE(loaded->trackAnonymousAppID("app-1"));
  EXPECT_EQ(readFile(homeFile()), R"({"access_token": "home"})");
  EXPECT_EQ(load(kAPIBase)->AccessToken, "local");
  // Two changes were kept back, by save and by trackAnonymousAppID, yet the user is told once.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "the credentials were read from " + workFile() +
                             ", so changes to them are kept for this run only and not saved");
}

// Run in the home folder, the working-folder copy is the home copy itself.
TEST_F(CredentialsTest, TheHomeFolderAsWorkingDirectoryIsTheHomeCopy) {
  // Replaces the fixture's working folder for this test. Both lookup places now name one file, so
  // the rule against saving a working-folder copy must not apply.
  testing::ScopedCwd inHome{home.path()};
  writeFile(homeFile(), R"({"access_token": "home"})");
  Result<Config> loaded = load(kAPIBase);
  ASSERT_TRUE(loaded.ok());
  loaded->setToken("renewed", "r");
  ASSERT_FALSE(loaded->save());
  EXPECT_EQ(load(kAPIBase)->AccessToken, "renewed");
}

// A copy that someone else could have written is passed over for the home
// copy, with one warning that names it; saving then writes the home copy.
TEST_F(CredentialsTest, WorkingDirectoryCopyOthersCanWriteIsIgnored) {
  // Used in the group rows, so that the group write bit lets in people outside the running user's
  // own group.
  constexpr gid_t kUnknownGroup = 4242;
  const std::string folder = work.file(".quillhaven-cli");
  struct Case {
    std::string name;
    mode_t fileMode, folderMode;
    uid_t fileOwner, folderOwner;  // -1: the running user
    std::string reason;
    gid_t fileGroup = gid_t(-1), folderGroup = gid_t(-1);  // -1: the running user's
  } cases[] = {
      {"file writable by others", 0646, 0755, uid_t(-1), uid_t(-1), "group or others can write the file"},
      {"file writable by a group not the user's", 0660, 0755, uid_t(-1), uid_t(-1),
       "group or others can write the file", kUnknownGroup},
      {"folder writable by others", 0600, 0757, uid_t(-1), uid_t(-1), "group or others can write " + folder},
      {"folder writable by a group not the user's", 0600, 0770, uid_t(-1), uid_t(-1),
       "group or others can write " + folder, gid_t(-1), kUnknownGroup},
      {"file of another user", 0600, 0755, 65534, uid_t(-1), "the file is owned by another user"},
      {"folder of another user", 0600, 0755, uid_t(-1), 65534, folder + " is owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that change modes alone run as any user; those that name another owner or group are
    // skipped without root. The first row has -1 in all four places, so it runs everywhere.
    bool chowns = c.fileOwner != uid_t(-1) || c.folderOwner != uid_t(-1) || c.fileGroup != gid_t(-1) ||
                  c.folderGroup != gid_t(-1);
    if (chowns && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.name << "\": giving a file to another user needs root\n";
      continue;
    }
    // Starts each row with a new folder, so the owner and mode set by the row before do not carry
    // over.
    std::filesystem::remove_all(work.file(".quillhaven-cli"));
    writeFile(homeFile(), R"({"access_token": "home"})");
    writeFile(workFile(), R"({"access_token": "planted"})");
    // The mode is set with chmod because a mode given at creation is cut down by the umask, which
    // would lose the write bits under test.
    ASSERT_EQ(::chmod(workFile().c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(work.file(".quillhaven-cli").c_str(), c.folderMode), 0);
    // chown takes -1 as "leave this as it is", so the table's values can be passed straight
    // through.
    ASSERT_EQ(::chown(workFile().c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chown(work.file(".quillhaven-cli").c_str(), c.folderOwner, c.folderGroup), 0);

    // getConfigPath has to make the same choice as load, or the path shown would not be the file
    // in use.
    EXPECT_EQ(*getConfigPath(), homeFile());
    std::vector<std::string> warnings;
    Result<Config> loaded = load(kAPIBase, [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded->AccessToken, "home");
    // Comparing the whole list checks the count along with the text: one warning, with the reason
    // for this row.
    EXPECT_EQ(warnings, std::vector<std::string>{"ignoring " + workFile() + ": " + c.reason +
                                                 "; the credentials in your home folder are used instead"});
    loaded->setToken("renewed", "r");
    ASSERT_FALSE(loaded->save());
    // Unlike a record read from the working folder, this one came from home, so its changes are
    // saved there. The copy that was passed over stays as it was.
    EXPECT_EQ(decodeConfig(readFile(homeFile()))->AccessToken, "renewed");
    EXPECT_EQ(readFile(workFile()), R"({"access_token": "planted"})");
  }
}

// A home folder shared with others (HOME on a shared disk): what someone
// else could have written is no login of this user's, and this user's
// tokens are not written where someone else could replace them.
TEST_F(CredentialsTest, HomeCopySomeoneElseCouldHaveWrittenIsRefused) {
  const std::string folder = home.file(".quillhaven-cli");
  struct Case {
    std::string name;
    mode_t fileMode, folderMode;
    uid_t folderOwner;  // -1: the running user
    std::string reason;
    bool saveRefused;  // only the folder decides who could replace a saved file
  } cases[] = {
      {"file writable by others", 0646, 0700, uid_t(-1), "group or others can write " + homeFile(), false},
      {"folder writable by others", 0600, 0777, uid_t(-1), "group or others can write " + folder, true},
      {"folder of another user", 0600, 0755, 65534, folder + " is owned by another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving the folder away needs root, so that row is skipped for other users. The two rows that
    // change modes still run.
    if (c.folderOwner != uid_t(-1) && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.name << "\": giving a folder to another user needs root\n";
      continue;
    }
    std::filesystem::remove_all(folder);
    writeFile(homeFile(), R"({"access_token": "planted"})");
    ASSERT_EQ(::chmod(homeFile().c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, uid_t(-1)), 0);

    Result<Config> loaded = load(kAPIBase);
    // There is no further copy to fall back on, so load reports an error instead of returning an
    // empty record that would look like a logged-out user.
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "failed to read config file: refusing " + homeFile() + ": " + c.reason);
    // Made afresh, since load gave no record. That shows save checks the folder itself and does
    // not rely on an earlier load.
    Config config = newConfig(kAPIBase);
    config.setToken("mine", "r");
    Error saved = config.save();
    if (c.saveRefused) {
      EXPECT_EQ(saved.message(), "failed to write config file: refusing " + homeFile() + ": " + c.reason);
      // A refused save must leave the old file untouched.
      EXPECT_EQ(readFile(homeFile()), R"({"access_token": "planted"})");
    } else {
      // The file is 0646 but its folder is 0700, so nobody else can swap what is saved there. Load
      // refuses the old content, while save may replace it.
      EXPECT_FALSE(saved) << saved.message();
    }
  }
}

// A missing file and a file holding null both mean an empty record. A file of zero bytes is not
// JSON and counts as a parse error.
TEST_F(CredentialsTest, MissingNullAndEmptyFiles) {
  Result<Config> none = load(kAPIBase);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(encodeConfig(*none), "{}");
  // The base comes from the argument even when there is no file to read, and likewise for null
  // below.
  EXPECT_EQ(none->APIBase, kAPIBase);
  EXPECT_FALSE(none->isLoggedIn());
  EXPECT_FALSE(none->hasAnonymousSession());
  // With no copy in either place, the path is the one in the home folder.
  EXPECT_EQ(*getConfigPath(), homeFile());

  writeFile(homeFile(), "null");
  Result<Config> fromNull = load(kAPIBase);
  ASSERT_TRUE(fromNull.ok());
  EXPECT_EQ(encodeConfig(*fromNull), "{}");
  EXPECT_EQ(fromNull->APIBase, kAPIBase);

  writeFile(homeFile(), "");
  Result<Config> fromEmpty = load(kAPIBase);
  ASSERT_FALSE(fromEmpty.ok());
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(fromEmpty.error().message().rfind("failed to parse config file: ", 0), 0u);
}

TEST_F(CredentialsTest, ReadErrorsNeverShowTheFileText) {
  // Each text fails in a different way: a trailing comma, a stray character, a list where text
  // belongs, a bad time, a number among the ids, and a list for the whole record. Error messages
  // can end up in logs, so none may quote the token.
  for (const char* text :
       {R"({"access_token": "secret-token-1",})", R"({"access_token": "secret-token-1" x})",
        R"({"refresh_token": ["secret-token-1"]})", R"({"anonymous": {"expires_at": "secret-token-1"}})",
        R"({"anonymous": {"app_ids": [1, "secret-token-1"]}})", R"(["secret-token-1"])"}) {
    writeFile(homeFile(), text);
    Result<Config> loaded = load(kAPIBase);
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_EQ(loaded.error().message().find("secret"), std::string::npos) << loaded.error().message();
  }
  // A folder where the file should be is a read failure, not "no file".
  std::filesystem::remove(homeFile());
  // The loop left a plain file under this name, so it has to be removed before a folder can take
  // its place.
  std::filesystem::create_directories(homeFile());
  EXPECT_EQ(load(kAPIBase).error().message(),
            "failed to read config file: " + homeFile() + " is a directory, not a regular file");
}

TEST_F(CredentialsTest, WithoutHomeLoadIsEmptyAndSaveFails) {
  // Unsets HOME for this test, over the value from the fixture. Load treats that like a missing
  // file, but save has nowhere to write and must say so.
  testing::ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_TRUE(load(kAPIBase).ok());
  EXPECT_EQ(newConfig(kAPIBase).save().message(), "failed to get user home directory: $HOME is not defined");
}

TEST_F(CredentialsTest, AppIDsAreNormalisedOnLoad) {
  writeFile(homeFile(), R"({"anonymous": {"token": " t ", "app_ids": [" a ", "", "b", "a", "  ", "B", "b "]}})");
  Result<Config> loaded = load(kAPIBase);
  ASSERT_TRUE(loaded.ok());
  // Ids are trimmed first, then blanks and repeats are dropped, keeping the first of each in
  // order. " a " gives "a", so the later "a" goes, and "b " repeats "b". "B" stays, as letter case
  // counts.
  EXPECT_EQ(loaded->anonymousAppIDs(), (std::vector<std::string>{"a", "b", "B"}));
  EXPECT_EQ(loaded->getAnonymousToken(), "t");
  // The question is trimmed like the stored ids, and a blank id matches nothing.
  EXPECT_TRUE(loaded->hasAnonymousAppID(" b "));
  EXPECT_FALSE(loaded->hasAnonymousAppID(" "));
}

TEST_F(CredentialsTest, TrackAndUntrackWriteOnlyOnChange) {
  Config config = newConfig(kAPIBase);
  EXPECT_FALSE(config.trackAnonymousAppID("a"));  // no session: nothing to do, nothing written
  EXPECT_FALSE(std::filesystem::exists(homeFile()));

  config.setAnonymousSession("tok", "pub", "guest", Time());
  ASSERT_FALSE(config.save());
  ASSERT_FALSE(config.trackAnonymousAppID(" app-1 "));
  // From here the inode number tells whether a write happened: it must hold still for an id
  // already tracked, a blank one, or the removal of an unknown one.
  ino_t written = inodeOf(homeFile());
  for (const char* unchanged : {"app-1", " ", ""}) {
    ASSERT_FALSE(config.trackAnonymousAppID(unchanged));
    EXPECT_EQ(inodeOf(homeFile()), written) << unchanged;
  }
  ASSERT_FALSE(config.untrackAnonymousAppID("app-2"));
  EXPECT_EQ(inodeOf(homeFile()), written);

  ASSERT_FALSE(config.untrackAnonymousAppID("app-1"));
  // A real removal is written at once, without a separate call to save.
  EXPECT_NE(inodeOf(homeFile()), written);
  EXPECT_TRUE(load(kAPIBase)->anonymousAppIDs().empty());
}

TEST_F(CredentialsTest, TokenAndSessionOperations) {
  Config config = newConfig(kAPIBase);
  EXPECT_TRUE(is(config.validate(), ErrNotLoggedIn));
  EXPECT_TRUE(is(config.validateWithToken().error(), ErrNotLoggedIn));
  // The account token is kept as given, blanks included, and counts as a login. The anonymous
  // token below is trimmed instead.
  config.setToken("  ", "");
  EXPECT_TRUE(config.isLoggedIn());
  EXPECT_EQ(*config.validateWithToken(), "  ");
  EXPECT_EQ(config.RefreshToken, "");

  // There is no session yet, so updating the token creates one.
  config.updateAnonymousToken(" fresh ", timeOf("2030-01-01T00:00:00Z"));
  EXPECT_EQ(config.getAnonymousToken(), "fresh");
  config.setAnonymousPendingBind(true);
  ASSERT_TRUE(config.rememberAnonymousAppID("a"));
  // Renewing the token drops the pending bind but keeps the app ids, since the session goes on.
  config.updateAnonymousToken("renewed", Time());
  EXPECT_FALSE(config.Anonymous->PendingBind);
  EXPECT_EQ(config.anonymousAppIDs(), std::vector<std::string>{"a"});

  config.setAnonymousPendingBind(true);
  // Setting a session replaces the whole of it, so the ids tracked under the previous one go as
  // well.
  config.setAnonymousSession("other", "p", "g", Time());
  EXPECT_FALSE(config.Anonymous->PendingBind);
  EXPECT_TRUE(config.anonymousAppIDs().empty());

  // Written to the field directly, past the setter that trims. The queries must still treat a
  // blank token as no session.
  config.Anonymous->Token = "   ";
  EXPECT_FALSE(config.hasAnonymousSession());
  EXPECT_EQ(config.getAnonymousToken(), "");

  config.setUsername("dev");
  // Clears the username along with both tokens: the saved text has none of the three. The blank
  // session token is written as it stands, because encoding does not trim.
  config.clearToken();
  ASSERT_FALSE(config.save());
  EXPECT_EQ(
      readFile(homeFile()),
      "{\n  \"anonymous\": {\n    \"token\": \"   \",\n    \"publisher_id\": \"p\",\n    \"guest_user_id\": \"g\",\n"
      "    \"expires_at\": \"0001-01-01T00:00:00Z\"\n  }\n}");

  config.clearAnonymousSession();
  // Without a session this must not create one, and remembering or forgetting an id returns false
  // to say that nothing changed.
  config.setAnonymousPendingBind(true);
  EXPECT_FALSE(config.Anonymous.has_value());
  EXPECT_FALSE(config.rememberAnonymousAppID("a"));
  EXPECT_FALSE(config.forgetAnonymousAppID("a"));
}

}  // namespace
}  // namespace qh::config
