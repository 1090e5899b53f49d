"""Reads the version resource and the update target of update.exe with a
PE/COFF resource reader of its own and compares them with the values the
build set."""
import struct
import sys
import unittest

EXE = VERSION = COMPANY = COPYRIGHT = LOCATION = FINGERPRINT = None
RT_RCDATA = 10
RT_VERSION = 16


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
        sections = struct.unpack_from("<H", data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    def entries(self, directory):
        """(id, is_directory, offset relative to the resource section) of one resource directory."""
        base = self.offset(self.resource_rva)
        named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
        out = []
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
            out.append((name, bool(target & 0x80000000), target & 0x7FFFFFFF))
        return out

    def name(self, offset):
        """A resource name string at an offset in the resource section."""
        base = self.offset(self.resource_rva)
        length = struct.unpack_from("<H", self.data, base + offset)[0]
        return self.data[base + offset + 2:base + offset + 2 + 2 * length].decode("utf-16-le")

    def resource(self, type_id, name=None):
        """The data of a resource of a type (the first name, or the one named so; first language)."""
        base = self.offset(self.resource_rva)
        [(_, _, names)] = [e for e in self.entries(0) if e[0] == type_id]
        found = [e for e in self.entries(names) if name is None or (e[0] & 0x80000000 and
                                                                    self.name(e[0] & 0x7FFFFFFF) == name)]
        _, _, languages = found[0]
        language, _, leaf = self.entries(languages)[0]
        rva, size = struct.unpack_from("<II", self.data, base + leaf)
        at = self.offset(rva)
        return language, self.data[at:at + size]


def parse_block(data, at=0):
    """One VS_VERSIONINFO-style block: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = parse_block(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    return key, value, children, end


class VersionResource(unittest.TestCase):
    def setUp(self):
        with open(EXE, "rb") as f:
            self.language, data = Pe(f.read()).resource(RT_VERSION)
        self.root = parse_block(data)

    def test_fixed_part_holds_the_project_version(self):
        key, fixed, _, _ = self.root
        self.assertEqual(key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        major, minor, patch = (int(x) for x in VERSION.split("."))
        self.assertEqual((file_ms, file_ls), ((major << 16) | minor, patch << 16))
        self.assertEqual((product_ms, product_ls), ((major << 16) | minor, patch << 16))

    def test_strings_name_the_product_its_vendor_and_version(self):
        [string_info] = [c for c in self.root[2] if c[0] == "StringFileInfo"]
        [table] = string_info[2]
        self.assertEqual(table[0].lower(), "040704b0")
        strings = {c[0]: c[1] for c in table[2]}
        self.assertEqual(strings["ProductName"], "Quorbix! Update")
        self.assertEqual(strings["FileDescription"], "Quorbix! Update")
        self.assertEqual(strings["CompanyName"], COMPANY)
        self.assertEqual(strings["LegalCopyright"], COPYRIGHT)
        self.assertEqual(strings["FileVersion"], VERSION)
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["OriginalFilename"], "update.exe")
        [var_info] = [c for c in self.root[2] if c[0] == "VarFileInfo"]
        self.assertEqual(struct.unpack("<HH", var_info[2][0][1]), (0x0407, 1200))


class UpdateTarget(unittest.TestCase):
    def test_names_the_update_location_and_the_signing_key(self):
        with open(EXE, "rb") as f:
            _, data = Pe(f.read()).resource(RT_RCDATA, "UPDATETARGET")
        self.assertEqual(data, f"location={LOCATION}\nsigning-key={FINGERPRINT}\n".encode())


if __name__ == "__main__":
    EXE, VERSION, COMPANY, COPYRIGHT, LOCATION, FINGERPRINT = sys.argv[1:7]
    del sys.argv[1:7]
    unittest.main(verbosity=2)
