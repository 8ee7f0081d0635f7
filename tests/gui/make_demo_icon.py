#!/usr/bin/env python3
"""Writes the icon of ./dev demo's own installer: a blue disc with a white
arrow pointing down, at 16, 32 and 48 pixels (32-bit images with masks),
through the program's own icon writer.

    python3 tests/gui/make_demo_icon.py OUT.ico
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
from make_icon import ico_file  # noqa: E402

DISC = (32, 96, 200)
ARROW = (255, 255, 255)


def colour_at(u, v, size):
    """The colour of one sample (u, v from 0 to 1), or None outside."""
    du, dv = u - 0.5, v - 0.5
    if du * du + dv * dv > 0.22:
        return None
    shaft = 0.42 <= u <= 0.58 and 0.20 <= v <= 0.55
    head = 0.55 <= v <= 0.80 and abs(u - 0.5) <= (0.80 - v) * 1.1
    return ARROW if shaft or head else DISC


def main():
    with open(sys.argv[1], "wb") as f:
        f.write(ico_file((16, 32, 48), colour_at))


if __name__ == "__main__":
    main()
