#!/usr/bin/env python3
"""check_about_box.py PROGRAM.exe brannic|zelvane VERSION

Reads the About box's dialog template (RT_DIALOG 103) out of the built
program's PE resources, prints it control by control, and checks every field
against the table the About box is built to: position and size in dialog
units, style bits, font, caption, and each control's class, text, identifier,
position, size and style. Exit status 0 when all agree, 1 otherwise."""
import struct
import sys

RT_DIALOG = 5
ABOUT_BOX = 103

# Window and control styles the template uses.
WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_SYSMENU, WS_GROUP, WS_TABSTOP = 0x00C00000, 0x00080000, 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME, DS_FIXEDSYS = 0x40, 0x80, 0x08
SS_ICON, SS_NOPREFIX = 0x03, 0x80
BS_DEFPUSHBUTTON = 0x01
BUTTON, STATIC = 0x0080, 0x0082        # predefined window classes, by ordinal

DIALOG_STYLE = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU
CHILD = WS_CHILD | WS_VISIBLE


def expected(program, version):
    caption = "About Brannic" if program == "brannic" else "About Zelvane Update"
    # The whole version of the file VERSION, as the bundles and VERSIONS.txt give it.
    first_line = "Brannic, Version %s" % version if program == "brannic" else "Zelvane Update"
    # (class, text, identifier, x, y, cx, cy, style); text None: any text.
    controls = [
        (STATIC, ("ordinal", 128), -1, 14, 14, 21, 20, CHILD | SS_ICON),
        (STATIC, first_line, -1, 42, 14, 114, 8, CHILD | WS_GROUP | SS_NOPREFIX),
    ]
    if program == "brannic":
        controls.append((STATIC, None, -1, 42, 26, 114, 8, CHILD | WS_GROUP))
    controls.append((BUTTON, "OK", 1, 113, 41, 50, 14, CHILD | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON))
    return {"at": (0, 0), "size": (170, 62), "style": DIALOG_STYLE, "caption": caption,
            "font": (8, "MS Shell Dlg"), "controls": controls}


# ---------------------------------------------------------------- PE resources

def resource(image, type_id, name_id):
    """The bytes of the first language of resource type_id/name_id, or None."""
    (pe_at,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_at:pe_at + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe_at + 6)
    optional_at = pe_at + 24
    magic = struct.unpack_from("<H", image, optional_at)[0]
    directories_at = optional_at + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", image, directories_at + 2 * 8)
    table = []
    for i in range(sections):
        at = optional_at + optional_size + 40 * i
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", image, at + 8)
        table.append((rva, max(virtual_size, raw_size), raw_at))

    def offset(rva):
        for start, size, raw_at in table:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise ValueError("address %#x in no section" % rva)

    root = offset(resource_rva)

    def entry(directory_at, wanted):
        named, numbered = struct.unpack_from("<HH", image, directory_at + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, directory_at + 16 + 8 * i)
            if wanted is None or (not ident & 0x80000000 and ident == wanted):
                return target
        return None

    level = root
    for wanted in (type_id, name_id, None):
        target = entry(level, wanted)
        if target is None:
            return None
        level = root + (target & 0x7FFFFFFF)
        if not target & 0x80000000:
            break
    data_rva, size = struct.unpack_from("<II", image, level)
    start = offset(data_rva)
    return image[start:start + size]


# ---------------------------------------------------------------- the template

def text_or_ordinal(data, at):
    """A sz_Or_Ord field: None (0x0000), ("ordinal", n) (0xFFFF n) or a string."""
    (first,) = struct.unpack_from("<H", data, at)
    if first == 0:
        return None, at + 2
    if first == 0xFFFF:
        return ("ordinal", struct.unpack_from("<H", data, at + 2)[0]), at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def dialog_template(data):
    version, signature, _help, _ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    if (version, signature) != (1, 0xFFFF):
        raise ValueError("not an extended dialog template")
    at = 26
    _menu, at = text_or_ordinal(data, at)
    _window_class, at = text_or_ordinal(data, at)
    caption, at = text_or_ordinal(data, at)
    font = None
    if style & DS_SETFONT:
        points = struct.unpack_from("<H", data, at)[0]
        typeface, at = text_or_ordinal(data, at + 6)
        font = (points, typeface)
    controls = []
    for _ in range(count):
        at = (at + 3) & ~3
        _help, _ex_style, item_style, ix, iy, icx, icy, ident = struct.unpack_from("<IIIhhhhi", data, at)
        item_class, at = text_or_ordinal(data, at + 24)
        text, at = text_or_ordinal(data, at)
        (extra,) = struct.unpack_from("<H", data, at)
        at += 2 + extra
        if isinstance(item_class, tuple):
            item_class = item_class[1]
        controls.append((item_class, text, ident, ix, iy, icx, icy, item_style))
    return {"at": (x, y), "size": (cx, cy), "style": style, "caption": caption, "font": font, "controls": controls}


def main(argv):
    if len(argv) != 4 or argv[2] not in ("brannic", "zelvane"):
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        image = f.read()
    data = resource(image, RT_DIALOG, ABOUT_BOX)
    if data is None:
        print("no dialog %d in %s" % (ABOUT_BOX, argv[1]))
        return 1
    got = dialog_template(data)
    want = expected(argv[2], argv[3])
    print("dialog %d: at %s, %d x %d, style %#010x, font %s, caption %r" %
          (ABOUT_BOX, got["at"], got["size"][0], got["size"][1], got["style"], got["font"], got["caption"]))
    for c in got["controls"]:
        print("  class %r text %r id %d at %d,%d size %d x %d style %#010x" % c)
    wrong = []
    for field in ("at", "size", "style", "caption", "font"):
        if got[field] != want[field]:
            wrong.append("%s is %r, not %r" % (field, got[field], want[field]))
    if len(got["controls"]) != len(want["controls"]):
        wrong.append("%d controls, not %d" % (len(got["controls"]), len(want["controls"])))
    for n, (have, should) in enumerate(zip(got["controls"], want["controls"]), 1):
        if should[1] is None:
            should = should[:1] + (have[1],) + should[2:]
        if have != should:
            wrong.append("control %d is %r, not %r" % (n, have, should))
    for line in wrong:
        print("WRONG: " + line)
    print("About box template agrees" if not wrong else "About box template differs")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
