# Sourced by the whole-command comparisons: demoProject WORK makes the demo
# project in WORK/project, as examples/demo/run.sh builds it, without
# publishing, and points HOME at WORK/home with the launcher bundle in its
# cache. Needs $root.
demoProject() {
  local work=$1
  project="$work/project"
  mkdir -p "$work/obj" "$project"
  cp -r "$root/examples/demo/app" "$root/examples/demo/quillhaven.yaml" "$project/"
  clang --target=x86_64-pc-windows-msvc -O1 -c "$root/examples/demo/src/hello.c" -o "$work/obj/hello.obj"
  clang --target=x86_64-pc-windows-msvc -O1 -c "$root/examples/demo/src/stub.c" -o "$work/obj/stub.obj"
  llvm-rc -no-preprocess /fo "$work/obj/stub.res" "$root/examples/demo/src/stub.rc"
  demoLink "$work/obj/hello.obj" "/out:$project/app/QuillDemo.exe"
  python3 "$root/examples/demo/make_icon.py" "$project/app/demo.ico"
  export HOME="$work/home"
  local bundle="$HOME/.quillhaven-cli/cache/launcher-bundle/windows/x64/dev"
  mkdir -p "$bundle"
  demoLink "$work/obj/stub.obj" "$work/obj/stub.res" "/out:$bundle/Launcher.exe"
  demoLink "$work/obj/stub.obj" "/out:$bundle/updater.exe"
}

# genericProvider FILE: has the project file FILE publish to a self-hosted
# feed (the generic provider), so package writes the release id and latest.yml.
genericProvider() { printf 'publish:\n  provider: generic\n  generic:\n    url: https://dl.example\n' >> "$1"; }

demoLink() { lld-link /nodefaultlib /entry:mainCRTStartup /subsystem:console "$@" >/dev/null; }

# The clock of a measured command; earlier steps' writes are flushed first,
# so their write-back is not charged to it.
now() { date +%s.%N; }
begin() { sync; now; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.2f", a - b }'; }
