/*
 * Holds the reference text as one constant, with no code to run. The commands, flags and defaults
 * in it are plain words that nothing compares with the real command definitions, so a change to a
 * flag or default has to be made here as well. The publish line, for example, repeats the -v, -d
 * and --channel flags that newPublishCmd binds.
 */
#include "cmd/quick_reference.h"

namespace qh::cmd {

// A const at namespace scope is private to its source file unless declared extern, so the include
// of the header above is what makes this name visible to other files. The raw string keeps quotes,
// backquotes and line breaks as typed, and placeholders such as ${version} stay literal. A closing
// parenthesis directly followed by a double quote would end the text early, so that pair must not
// occur inside it. There is no newline after the last line.
const char* const kQuickReferenceText = R"(### QuillHaven CLI quick reference
When helping a user with QuillHaven, prefer commands they can run as-is, minimal working configurations, and concrete troubleshooting tips.

#### Recommended flow
1. Log in: `quillhaven login` (or skip it; an anonymous publisher session is created on first use).
2. Create `quillhaven.yaml` in the project root (see the minimal config below).
3. Package locally: `quillhaven package -v 1.0.0`
4. Publish: `quillhaven publish -v 1.0.0 -d "First release"`
5. Verify: `quillhaven version list`

#### Command reference
- Authentication and status: `login`, `logout`, `status`, `anonymous status|create|rotate|bind|clear`
- Packaging and publishing: `package -v <version> [-o <dir>] [--debug] [--keep-manifest]`, `publish -v <version> [-d <text>] [--channel <name>]`, `app list|get|create|update|delete|use <appid>`, `channel list|get|create|update|delete|default`
- Versions and keys: `version list|get|create|update|delete|latest|quota|targets`, `pubkey -l go|javascript|typescript|python`
- Tools: `prompt`, `completion bash|zsh|fish|powershell`, `install [--dir <path>]`, `update`
- Every command takes `--config <path>` (use `-` to read the project config from stdin).

#### Minimal quillhaven.yaml
```yaml
appId: com.example.myapp
productName: My App
package:
  name: MyApp
  shortDescription: A small desktop app
  packerVersion: "1.0.0"
source:
  type: native
  root: ./dist
  executable: ./dist/MyApp.exe
```

#### Key fields
- Required: `package.name` (every artifact's file name starts with it) and, for native sources, `source.executable`; `source.root` defaults to the executable's folder.
- `publish.cloud.appId` only binds a fixed hosted app; without it `publish` creates one and writes the id back.
- `package.shortDescription` feeds installer metadata, not `app.dat`.
- `update.mode`: `auto` (default), `silent` or `manual`.
- `source.files`: file patterns, one per entry; a leading `!` excludes.
- `package.extraFiles` / `package.extraResources`: `{from, to}` entries copied into the package.
- `package.artifactName`, `updateArtifactName`, `manifestArtifactName` may use `${name}`, `${productName}`, `${version}`, `${os}`, `${arch}`, `${type}`, `${ext}`.
- The update manifest is internal to publishing; `package` removes it unless `--keep-manifest`.
- The release channel is set only by `publish --channel`.

#### Common errors
- Not logged in: run `quillhaven login`, or use the anonymous session (`quillhaven anonymous status`).
- Project config not found: run in the project root or pass `--config path/to/quillhaven.yaml`.
- No files to package: check `source.root` and the `source.files` patterns.
- Publish failed: rerun with the same version after fixing the reported cause; check `quillhaven status`.)";

}  // namespace qh::cmd
