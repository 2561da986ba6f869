#!/usr/bin/env bash
# Builds the Debian package from the source tree with Debian's hardening
# flags, has lintian check it, installs it on this machine, checks the menu
# entry, the AppStream metainfo, the copyright, changelog, icons and the
# manual page, starts the installed viewer the way the menu entry and the
# launcher do, and purges the package again, expecting none of its files to
# be left.
#
# usage: package_test.sh SOURCE-DIR [CLOSE-WINDOW-TOOL]
# Installing needs root; without it the test reports itself skipped (77).
set -euo pipefail
source_dir=$(cd "${1:?usage: package_test.sh SOURCE-DIR [CLOSE-WINDOW-TOOL]}" && pwd)
closer=${2:-}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package with dpkg needs root"
  exit 77
fi
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY; run through scripts/test" >&2; exit 1; }
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

work=$(mktemp -d)
viewer=""
installed() {
  dpkg-query -W -f='${db:Status-Status}' orvanel 2>/dev/null | grep -qv '^not-installed$'
}
cleanup() {
  if [ -n "$viewer" ]; then
    kill "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
  fi
  if installed; then dpkg_retry -P orvanel >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# dpkg does not wait for its lock; apt run by someone else may hold it briefly.
dpkg_retry() {
  local out
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then
      printf '%s\n' "$out"
      return 0
    fi
    if ! grep -q 'lock' <<<"$out"; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    sleep 5
  done
  printf '%s\n' "$out" >&2
  return 1
}

step() { # log-name command...: runs quietly, shows the log on failure
  local log="$work/$1.log"
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

# --- build the package in a build folder of its own -----------------------
# As the README builds it: Debian's hardening flags (bindnow on top of the
# default fortify, stack protector and relro), and the default prefix, which
# the package must not follow.
prefix=/usr/local
build="$work/build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flag() { (cd "$source_dir" && dpkg-buildflags --get "$1"); }
step configure cmake -S "$source_dir" -B "$build" --no-warn-unused-cli \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" \
  -DBUILD_TESTING=OFF -DORVANEL_BENCH=OFF
step build cmake --build "$build" --parallel 2
# Fortify and the format checks see more than a plain build does.
if grep -n 'warning:' "$work/build.log" >&2; then fail "the hardened build warns"; fi
(cd "$build" && step cpack cpack -G DEB)
debs=("$build"/orvanel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
# The dependencies come from dpkg-shlibdeps, so the libraries the viewer
# links must show up with the packages that ship them.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt5widgets5 libqt5opengl5 libglew libglu1 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# --- Debian's own checks ------------------------------------------------------
# Info and pedantic tags count too: the hardening and strip notes are infos.
lintian_out=$(lintian --profile debian --display-info --pedantic \
  --fail-on error,warning,info,pedantic "$deb" 2>"$work/lintian.err") ||
  { printf '%s\n' "$lintian_out" >&2; cat "$work/lintian.err" >&2; fail "lintian rejects the package"; }
[ -z "$lintian_out" ] || { printf '%s\n' "$lintian_out" >&2; fail "lintian has remarks"; }
echo "lintian: no remarks"

root="$work/root"
dpkg-deb -x "$deb" "$root"
# Lintian has no tag for the stack protector; its guard is an import.
symbols=$(readelf --dyn-syms -W "$root/usr/bin/orvanel")
grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "the viewer is built without the stack protector"
# Paths baked into the menu entry, launcher and manual page are the
# package's, not the build tree's.
while IFS= read -r -d '' f; do
  ! zgrep -qF "$prefix" "$f" || fail "${f#"$root"} names $prefix"
done < <(find "$root" -type f -print0)

# Paths the package brings, and which of its folders exist before it.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
declare -A existed=()
for p in "${paths[@]}"; do
  [[ $p == /usr || $p == /usr/* ]] || fail "the package installs $p, outside /usr"
  if [ -d "$p" ] && [ ! -L "$p" ]; then existed[$p]=1; fi
done

# --- install -----------------------------------------------------------------
# One package test at a time on a machine: they install the same package.
exec 9>/tmp/orvanel-package-test.lock
flock -w 1800 9 || fail "another package test holds the lock"
if installed; then dpkg_retry -P orvanel >/dev/null || fail "could not purge an earlier install"; fi
dpkg_retry -i "$deb" >/dev/null || fail "dpkg -i"

for p in "${paths[@]}"; do
  [ -e "$p" ] || [ -L "$p" ] || fail "installed package lacks $p (a dpkg path-exclude?)"
done

desktop=/usr/share/applications/orvanel.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"

# What software centres list.
mapfile -t metainfos < <(printf '%s\n' "${paths[@]}" | grep '^/usr/share/metainfo/.*\.metainfo\.xml$')
[ ${#metainfos[@]} -eq 1 ] || fail "the package ships not one metainfo: ${metainfos[*]}"
metainfo=${metainfos[0]}
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
echo "appstreamcli validate: $(tail -n 1 <<<"$out")"
tag() { sed -n "s|.*<$1[^>]*>\\([^<]*\\)</$1>.*|\\1|p" "$metainfo"; }
id=$(tag id)
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$metainfo is not named after its id $id"
[ -f "/usr/share/applications/$(tag launchable)" ] || fail "the metainfo launches $(tag launchable), which is not installed"
newest=$(grep -o -m 1 '<release [^>]*version="[^"]*"' "$metainfo" | sed 's/.*version="//; s/"$//')
[ "$newest" = "$version" ] || fail "the metainfo's newest release is $newest, not $version"
# The screenshot is a picture of the source tree, under the project's address.
shot=$(tag image)
[ -f "$source_dir/${shot#https://*/}" ] || fail "the screenshot $shot is no picture in the source tree"

doc=/usr/share/doc/orvanel
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not $version"
# The copyright's licence text is LICENSE's, word for word.
awk -v RS= '/^License: Expat\n/' "$doc/copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//' >"$work/terms"
sed -n '/^Copyright /,$p' "$source_dir/LICENSE" | tail -n +3 >"$work/license-terms"
diff -u "$work/license-terms" "$work/terms" >&2 || fail "$doc/copyright does not carry the terms of LICENSE"
grep -qx 'Copyright: [0-9]* the Orvanel authors' "$doc/copyright" || fail "$doc/copyright names other holders"

# Menus ask for the icon at these sizes, and the theme trusts the folder name.
for size in 16 22 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/orvanel.png
  [[ $(file -b "$icon") == "PNG image data, $size x $size,"* ]] || fail "$icon is no $size × $size PNG"
done

page=$(man -w orvanel) || fail "man does not find orvanel(1)"
[ "$page" = /usr/share/man/man1/orvanel.1.gz ] || fail "man finds $page"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
[ "$(man -w orvanel-shaders)" = "$page" ] || fail "orvanel-shaders(1) does not lead to orvanel(1)"
# Every console line the viewer can print is documented, in its exact words.
text=$(LC_ALL=C MANWIDTH=1000 man -l "$page" 2>/dev/null | tr -s ' \n' '  ')
for line in "<-- OKAY!" \
  "<-- ERROR: Need at least OpenGL v2.0. Does your graphics card support shaders?" \
  "Vertex shader File Error" "Fragment shader File Error" \
  "handle for vertex shader=" "handle for fragment shader=" "handle for shader program=" \
  "shaders initialized" "glInfoLog:" "No such uniform named" "EXIT STATUS"; do
  grep -qF -- "$line" <<<"$text" || fail "the manual page does not mention \"$line\""
done

# --- start the installed viewer ----------------------------------------------
# Runs the command in the folder, expects the viewer to open its window with
# the expected working directory and to print exactly the five clean start
# lines, then closes it.
expect_clean_start() { # expected-folder folder command...
  local expected=$1 folder=$2
  shift 2
  local out="$work/viewer.out" err="$work/viewer.err"
  (cd "$folder" && exec "$@") >"$out" 2>"$err" &
  viewer=$!
  local window
  window=$(timeout 60 xdotool search --sync --all --onlyvisible --pid "$viewer" --name '^Orvanel$' | head -n 1) || true
  [ -n "$window" ] || { cat "$out" "$err" >&2; fail "$* opened no window"; }
  [ "$(readlink "/proc/$viewer/cwd")" = "$expected" ] || fail "$* runs in $(readlink "/proc/$viewer/cwd"), not $expected"
  sleep 1 # let frames pass: a missing uniform would print on each of them
  local status=0
  if [ -n "$closer" ]; then
    "$closer" "$window"
    wait "$viewer" || status=$?
    [ "$status" -eq 0 ] || fail "$* ended with status $status after the window closed"
  else
    kill "$viewer"
    wait "$viewer" || true
  fi
  viewer=""
  local lines
  mapfile -t lines <"$out"
  # A pair that samples the volume beside it says so once its load is done.
  { [ ${#lines[@]} -eq 5 ] || { [ ${#lines[@]} -eq 6 ] && [[ ${lines[5]} =~ ^Volume:\ volume\. ]]; }; } &&
    [[ ${lines[0]} =~ ^OpenGL\ v[0-9]+(\.[0-9]+)?\ \<--\ OKAY!$ ]] &&
    [[ ${lines[1]} =~ ^handle\ for\ vertex\ shader=[0-9]+$ ]] &&
    [[ ${lines[2]} =~ ^handle\ for\ fragment\ shader=[0-9]+$ ]] &&
    [[ ${lines[3]} =~ ^handle\ for\ shader\ program=[0-9]+$ ]] &&
    [ "${lines[4]}" = "shaders initialized" ] ||
    { cat "$out" >&2; fail "$* did not print the five clean start lines (and a volume's line)"; }
  [ ! -s "$err" ] || { cat "$err" >&2; fail "$* wrote on standard error"; }
}

entry_path=$(sed -n 's/^Path=//p' "$desktop")
entry_exec=$(sed -n 's/^Exec=//p' "$desktop")
read -r -a entry_argv <<<"$entry_exec"
expect_clean_start /usr/share/orvanel/shaders "$entry_path" "${entry_argv[@]}"
expect_clean_start /usr/share/orvanel/shaders / orvanel-shaders
for pair in /usr/share/orvanel/shaders/*/; do
  [ -f "$pair/vrB.h" ] && [ -f "$pair/frB.h" ] || continue
  name=$(basename "$pair")
  expect_clean_start "/usr/share/orvanel/shaders/$name" / orvanel-shaders "$name"
done

# Names that are no pair, or would lead out of the shader folder, start nothing.
mkdir "$work/trap" && cp /usr/share/orvanel/shaders/vrB.h /usr/share/orvanel/shaders/frB.h "$work/trap/"
for name in "" .. ../.. "../../../..$work/trap" "/$work/trap" . .hidden "a b" "no-such-pair"; do
  status=0
  # A viewer started by mistake would run until the timeout ends it (124).
  (cd "$work" && timeout 20 orvanel-shaders "$name") >"$work/launcher.out" 2>"$work/launcher.err" || status=$?
  [ "$status" -eq 2 ] || fail "orvanel-shaders '$name' ended with $status, not 2"
  [ ! -s "$work/launcher.out" ] || fail "orvanel-shaders '$name' started the viewer"
  grep -q "no shader pair named" "$work/launcher.err" || fail "orvanel-shaders '$name' gave no reason"
done

# --- remove ------------------------------------------------------------------
dpkg_retry -P orvanel >/dev/null || fail "dpkg -P"
! installed || fail "the package is still known to dpkg"
for p in "${paths[@]}"; do
  [ -n "${existed[$p]:-}" ] && continue
  [ ! -e "$p" ] && [ ! -L "$p" ] || fail "$p is left after purging"
done
echo "package built, installed, started and purged cleanly"
