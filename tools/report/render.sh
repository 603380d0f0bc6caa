#!/usr/bin/env bash
# render.sh PAGE.html SHOT.png: the page as headless Chromium draws it, cut to
# what it drew. Chromium runs with a profile of its own in a scratch folder
# and a proxy that leads nowhere, so the page shows only what it holds.
set -u
[ $# -eq 2 ] || { echo "usage: render.sh PAGE.html SHOT.png" >&2; exit 2; }
page="$(realpath "$1")" || exit 1
shot="$2"
[ -f "$page" ] || { echo "render: no page $1" >&2; exit 1; }
command -v chromium >/dev/null || { echo "render: chromium is missing (./kit setup installs it)" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)   # Chromium's sandbox refuses to run as root
# A window taller than any report; the white below the page is cut off after.
if ! HOME="$scratch" XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" timeout 120 \
  chromium --headless=new "${sandbox[@]}" --disable-gpu --hide-scrollbars --no-first-run \
  --user-data-dir="$scratch/profile" --disable-background-networking --disable-extensions \
  --proxy-server=127.0.0.1:9 --proxy-bypass-list='<-loopback>' \
  --window-size=1100,6000 --screenshot="$scratch/page.png" "file://$page" >"$scratch/chromium.log" 2>&1 ||
  [ ! -s "$scratch/page.png" ]; then
  echo "render: chromium drew nothing:" >&2
  tail -5 "$scratch/chromium.log" >&2
  exit 1
fi
convert "$scratch/page.png" -trim +repage -bordercolor white -border 16 "$shot" || exit 1
echo "rendered: $shot"
