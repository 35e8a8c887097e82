#!/usr/bin/env python3
"""Draws the bundle icons (a white "T" on a teal tile) with ImageMagick and writes the .icns container."""
import struct
import subprocess
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
TEAL = "#1F7A8C"


def draw(side, out):
    s = side / 16.0  # the design is laid out on the 16-pixel grid of the window icon
    subprocess.run(
        ["convert", "-size", f"{side}x{side}", "xc:none",
         "-fill", TEAL, "-draw", f"roundrectangle {s:.2f},{s:.2f} {side - s - 1:.2f},{side - s - 1:.2f} "
                                 f"{2 * s:.2f},{2 * s:.2f}",
         "-fill", "white", "-draw", f"rectangle {3 * s:.2f},{4 * s:.2f} {13 * s - 1:.2f},{6 * s - 1:.2f}",
         "-draw", f"rectangle {7 * s:.2f},{6 * s:.2f} {9 * s - 1:.2f},{13 * s - 1:.2f}",
         "-strip", f"PNG32:{out}"],
        check=True)


def icns(entries, out):
    chunks = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    out.write_bytes(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)


def main():
    draw(32, HERE / "32x32.png")
    draw(128, HERE / "128x128.png")
    draw(256, HERE / "128x128@2x.png")
    with tempfile.TemporaryDirectory() as tmp:
        big = Path(tmp) / "512.png"
        draw(512, big)
        subprocess.run(["convert", str(big), "-define", "icon:auto-resize=256,128,64,48,32,16",
                        str(HERE / "icon.ico")], check=True)
        icns([(b"ic11", (HERE / "32x32.png").read_bytes()),
              (b"ic07", (HERE / "128x128.png").read_bytes()),
              (b"ic08", (HERE / "128x128@2x.png").read_bytes()),
              (b"ic09", big.read_bytes())], HERE / "icon.icns")


if __name__ == "__main__":
    main()
