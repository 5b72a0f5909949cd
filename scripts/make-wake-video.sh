#!/usr/bin/env bash
# Makes web/wake.mp4, the video the page plays, muted and looping, to keep a
# phone's screen on where the Wake Lock API is missing (a page opened over plain
# http is not a secure context). Run it again only to change the video; its output
# is committed, so neither the build nor scripts/run.sh needs ffmpeg.
#
#     scripts/make-wake-video.sh [web/wake.mp4]
#
# Two seconds of a 16x16 black picture at one frame a second: 16 pixels is H.264's
# smallest block, and the baseline profile plays in Android Chrome, iOS Safari and
# desktop browsers alike. No audio track (it plays muted anyway), no metadata, no
# encoder banner, so the file stays near 1.5 KB and the same ffmpeg writes the same
# bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-web/wake.mp4}
command -v ffmpeg >/dev/null || { echo "make-wake-video.sh: needs ffmpeg (apt-get install ffmpeg)" >&2; exit 1; }
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i color=c=black:s=16x16:r=1:d=2 \
  -c:v libx264 -profile:v baseline -pix_fmt yuv420p -tune stillimage -x264-params no-info=1 \
  -bitexact -map_metadata -1 -movflags +faststart -an \
  "$output"
echo "wrote $output ($(wc -c <"$output") bytes)"
