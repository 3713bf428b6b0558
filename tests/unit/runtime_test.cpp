// The shared command runtime: failure wording, app types, app-id
// resolution, client loading and app creation against the fake service.
#include "cmd/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cmd/app.h"
#include "cmd/pending_app.h"
#include "cmd/root.h"
#include "support/fake_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::cmd {
namespace {

using qh::testing::readFile;
using qh::testing::writeFile;
using ::testing::HasSubstr;

TEST(PendingApp, IsDroppedOnceTheProjectNamesAnotherAppButNotWhenTheRecordKeptNoProjectApp) {
  qh::testing::TempDir dir;
  const std::string p = dir.file("pending-app.json");
  // The project names "a0" in every case. A record that also holds "a0" shows no change since it
  // was written and is kept. One that holds an empty id shows that the project has gained an app
  // since, so it is dropped. A record without the field cannot settle the question and is kept.
  struct Case {
    const char* record;
    bool kept;
  } cases[] = {
      {R"({"name": "Demo", "identity": "user:ada", "known_app_ids": [], "project_app_id": "a0"})", true},
      {R"({"name": "Demo", "identity": "user:ada", "known_app_ids": [], "project_app_id": ""})", false},
      // An earlier release's record: whether its run wrote the project is unknown.
      {R"({"name": "Demo", "identity": "user:ada", "known_app_ids": []})", true},
  };
  for (const Case& c : cases) {
    writeFile(p, c.record);
    ::chmod(p.c_str(), 0600);
    dropPendingAppOnceWritten(p, "a0");
    EXPECT_EQ(::access(p.c_str(), F_OK) == 0, c.kept) << c.record;
  }
}

// An app is new when its id is in the current list but not in the recorded one: {"a1", "a2"}
// against {"a1"} leaves "a2". That counts only if name and identity both match the record. With
// two new ids nothing tells which one the killed run made, so the call fails instead of choosing.
TEST(PendingApp, OnlyTheOneNewAppOfTheSameNameAndIdentityIsTheKilledRunsApp) {
  PendingApp recorded{"Demo", "user:ada", {"a1"}, ""};
  struct Case {
    const char* name;
    std::optional<PendingApp> recorded;
    PendingApp now;
    // Empty both when nothing was left behind and when the call is refused; the refused flag tells
    // the two apart.
    std::optional<std::string> left;
    bool refused;
  } cases[] = {
      {"no record", std::nullopt, {"Demo", "user:ada", {"a1", "a2"}, ""}, std::nullopt, false},
      {"another name", recorded, {"Other", "user:ada", {"a1", "a2"}, ""}, std::nullopt, false},
      {"another identity", recorded, {"Demo", "anonymous:g1", {"a1", "a2"}, ""}, std::nullopt, false},
      {"nothing new", recorded, {"Demo", "user:ada", {"a1"}, ""}, std::nullopt, false},
      {"one new", recorded, {"Demo", "user:ada", {"a1", "a2"}, ""}, "a2", false},
      {"two new", recorded, {"Demo", "user:ada", {"a1", "a2", "a3"}, ""}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> left = appLeftByKilledRun(c.recorded, c.now);
    ASSERT_EQ(!left.ok(), c.refused) << c.name;
    if (left.ok()) {
      EXPECT_EQ(*left, c.left) << c.name;
    }
  }
}

// The message is trimmed first and wins if anything remains. A blank one gives way to the code,
// and a code of 0 leaves only the action. The returned error and the printed line differ just in
// the first letter.
TEST(ActionFailure, TrimmedMessageThenCodeThenBare) {
  struct Case {
    int64_t code;
    std::string message, error, printed;
  } cases[] = {
      {500, "  disk full  ", "failed to list apps: disk full", "Failed to list apps: disk full"},
      {403, "  ", "failed to list apps: code 403", "Failed to list apps: code 403"},
      {0, "", "failed to list apps", "Failed to list apps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apiActionError("list apps", c.code, c.message).message(), c.error);
    EXPECT_EQ(formatActionFailure("list apps", c.code, c.message), c.printed);
  }
}

TEST(RequireOK, JudgesTheEnvelopeAndPrintsTheFailure) {
  StringSink out, err;
  util::Output printer(out, err);
  service::GeneralResponse<std::string> refused;
  refused.Code = 500;
  refused.Msg = " busy ";
  auto failed = requireOK<std::string>(&printer, "delete app", refused);
  EXPECT_EQ(failed.error().message(), "failed to delete app: busy");
  EXPECT_EQ(err.text(), "Failed to delete app: busy\n");

  // Cleared between cases so that each comparison sees only the line printed by its own call.
  err.clear();
  Error transport = newError("connection refused");
  auto dropped = requireOK<std::string>(&printer, "delete app", transport);
  // The transport error is returned as it came, without the "failed to delete app" prefix; only
  // the printed line names the action.
  EXPECT_TRUE(dropped.error().sameAs(transport));
  EXPECT_EQ(err.text(), "Failed to delete app: connection refused\n");

  err.clear();
  service::GeneralResponse<std::string> none;
  // No code or message is set, so the wording must come from the Empty flag and not from a code of
  // 0.
  none.Empty = true;
  auto empty = requireOK<std::string>(&printer, "delete app", none);
  EXPECT_EQ(empty.error().message(), "failed to delete app: empty response");
  EXPECT_EQ(err.text(), "Failed to delete app: empty response\n");

  service::GeneralResponse<std::string> fine;
  fine.Code = 200;
  fine.Data = "ok";
  // Without a printer the call must still accept a good reply and pass its data through.
  auto accepted = requireOK<std::string>(nullptr, "delete app", fine);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->Data, "ok");
  // Covers the failures above as well: their lines went to err, and nothing reached out.
  EXPECT_EQ(out.text(), "");
}

// Words are matched without regard to case or outer blanks, and an empty word means private, 1.
// The error quotes the input untrimmed, so the user sees exactly what was given.
TEST(ParseApplicationType, WordsAndTheirNumbers) {
  EXPECT_EQ(*parseApplicationType("  PUBLIC "), 2);
  EXPECT_EQ(*parseApplicationType("Private"), 1);
  EXPECT_EQ(*parseApplicationType(""), 1);
  EXPECT_EQ(parseApplicationType(" Secret ").error().message(),
            "invalid app type \" Secret \" (supported: private/public)");
}

// One run of the command tree with a probe command whose body is the test.
class RuntimeTest : public ::testing::Test {
 protected:
  // HOME and the working directory both point into the temporary folder, so credentials and
  // quillhaven.yaml are looked up there and not in the real home or project of whoever runs the
  // tests.
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    home_.emplace("HOME", work_.file("home"));
    cwd_.emplace(work_.path());
  }

  // Builds a fresh App and command tree for each call, so state carries over between runs only
  // through the files in work_ and the fake service. The args go before the command name, which
  // makes them flags of the root command.
  Error run(std::vector<std::string> args, const std::function<Error(App&)>& body, const std::string& stdinText = "") {
    App app({service_.url(), "", "", ""});
    auto root = newRootCmd(app);
    auto probe = std::make_unique<cli::Command>("probe", "test probe");
    probe->run = [&](cli::Command&, const cli::Args&) { return body(app); };
    root->addCommand(std::move(probe));
    root->setOutput(&out_, &err_);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole text is written before anything reads the pipe, so it has to fit in the pipe's
    // buffer or the write would block. Closing the write end afterwards gives the reader an end of
    // input.
    EXPECT_EQ(::write(fds[1], stdinText.data(), stdinText.size()), static_cast<ssize_t>(stdinText.size()));
    ::close(fds[1]);
    root->setInputFd(fds[0]);
    args.push_back("probe");
    Error result = root->execute(args);
    ::close(fds[0]);
    return result;
  }

  // Members are destroyed in reverse order, so home_ and cwd_ go before the temporary folder they
  // point into. They are optional because they are only filled in SetUp.
  qh::testing::FakeService service_;
  qh::testing::TempDir work_;
  std::optional<qh::testing::ScopedEnv> home_;
  std::optional<qh::testing::ScopedCwd> cwd_;
  StringSink out_, err_;
};

TEST_F(RuntimeTest, AnExplicitAppIDNeverReadsTheProjectFile) {
  // The named project file does not exist. The first lookup succeeds all the same, with its blanks
  // trimmed, while the second, which has no id, falls back to the project and fails with an error
  // naming the file.
  Error err = run({"--config", "missing.yaml"}, [](App& app) -> Error {
    auto id = resolveApplicationID(app, "  app_1 ");
    EXPECT_EQ(*id, "app_1");
    auto fromProject = resolveApplicationID(app, "");
    EXPECT_THAT(fromProject.error().message(), HasSubstr("missing.yaml"));
    return Error();
  });
  EXPECT_FALSE(err) << err.message();
}

TEST_F(RuntimeTest, AppIDFromTheProjectOrHowToGiveOne) {
  Error err = run({}, [this](App& app) -> Error {
    // No project file exists yet, so the message has to name both ways of giving an id; the next
    // one, with a file present, only reports the missing key.
    EXPECT_EQ(resolveApplicationID(app, "").error().message(),
              "appid is required; pass one explicitly or set publish.cloud.appId in quillhaven.yaml");
    // The file changes twice within one run, and each lookup must reflect its present content
    // rather than the result of an earlier one.
    writeFile(work_.file("quillhaven.yaml"), "source:\n  executable: app.exe\n");
    EXPECT_EQ(resolveApplicationID(app, "").error().message(),
              "appid is required; current quillhaven.yaml does not have publish.cloud.appId yet");
    writeFile(work_.file("quillhaven.yaml"),
              "source:\n  executable: app.exe\npublish:\n  cloud:\n    appId: \" app_9 \"\n");
    EXPECT_EQ(*resolveApplicationID(app, ""), "app_9");
    return Error();
  });
  EXPECT_FALSE(err) << err.message();
}

TEST_F(RuntimeTest, OutsideAProjectTheClientIsUnscopedAndAnonymous) {
  Error err = run({}, [](App& app) -> Error {
    util::Output& out = app.output();
    LoadedAPIClient loaded = loadCommandAPIClientForCurrentProjectApp(app, &out, "");
    EXPECT_FALSE(loaded.error) << loaded.error.message();
    EXPECT_TRUE(loaded.client.has_value());
    EXPECT_EQ(loaded.identity, service::IdentityKind::Anonymous);
    return Error();
  });
  EXPECT_FALSE(err) << err.message();
  // With no project and no stored credentials, the client falls back to an anonymous session and
  // says so on the output it was given.
  EXPECT_EQ(out_.text(), "Using anonymous publisher session\n");
  // The session is also saved below HOME, which SetUp moved into work_.
  EXPECT_THAT(readFile(work_.file("home/.quillhaven-cli/.credentials.json")), HasSubstr("\"anonymous\""));
}

TEST_F(RuntimeTest, AnAppCreatedForAProjectReadFromStandardInput) {
  std::string project = "productName: Quill Demo\nsource:\n  executable: app.exe\n";
  // The "-" makes the command read its project from standard input, which leaves no file to write
  // the new app id back to.
  Error err = run(
      {"--config", "-"},
      [](App& app) -> Error {
        util::Output& out = app.output();
        // A null output keeps the session line out of this run's text.
        LoadedAPIClient loaded = loadCommandAPIClient(app, nullptr, "");
        if (loaded.error) return loaded.error;
        auto config = app.projectConfig().loadProjectConfigForCommand();
        if (!config.ok()) return config.error();
        auto id = ensureProjectRemoteApplication(app, app.context(), *loaded.client, loaded.identity, *config, &out);
        if (!id.ok()) return id.error();
        // The new id must be set in both places in memory, since later steps of the same run may
        // read either and the project source cannot be updated.
        EXPECT_EQ(config->AppID, *id);
        EXPECT_EQ(config->Publish.AppID, *id);
        // The new app is the anonymous publisher's at once; a user's is never.
        EXPECT_TRUE(loaded.credentials->hasAnonymousAppID(*id));
        // The same credentials are in use, but the User identity must keep this id out of the
        // anonymous list.
        rememberAnonymousAppID(app.apiClients(), service::IdentityKind::User, "app_other", &out);
        EXPECT_FALSE(loaded.credentials->hasAnonymousAppID("app_other"));
        return Error();
      },
      project);
  ASSERT_FALSE(err) << err.message();
  EXPECT_THAT(out_.text(), HasSubstr("Created anonymous app Quill Demo\nApp ID: "));
  // Failing to save the id is only a warning: the app already exists on the service, and the run
  // still returns success.
  EXPECT_THAT(err_.text(), HasSubstr("Warning: Could not persist publish.cloud.appId to stdin (--config -): "));
  auto creates = service_.requests("POST", "/api/applications");
  // Exactly one create request, with nothing but the name and type 2, the number
  // parseApplicationType gives for public.
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0]["json"], nlohmann::json({{"name", "Quill Demo"}, {"type", 2}}));
}

TEST_F(RuntimeTest, AppCreationRefusesRepliesWithoutAnApp) {
  // A blank id is trimmed and treated like a missing one, and null data ends in the same error. A
  // body that is null as a whole has no envelope to judge, so it is reported as an empty response.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"code":200,"msg":"","data":{"appid":"  ","name":"Quill Demo"}})",
       "failed to create application: server returned empty app id"},
      {R"({"code":200,"msg":"","data":null})", "failed to create application: server returned empty app id"},
      {"null", "failed to create application: empty response"},
  };
  for (const Case& c : cases) {
    // The fault replaces only the reply to the create request, so loading the client still works
    // and the error under test comes from createRemoteApplication.
    service_.addFault({{"method", "POST"}, {"path", "/api/applications"}, {"body", c.body}});
    Error err = run({}, [](App& app) -> Error {
      LoadedAPIClient loaded = loadCommandAPIClient(app, nullptr, "");
      if (loaded.error) return loaded.error;
      return createRemoteApplication(app.context(), *loaded.client, "Quill Demo", "", "", 2).error();
    });
    EXPECT_EQ(err.message(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace qh::cmd
