// The PATH lookup of programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/lookpath.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;

TEST(LookPathTest, SkipsEmptyAndRelativeEntriesAndNeedsTheExecuteBit) {
  TempDir dir;
  auto makeTool = [&](const std::string& folder, fs::perms perms) {
    fs::create_directories(dir.path() + "/" + folder);
    std::string file = dir.path() + "/" + folder + "/tool";
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, perms);
    return file;
  };
  makeTool("rel", fs::perms::owner_all);
  makeTool("plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir.path() + "/folder/tool");
  std::string wanted = makeTool("bin", fs::perms::owner_all);
  qh::testing::ScopedCwd cwd(dir.path());
  // "rel" and the empty entry would find ./rel/tool and ./tool relative to
  // the working directory; both must be passed over.
  std::string pathList = "::rel:" + dir.path() + "/plain:" + dir.path() + "/folder:" + dir.path() + "/bin";
  std::ofstream("tool") << "#!/bin/sh\n";
  fs::permissions("tool", fs::perms::owner_all);

  Result<std::string> found = lookPathIn("tool", pathList);
  Result<std::string> none = lookPathIn("tool", "::rel:" + dir.path() + "/plain");
  Result<std::string> explicitPath = lookPathIn("./tool", "");
  Result<std::string> notExecutable = lookPathIn(dir.path() + "/plain/tool", "");

  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, wanted);
  EXPECT_EQ(none.error().message(), "executable \"tool\" not found in PATH");
  ASSERT_TRUE(explicitPath.ok());
  EXPECT_EQ(*explicitPath, "./tool");
  EXPECT_EQ(notExecutable.error().message(), "exec: \"" + dir.path() + "/plain/tool\": permission denied");
}

}  // namespace
}  // namespace qh
