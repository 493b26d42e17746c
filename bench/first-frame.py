#!/usr/bin/python3
# Watches the screen for the first painted frame of a window of 1220x820 anywhere on a
# 1600x1000 display: its central 800x600 region holds the page, whatever the placement.
# Prints "ready" once a blank screen was seen, then "paint MS COLOURS" (MS: wall clock,
# milliseconds since the epoch, the middle of the first grab that saw content) and ends.
import sys
import time

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402

X0, Y0, W, H = 400, 200, 800, 600
INTERVAL = 0.010
BLANK_MAX = 4  # a blank window, or none, is one or two colours; the page is hundreds


def colours():
    pb = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), X0, Y0, W, H)
    px, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    seen = set()
    for y in range(0, H, 7):
        row = px[y * stride:y * stride + W * n]
        for x in range(0, W * n, n * 5):
            seen.add(row[x:x + 3])
    return len(seen)


def main():
    if Gdk.Display.get_default() is None:
        sys.exit('first-frame: cannot open the display')
    deadline = time.time() + float(sys.argv[1] if len(sys.argv) > 1 else 60)
    while colours() > BLANK_MAX:
        if time.time() > deadline:
            sys.exit('first-frame: the screen never became blank')
        time.sleep(0.05)
    print('ready', flush=True)
    while time.time() < deadline:
        start = time.time()
        k = colours()
        end = time.time()
        if k > BLANK_MAX:
            print(f'paint {(start + end) / 2 * 1000:.1f} {k}', flush=True)
            return
        time.sleep(max(0.0, INTERVAL - (end - start)))
    sys.exit('first-frame: nothing was painted')


main()
