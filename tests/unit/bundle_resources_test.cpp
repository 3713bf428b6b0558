// The launcher and updater a build copies from the cache: the copy is of
// the file that was checked, through its checked folder, not of whatever
// stands at its path by the time of the copy.
#include "cmd/bundle_resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "packer/launcher/build_resources.h"
#include "resource/cache_dirs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::cmd {
namespace {

namespace fs = std::filesystem;
using qh::testing::readFile;
using qh::testing::writeFile;

resource::Manager& noManager() {
  ADD_FAILURE() << "the local launcher needs no manager";
  std::abort();
}

// The dev bundle's launcher, found and checked, is swapped before the copy
// for one in a folder anyone can write, or for a named pipe.
TEST(BundleResourcesTest, TheCopyIsOfTheCheckedLauncherOrNone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dev)> swap;
    std::string error;  // "%s" the dev folder; "" copied
  } cases[] = {
      {"left as it was", [](auto&) {}, ""},
      {"its folder swapped for one anyone can write",
       [](auto& dev) {
         fs::rename(dev, dev + "-checked");
         writeFile(dev + "/Launcher.exe", "planted");
         fs::permissions(dev, fs::perms(0777));
       },
       "failed to copy launcher file: failed to open source file: refusing %s: group or others can write %s"},
      {"the file swapped for a named pipe",
       [](auto& dev) {
         fs::remove(dev + "/Launcher.exe");
         ASSERT_EQ(::mkfifo((dev + "/Launcher.exe").c_str(), 0600), 0);
       },
       "failed to copy launcher file: failed to open source file: %s/Launcher.exe is a named pipe, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qh::testing::TempDir home;
    qh::testing::ScopedEnv homeEnv("HOME", home.path());
    qh::testing::ScopedEnv resourceDir("QUILLHAVEN_RESOURCE_DIR", std::nullopt);
    std::string dev = resource::bundleVersionDir(resource::cacheRoot(), "dev");
    writeFile(dev + "/Launcher.exe", "checked");
    BundleResources resources(noManager);
    Result<std::string> source = packer::resolveLocalBuildLauncherSource(resources, true);
    ASSERT_TRUE(source.ok()) << source.error().message();

    c.swap(dev);
    Result<std::string> copied = packer::prepareLauncher(resources, *source, home.file("out"), "dev", "App.exe");

    if (c.error.empty()) {
      ASSERT_TRUE(copied.ok()) << copied.error().message();
      EXPECT_EQ(readFile(*copied), "checked");
      continue;
    }
    std::string expected = c.error;
    for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, dev);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message(), expected);
    EXPECT_FALSE(fs::exists(home.file("out/App.exe")));
  }
}

}  // namespace
}  // namespace qh::cmd
