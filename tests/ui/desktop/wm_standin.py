"""A window manager of the tests' own, as small as the tests need: it maps
what asks to be mapped, applies what windows ask of their geometry, and
iconifies a window that asks for it (ICCCM WM_CHANGE_STATE to IconicState)
by unmapping it, as a real one would; a later map request restores it.
Xlib through ctypes (no Python X binding is installed). Prints "managing"
once it holds the screen; SIGTERM ends it.
"""

import ctypes
import ctypes.util
import os
import select
import signal
import sys

X = ctypes.CDLL(ctypes.util.find_library("X11"))
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XPending.argtypes = [ctypes.c_void_p]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XConnectionNumber.argtypes = [ctypes.c_void_p]
X.XConfigureWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_void_p]
X.XChangeProperty.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.c_ulong,
    ctypes.c_ulong,
    ctypes.c_int,
    ctypes.c_int,
    ctypes.c_void_p,
    ctypes.c_int,
]

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window gone between its request and the answer is no failure.
_ignore_errors = ERROR_HANDLER(lambda display, event: 0)
X.XSetErrorHandler(_ignore_errors)

MAP_REQUEST, CONFIGURE_REQUEST, CLIENT_MESSAGE = 20, 23, 33
SUBSTRUCTURE_NOTIFY, SUBSTRUCTURE_REDIRECT = 1 << 19, 1 << 20
ICONIC, NORMAL = 3, 1


class XWindowChanges(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("sibling", ctypes.c_ulong),
        ("stack_mode", ctypes.c_int),
    ]


def field(event, offset, kind):
    return kind.from_buffer(event, offset).value


def main():
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    root = X.XDefaultRootWindow(display)
    wm_state = X.XInternAtom(display, b"WM_STATE", 0)
    change_state = X.XInternAtom(display, b"WM_CHANGE_STATE", 0)
    X.XSelectInput(display, root, SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY)
    X.XSync(display, 0)
    print("managing", flush=True)

    def set_state(window, state):
        data = (ctypes.c_long * 2)(state, 0)
        X.XChangeProperty(display, window, wm_state, wm_state, 32, 0, data, 2)

    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    event = ctypes.create_string_buffer(192)
    fd = X.XConnectionNumber(display)
    while running[0]:
        if not X.XPending(display):
            try:
                select.select([fd], [], [], 0.5)
            except InterruptedError:
                pass
            continue
        X.XNextEvent(display, event)
        kind = field(event, 0, ctypes.c_int)
        if kind == MAP_REQUEST:
            window = field(event, 40, ctypes.c_ulong)
            set_state(window, NORMAL)
            X.XMapWindow(display, window)
        elif kind == CONFIGURE_REQUEST:
            window = field(event, 40, ctypes.c_ulong)
            changes = XWindowChanges(
                field(event, 48, ctypes.c_int),
                field(event, 52, ctypes.c_int),
                field(event, 56, ctypes.c_int),
                field(event, 60, ctypes.c_int),
                field(event, 64, ctypes.c_int),
                field(event, 72, ctypes.c_ulong),
                field(event, 80, ctypes.c_int),
            )
            X.XConfigureWindow(
                display, window, field(event, 88, ctypes.c_ulong) & 0x7F, ctypes.byref(changes)
            )
        elif kind == CLIENT_MESSAGE:
            window = field(event, 32, ctypes.c_ulong)
            if (
                field(event, 40, ctypes.c_ulong) == change_state
                and field(event, 56, ctypes.c_long) == ICONIC
            ):
                set_state(window, ICONIC)
                X.XUnmapWindow(display, window)
        X.XSync(display, 0)
    os._exit(0)


if __name__ == "__main__":
    main()
