#!/usr/bin/env python3
"""Where things are in the program's window, for scripts that click it under Xvfb.

  window_geometry.py centre FORM.ui NAME
      the centre of control NAME in window coordinates, from the form the window is built from
      (each control's geometry is relative to its parent's)
  window_geometry.py rect FORM.ui NAME
      the left, top, width and height of control NAME in window coordinates
  window_geometry.py size FORM.ui
      the window's width and height in the form
  window_geometry.py rows SCREEN.xwd X Y WIDTH HEIGHT
      the middle of each line of text inside the screen rectangle given (a list's area), one a
      line, top to bottom, from the screen as Xvfb keeps it (an XWD file)

Each prints its numbers on one line, separated by a space.
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree


def geometry(widget):
    for prop in widget.findall("property"):
        if prop.get("name") == "geometry":
            rect = prop.find("rect")
            return [int(rect.find(key).text) for key in ("x", "y", "width", "height")]
    return None


def find(widget, name, x=0, y=0, top=True):
    """The control's rectangle in window coordinates (the window's own place is not counted),
    or None."""
    rect = geometry(widget) or [0, 0, 0, 0]
    if not top:
        x, y = x + rect[0], y + rect[1]
    if widget.get("name") == name:
        return x, y, rect[2], rect[3]
    for child in widget.findall("widget"):
        found = find(child, name, x, y, False)
        if found is not None:
            return found
    return None


def form_top(path):
    return ElementTree.parse(path).getroot().find("widget")


def control(path, name):
    found = find(form_top(path), name)
    if found is None:
        sys.exit(f"window_geometry.py: no control {name} in {path}")
    return found


def centre(path, name):
    x, y, width, height = control(path, name)
    print(x + width // 2, y + height // 2)


def rect(path, name):
    print(*control(path, name))


def size(path):
    rect = geometry(form_top(path))
    print(rect[2], rect[3])


def read_xwd(path):
    """Width, height and a function giving (r, g, b) of a pixel, for a 24/32-bit TrueColor XWD."""
    with open(path, "rb") as file:
        data = file.read()
    order = ">"
    if struct.unpack(">I", data[0:4])[0] > 65536:
        order = "<"
    fields = struct.unpack(order + "25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, colours = fields[14], fields[15], fields[16], fields[19]
    if bits_per_pixel != 32:
        sys.exit(f"window_geometry.py: {bits_per_pixel} bits per pixel are not handled")
    start = header_size + colours * 12
    pixel_format = "<I" if byte_order == 0 else ">I"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(mask) for mask in (red_mask, green_mask, blue_mask)]

    def pixel(x, y):
        value = struct.unpack_from(pixel_format, data, start + y * bytes_per_line + x * 4)[0]
        return tuple((value >> s) & 0xFF for s in shifts)

    return width, height, pixel


def rows(path, x, y, width, height):
    screen_width, screen_height, pixel = read_xwd(path)
    # Text is dark on the list's light background; the frame is left out by the margin.
    columns = range(max(x + 4, 0), min(x + width - 4, screen_width))
    line = []
    for row in range(max(y + 2, 0), min(y + height - 2, screen_height)):
        if any(max(pixel(column, row)) < 110 for column in columns):
            line.append(row)
        elif line:
            print((line[0] + line[-1]) // 2)
            line = []
    if line:
        print((line[0] + line[-1]) // 2)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "centre":
        centre(arguments[1], arguments[2])
    elif len(arguments) == 3 and arguments[0] == "rect":
        rect(arguments[1], arguments[2])
    elif len(arguments) == 2 and arguments[0] == "size":
        size(arguments[1])
    elif len(arguments) == 6 and arguments[0] == "rows":
        rows(arguments[1], *(int(value) for value in arguments[2:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
