#!/usr/bin/env python3
"""Tests of the payload packer: the shared table of names, the tree and manifest checks,
check-only mode and the archive it writes."""
import contextlib
import io
import os
import re
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pack_payload  # noqa: E402

NAME_TABLE = os.path.join(HERE, "..", "tests", "fixtures", "item_names.txt")

MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<Files>
    <File source="rules\\CustomRule.txt" dest="$USERDATADIR$\\CustomRule.txt" cover="FALSE" />
    <File source="\\bin\\helper.exe" dest="$INSTALLDIR$\\helper.exe" cover="TRUE" />
</Files>
<Registrys>
    <Item Root="HKEY_CURRENT_USER" Path="Software\\Varnu" Key="Skin" Value="蓝" Opreation="ADD" cover="FALSE" />
    <Item Root="HKEY_LOCAL_MACHINE" Path="Software\\Varnu" Key="Old" Opreation="DEL" />
</Registrys>
<Shortcut>
    <DesktopLnk name="Varnu客户端" />
    <ProgramGroupLnk name="运行Varnu" />
    <UninstallLnk name="卸载Varnu" />
    <ProgramGroupName name="Varnu 桌面版" />
    <ToolTip name="打开Varnu客户端" />
</Shortcut>
"""


def unescape(text):
    """A name of the table: \\\\, \\xHH and \\{N} (repeat the character before to N)."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
        elif text[i + 1] == "\\":
            out.append("\\")
            i += 2
        elif text[i + 1] == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        elif text[i + 1] == "{":
            end = text.index("}", i)
            out.append(out.pop() * int(text[i + 2:end]))
            i = end + 1
        else:
            raise ValueError("unknown escape in %r" % text)
    return "".join(out)


def read_name_table():
    folder, rows = None, []
    with open(NAME_TABLE, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("folder "):
                folder = line[len("folder "):]
                continue
            packer, installer, name = line.split(" ", 2)
            rows.append((packer, installer, unescape(name)))
    return folder, rows


def write_tree(root, files):
    for name, content in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)


def valid_files():
    return {
        "Varnu.exe": b"MZ app",
        "uninst.exe": b"MZ uninst",
        "Install.xml": MANIFEST,
        "rules/CustomRule.txt": "rules",
        "bin/helper.exe": b"MZ helper",
        "Skin/菜单.xml": "<menu />",
        "데이터/파일.txt": "data",
    }


