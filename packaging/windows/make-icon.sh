#!/usr/bin/env bash
# Remakes kvd-quillmere.ico (the Windows programs' icon, Explorer's and the window's) from the
# Linux icon packaging/kvd-quillmere.svg: one PNG image per size Windows asks for (PNG inside an
# ICO is read since Windows Vista). Needs rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SIZES="16 20 24 32 40 48 64 256"
for s in $SIZES; do rsvg-convert -w "$s" -h "$s" ../kvd-quillmere.svg -o "$WORK/$s.png"; done
python3 - "$WORK" $SIZES >kvd-quillmere.ico <<'PY'
import struct, sys
folder, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = [open(f"{folder}/{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, data in zip(sizes, images):
    # A width or height of 256 is written as 0.
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
sys.stdout.buffer.write(out + b"".join(images))
PY
