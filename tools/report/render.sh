#!/usr/bin/env bash
# render.sh PAGE.html SHOT.png: the page as headless Chromium draws it, cut to
# what it drew. Chromium runs with a profile of its own in a scratch folder
# and a proxy that leads nowhere, so the page shows only what it holds. The
# shot may not be the page itself or a folder; it is made beside its place
# and moved there whole, so that a failed write leaves no half picture.
set -u
[ $# -eq 2 ] || { echo "usage: render.sh PAGE.html SHOT.png" >&2; exit 2; }
[ -f "$1" ] || { echo "render: no page $1" >&2; exit 1; }
page="$(realpath "$1")" || exit 1
shot="$2"
[ -d "$shot" ] && { echo "render: $shot is a folder, not a file" >&2; exit 2; }
[ -e "$shot" ] && [ "$shot" -ef "$page" ] && { echo "render: $shot is the page itself" >&2; exit 2; }
shot_dir="$(dirname "$shot")"
[ -d "$shot_dir" ] || { echo "render: no folder $shot_dir" >&2; exit 2; }
command -v chromium >/dev/null || { echo "render: chromium is missing (./kit setup installs it)" >&2; exit 1; }
scratch="$(mktemp -d)"
partial=""
trap 'rm -rf "$scratch"; [ -n "$partial" ] && rm -f "$partial"' EXIT
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)   # Chromium's sandbox refuses to run as root
# A window taller than any report; the white below the page is cut off after.
# In a subshell of its own, so that a signal's end (a size limit) is told in
# the log, not on the terminal.
if ! (HOME="$scratch" XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" timeout 120 \
  chromium --headless=new "${sandbox[@]}" --disable-gpu --hide-scrollbars --no-first-run \
  --user-data-dir="$scratch/profile" --disable-background-networking --disable-extensions \
  --proxy-server=127.0.0.1:9 --proxy-bypass-list='<-loopback>' \
  --window-size=1100,6000 --screenshot="$scratch/page.png" "file://$page" >"$scratch/chromium.log" 2>&1
  rc=$?; exit $rc) 2>>"$scratch/chromium.log" || [ ! -s "$scratch/page.png" ]; then
  echo "render: chromium drew nothing (nothing written): $(grep -v "^ *$" "$scratch/chromium.log" | tail -1 | cut -c1-160)" >&2
  exit 1
fi
partial="$(mktemp "$shot_dir/.render-XXXXXX.partial")" || { echo "render: cannot write in $shot_dir" >&2; exit 1; }
convert "$scratch/page.png" -trim +repage -bordercolor white -border 16 "png:$partial" 2>"$scratch/convert.log" ||
  { echo "render: cannot write $shot: $(tail -1 "$scratch/convert.log") (nothing written)" >&2; exit 1; }
mv -f "$partial" "$shot" || { echo "render: cannot move the picture to $shot (nothing written)" >&2; exit 1; }
partial=""
echo "rendered: $shot"
