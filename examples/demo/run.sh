#!/usr/bin/env bash
# Builds the demo application and a local launcher bundle with the LLVM
# Windows toolchain, then packages the demo with the given quillhaven binary.
set -euo pipefail
bin=${1:?usage: run.sh QUILLHAVEN_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
work="$(dirname "$bin")/demo"
rm -rf "$work"
mkdir -p "$work/obj"
cp -r "$here/app" "$here/quillhaven.yaml" "$work/"

cc() { clang --target=x86_64-pc-windows-msvc -O1 -c "$1" -o "$2"; }
link() { lld-link /nodefaultlib /entry:mainCRTStartup /subsystem:console "$@" >/dev/null; }
cc "$here/src/hello.c" "$work/obj/hello.obj"
cc "$here/src/stub.c" "$work/obj/stub.obj"
llvm-rc -no-preprocess /fo "$work/obj/stub.res" "$here/src/stub.rc"
link "$work/obj/hello.obj" "/out:$work/app/QuillDemo.exe"
python3 "$here/make_icon.py" "$work/app/demo.ico"

# The local "dev" launcher bundle lives in the per-user cache; the demo
# keeps its own home folder so nothing outside the build folder changes.
export HOME="$work/home"
bundle="$HOME/.quillhaven-cli/cache/launcher-bundle/windows/x64/dev"
mkdir -p "$bundle"
link "$work/obj/stub.obj" "$work/obj/stub.res" "/out:$bundle/Launcher.exe"
link "$work/obj/stub.obj" "/out:$bundle/updater.exe"

cd "$work"
"$bin" package -v 1.0.0
echo
echo "Artifacts in $work/app:"
ls -l "$work/app" | grep -E 'QuillDemo-(Setup|Update)' || true
zip="$work/app/QuillDemo-Setup-1.0.0.zip"
if command -v unzip >/dev/null; then
  echo
  unzip -l "$zip"
fi

# Publishing through the generic provider: the project's own command copies
# the release into a local folder, as an upload to a web server would.
published="$work/published"
cat >> "$work/quillhaven.yaml" <<YAML
publish:
  provider: generic
  generic:
    url: file://$published
    command: mkdir -p "$published" && cp "\$QH_SETUP_PATH" "\$QH_UPDATE_PATH" "\$QH_MANIFEST_PATH" "\$QH_LATEST_PATH" "$published/"
YAML
echo
"$bin" publish -v 1.0.1
echo
echo "Published into $published:"
ls -l "$published"
