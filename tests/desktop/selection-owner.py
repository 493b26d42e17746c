#!/usr/bin/env python3
# Prints the window that owns the X selection named on the command line, 0 when none does:
# a tray host owns _NET_SYSTEM_TRAY_S<screen> once it takes icons.
import ctypes
import sys

x11 = ctypes.CDLL('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit('cannot open the display')
print(x11.XGetSelectionOwner(display, x11.XInternAtom(display, sys.argv[1].encode(), 0)))
