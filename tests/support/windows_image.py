"""Small 64-bit Windows images built in Python, with the resources an updater
of ours carries (its version resource and its update target), each part
open to change: for update-publish's tests and the fuzz seeds."""
import struct


def version_block(key, value=None, binary=b"", children=()):
    out = bytearray(6) + key.encode("utf-16-le") + b"\0\0"
    out += bytes(-len(out) % 4)
    out += (value.encode("utf-16-le") + b"\0\0") if value is not None else binary
    for child in children:
        out += bytes(-len(out) % 4) + child
    length = len(value) + 1 if value is not None else len(binary)
    struct.pack_into("<HHH", out, 0, len(out), length, 1 if value is not None else 0)
    return bytes(out)


def windows_image(machine=0x8664, internal="update",
                  target=b"location=https://localhost:8443/qx/\nsigning-key=unsigned\n"):
    """A PE32+ image with one section of resources: RT_RCDATA "UPDATETARGET"
    and the version resource."""
    strings = [version_block("InternalName", internal), version_block("ProductName", "Quorbix! Update")]
    info = version_block("StringFileInfo", children=[version_block("040704B0", children=strings)])
    version = version_block("VS_VERSION_INFO", binary=b"\1" * 52, children=[info])
    rva = 0x1000
    section = bytearray(16 + 2 * 8 + 2 * 24 + 2 * 24 + 2 * 16)
    struct.pack_into("<H", section, 14, 2)
    name_at = len(section)
    section += struct.pack("<H", 12) + "UPDATETARGET".encode("utf-16-le")
    for i, (type_id, data) in enumerate(((10, target), (16, version))):
        names, languages, leaf = 32 + 24 * i, 80 + 24 * i, 128 + 16 * i
        struct.pack_into("<II", section, 16 + 8 * i, type_id, 0x80000000 | names)
        struct.pack_into("<H", section, names + (12 if i == 0 else 14), 1)
        struct.pack_into("<II", section, names + 16, (0x80000000 | name_at) if i == 0 else 1, 0x80000000 | languages)
        struct.pack_into("<HII", section, languages + 14, 1, 0x407, leaf)
        section += bytes(-len(section) % 4)
        struct.pack_into("<II", section, leaf, rva + len(section), len(data))
        section += data
    head = bytearray(0x200)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x40)
    head[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", head, 0x44, machine, 1, 0, 0, 0, 240, 0x22)
    struct.pack_into("<H", head, 0x58, 0x20B)
    struct.pack_into("<I", head, 0x58 + 108, 16)
    struct.pack_into("<II", head, 0x58 + 128, rva, len(section))
    struct.pack_into("<8sIIII", head, 0x58 + 240, b".rsrc", len(section), rva, len(section), 0x200)
    return bytes(head + section)