def run_packer(args):
    """Exit code and the rule tags of the problem lines."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        code = pack_payload.main(args)
    return code, re.findall(r"\[([a-z-]+)\]$", err.getvalue(), re.M), err.getvalue()


class SharedNameTable(unittest.TestCase):
    def test_packer_verdict_of_every_name(self):
        folder, rows = read_name_table()
        self.assertEqual(pack_payload.UNPACK_FOLDER, folder)
        self.assertGreater(len(rows), 40)
        for packer, installer, name in rows:
            with self.subTest(name=name):
                rules = [rule for rule, _ in pack_payload.name_problems(name)]
                if packer == "ok":
                    self.assertEqual([], rules)
                    self.assertEqual("placed", installer, "a name the packer accepts must be placed")
                else:
                    self.assertIn(packer, rules)


class TreeChecks(unittest.TestCase):
    def check(self, files, extra_args=(), symlinks=()):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            for name, target in symlinks:
                os.symlink(target, os.path.join(root, name))
            return run_packer(["--check", "--tree", root] + list(extra_args))

    def test_valid_tree_with_non_ascii_names_passes(self):
        code, rules, text = self.check(valid_files())
        self.assertEqual((0, []), (code, rules), text)

    def test_each_mistake_is_named_with_its_rule(self):
        def without(name):
            files = valid_files()
            del files[name]
            return files

        def plus(**changes):
            files = valid_files()
            files.update({k.replace("__", "/"): v for k, v in changes.items()})
            return files

        def manifest(old, new):
            files = valid_files()
            self.assertIn(old, files["Install.xml"])
            files["Install.xml"] = files["Install.xml"].replace(old, new)
            return files

        cases = [
            ("no Varnu.exe", without("Varnu.exe"), "required"),
            ("no uninst.exe", without("uninst.exe"), "required"),
            ("no manifest", without("Install.xml"), "required"),
            ("manifest in other case", dict(without("Install.xml"), **{"install.xml": MANIFEST}), "required"),
            ("colon", plus(**{"a:b.txt": "x"}), "forbidden-character"),
            ("device", plus(**{"con.txt": "x"}), "device-name"),
            ("device folder", plus(**{"aux/x.txt": "x"}), "device-name"),
            ("trailing dot", plus(**{"notes.": "x"}), "trailing-dot-blank"),
            ("question mark", plus(**{"x?y": "x"}), "forbidden-character"),
            ("control character", plus(**{"a\x07b": "x"}), "forbidden-character"),
            ("case collision", plus(**{"Readme.txt": "a", "README.txt": "b"}), "case-collision"),
            ("folder case collision", plus(**{"skin/x.xml": "x"}), "case-collision"),
            ("too long", plus(**{"d/" + "a" * 199: "x"}), "path-length"),
            ("not XML", manifest("</Shortcut>", "</Shortcut"), "manifest-parse"),
            ("other encoding", manifest('encoding="UTF-8"', 'encoding="GBK"'), "manifest-parse"),
            ("source not in tree", manifest("rules\\CustomRule.txt", "rules\\Missing.txt"), "manifest-source"),
            ("source is a folder", manifest("rules\\CustomRule.txt", "rules"), "manifest-source"),
            ("no placeholder", manifest("$USERDATADIR$\\CustomRule.txt", "C:\\CustomRule.txt"), "manifest-dest"),
            ("no dest", manifest(' dest="$USERDATADIR$\\CustomRule.txt"', ""), "manifest-dest"),
            ("placeholder later", manifest("$USERDATADIR$\\CustomRule.txt", "x\\$USERDATADIR$\\a"), "manifest-dest"),
            ("dest climbs", manifest("$INSTALLDIR$\\helper.exe", "$INSTALLDIR$\\..\\helper.exe"), "manifest-dest"),
            ("dest too long", manifest("$INSTALLDIR$\\helper.exe", "$INSTALLDIR$\\" + "h" * 210), "manifest-dest"),
            ("cover in lower case", manifest('cover="TRUE"', 'cover="true"'), "manifest-keyword"),
            ("link with separator", manifest('"Varnu客户端" />\n    <Prog', '"a\\b" />\n    <Prog'), "manifest-shortcut"),
            ("link ends in dot", manifest('"卸载Varnu"', '"卸载Varnu."'), "manifest-shortcut"),
            ("no link name", manifest('<UninstallLnk name="卸载Varnu" />', ""), "manifest-shortcut"),
            ("group climbs", manifest('"Varnu 桌面版"', '"..\\x"'), "manifest-shortcut"),
            ("group absolute", manifest('"Varnu 桌面版"', '"C:\\x"'), "manifest-shortcut"),
            ("group UNC", manifest('"Varnu 桌面版"', '"\\\\server\\x"'), "manifest-shortcut"),
            ("group empty part", manifest('"Varnu 桌面版"', '"a\\\\b"'), "manifest-shortcut"),
            ("registry root", manifest('"HKEY_CURRENT_USER"', '"HKCU"'), "manifest-registry"),
            ("registry path", manifest('Path="Software\\Varnu" Key="Skin"', 'Path="" Key="Skin"'), "manifest-registry"),
            ("registry no key", manifest(' Key="Skin"', ""), "manifest-registry"),
            ("registry no value", manifest(' Value="蓝"', ""), "manifest-registry"),
            ("registry misspelt", manifest('Opreation="DEL"', 'Operation="DEL"'), "manifest-registry"),
            ("registry del case", manifest('Opreation="DEL"', 'Opreation="del"'), "manifest-keyword"),
        ]
        for label, files, rule in cases:
            with self.subTest(label):
                code, rules, text = self.check(files)
                self.assertEqual(1, code, text)
                self.assertIn(rule, rules, text)
                for line in text.splitlines()[:-1]:
                    self.assertRegex(line, r"^pack_payload: .+: .+ \[[a-z-]+\]$")

    def test_a_bad_folder_is_reported_once(self):
        code, rules, text = self.check(dict(valid_files(), **{"aux/a.txt": "a", "aux/b/c.txt": "c"}))
        self.assertEqual((1, ["device-name"]), (code, rules), text)
        self.assertIn("aux: part", text)

    def test_symlinks_are_refused(self):
        with tempfile.TemporaryDirectory() as outside:
            target = os.path.join(outside, "secret.txt")
            write_tree(outside, {"secret.txt": "s", "dir/x": "x"})
            for name, to in (("link.txt", target), ("linkdir", os.path.join(outside, "dir"))):
                with self.subTest(name):
                    code, rules, text = self.check(valid_files(), symlinks=[(name, to)])
                    self.assertEqual((1, ["symlink"]), (code, rules), text)
                    self.assertIn(name, text)

    def test_accepted_names_in_the_manifest(self):
        cases = [
            ("nested group", '"Brenwick\\Varnu"'),
            ("group ending in a dot", '"Foo Co. Ltd."'),
            ("nested group with dots", '"Foo Co. Ltd.\\Varnu 1.0"'),
        ]
        for label, group in cases:
            with self.subTest(label):
                files = valid_files()
                files["Install.xml"] = files["Install.xml"].replace('"Varnu 桌面版"', group)
                code, rules, text = self.check(files)
                self.assertEqual((0, []), (code, rules), text)

    def test_file_item_sources_match_as_the_installer_matches_them(self):
        # Without case, "/" and "\\" alike, a leading or doubled separator ignored.
        for source in ["Rules\\customrule.txt", "rules/CustomRule.txt", "\\rules\\CustomRule.txt",
                       "rules\\\\CustomRule.txt"]:
            with self.subTest(source):
                files = valid_files()
                files["Install.xml"] = files["Install.xml"].replace('"rules\\CustomRule.txt"', '"%s"' % source)
                self.assertNotEqual(valid_files()["Install.xml"], files["Install.xml"])
                code, rules, text = self.check(files)
                self.assertEqual((0, []), (code, rules), text)

    def test_allow_missing_lets_a_fixture_lack_a_program(self):
        files = valid_files()
        del files["Varnu.exe"], files["uninst.exe"]
        code, rules, text = self.check(files, ["--allow-missing", "Varnu.exe", "--allow-missing", "uninst.exe"])
        self.assertEqual((0, []), (code, rules), text)
        code, rules, text = self.check(files, ["--allow-missing", "Varnu.exe"])
        self.assertEqual((1, ["required"]), (code, rules), text)

    def test_added_files_count_as_part_of_the_tree(self):
        with tempfile.TemporaryDirectory() as extra:
            program = os.path.join(extra, "built.exe")
            write_tree(extra, {"built.exe": b"MZ built"})
            files = valid_files()
            del files["Varnu.exe"]
            self.assertEqual(0, self.check(files, ["--add", "Varnu.exe=" + program])[0])
            code, rules, text = self.check(valid_files(), ["--add", "varnu.exe=" + program])
            self.assertEqual((1, ["case-collision"]), (code, rules), text)
            code, rules, text = self.check(valid_files(), ["--add", "x:y.exe=" + program])
            self.assertEqual((1, ["forbidden-character"]), (code, rules), text)


class Packing(unittest.TestCase):
    def test_valid_tree_packs_the_same_bytes_every_time(self):
        with tempfile.TemporaryDirectory() as root:
            tree = os.path.join(root, "tree")
            write_tree(tree, valid_files())
            os.makedirs(os.path.join(tree, "Empty"))
            outs = [os.path.join(root, "a.zip"), os.path.join(root, "b.zip")]
            for out in outs:
                self.assertEqual(0, run_packer(["--tree", tree, "--out", out])[0])
            with open(outs[0], "rb") as a, open(outs[1], "rb") as b:
                self.assertEqual(a.read(), b.read())
            with zipfile.ZipFile(outs[0]) as archive:
                names = archive.namelist()
                self.assertEqual("varnu/", names[0])
                self.assertIn("varnu/Skin/菜单.xml", names)
                self.assertIn("varnu/데이터/파일.txt", names)
                self.assertIn("varnu/Empty/", names)
                self.assertEqual(b"<menu />", archive.read("varnu/Skin/菜单.xml"))

    def test_problems_pack_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            tree = os.path.join(root, "tree")
            write_tree(tree, dict(valid_files(), **{"con.txt": "x"}))
            out = os.path.join(root, "out.zip")
            code, rules, _ = run_packer(["--tree", tree, "--out", out])
            self.assertEqual((1, ["device-name"]), (code, rules))
            self.assertEqual(["tree"], os.listdir(root))

    def test_check_mode_writes_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            tree = os.path.join(root, "tree")
            write_tree(tree, valid_files())
            code, rules, _ = run_packer(["--check", "--tree", tree, "--out", os.path.join(root, "x.zip")])
            self.assertEqual((0, []), (code, rules))
            self.assertEqual(["tree"], os.listdir(root))

    def test_size_limit(self):
        saved = pack_payload.MAX_PAYLOAD_BYTES
        try:
            with tempfile.TemporaryDirectory() as root:
                tree = os.path.join(root, "tree")
                files = valid_files()
                total = sum(len(v.encode("utf-8") if isinstance(v, str) else v) for v in files.values())
                write_tree(tree, files)
                out = os.path.join(root, "out.zip")
                # The tree's bytes, then the archive with its headers, are held to the limit.
                for limit, rules in ((total - 1, ["size"]), (total, ["size"]), (10 * total, [])):
                    pack_payload.MAX_PAYLOAD_BYTES = limit
                    code, found, text = run_packer(["--tree", tree, "--out", out])
                    self.assertEqual((1 if rules else 0, rules), (code, found), text)
                    self.assertEqual(not rules, os.path.exists(out))
                    self.assertFalse(os.path.exists(out + ".tmp"))
                # --max-bytes replaces the limit, in both directions.
                for limit, option, rules in ((total - 1, 10 * total, []), (10 * total, total - 1, ["size"])):
                    pack_payload.MAX_PAYLOAD_BYTES = limit
                    code, found, text = run_packer(["--tree", tree, "--out", out, "--max-bytes", str(option)])
                    self.assertEqual((1 if rules else 0, rules), (code, found), text)
        finally:
            pack_payload.MAX_PAYLOAD_BYTES = saved


if __name__ == "__main__":
    unittest.main()
