#!/usr/bin/env python3
"""Checks an application tree and packs it into the installer's payload archive.

Every member lies under the top folder "varnu/", folders get entries of their own, files
are deflated, and the bytes depend only on the tree's names and contents: members are
sorted and carry one fixed time, so the same tree always gives the same archive.

Before anything is packed the tree is held to the installer's own rules: the programs and
the manifest it needs, names that Windows can hold and that the installer unpacks under
the same name, no symlinks, a manifest the installer can use, a bounded size. Each problem
is one line naming the file and the rule; any problem fails the run and packs nothing.
With --check the tree is only checked.
"""
import argparse
import codecs
import os
import re
import stat
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

FIXED_TIME = (2026, 1, 1, 12, 0, 0)
TOP = "varnu/"
REQUIRED = ("Varnu.exe", "uninst.exe", "Install.xml")
MANIFEST = "Install.xml"

# Longest path the installer builds: 259 UTF-16 units before the terminator.
PATH_CHARS = 259
# The archive reader takes member names of at most 259 bytes.
NAME_BYTES = 259
# Paths are measured under the folders of a user whose profile folder has 20 characters,
# the longest local account name.
_PROFILE = "C:\\Users\\abcdefghijklmnopqrst"
# The installer stages in a folder it makes in the temporary folder: "Varnu-" and eight
# hexadecimal digits.
UNPACK_FOLDER = _PROFILE + "\\AppData\\Local\\Temp\\Varnu-00000000"
INSTALL_FOLDER = _PROFILE + "\\AppData\\Roaming\\Varnu"
PROGRAMS_FOLDER = _PROFILE + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
DESKTOP_FOLDER = _PROFILE + "\\Desktop"
QUICK_LAUNCH_FOLDER = _PROFILE + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"
# Largest payload (the tree's file bytes, and the archive): one step below the largest
# that was seen to install (bench/payload_limit.sh; the README has the figures).
MAX_PAYLOAD_BYTES = 768 * 1024 * 1024

FORBIDDEN_CHARS = '<>:"/\\|?*'
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
DEVICE_DIGITS = "0123456789\u00b9\u00b2\u00b3"

SHORTCUT_LINKS = ("DesktopLnk", "ProgramGroupLnk", "UninstallLnk")
REGISTRY_ATTRIBUTES = ("Root", "Path", "Key", "Value", "Opreation", "cover")
REGISTRY_ROOTS = ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER")
PLACEHOLDERS = ("$INSTALLDIR$", "$USERDATADIR$")


def show(text):
    """A name quoted for a message, control characters as \\xNN."""
    return '"%s"' % "".join("\\x%02x" % ord(c) if ord(c) < 0x20 else c for c in text)


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def fold(name):
    """Case folding as Windows compares names: one upper-case unit per character."""
    out = []
    for c in name:
        upper = c.upper()
        out.append(upper if len(upper) == 1 else c)
    return "".join(out)


def is_device_name(segment):
    base = segment.split(".", 1)[0].rstrip(" ").upper()
    if base in DEVICE_NAMES:
        return True
    return len(base) == 4 and base[:3] in ("COM", "LPT") and base[3] in DEVICE_DIGITS


def segment_problem(segment):
    """(rule, text) for a file or folder name Windows cannot hold as written, or None."""
    if segment == "":
        return "empty-segment", "has an empty part (a doubled, leading or trailing '/')"
    if segment.strip(". ") == "":
        return "dots-segment", "part %s names the folder itself or its parent" % show(segment)
    bad = sorted({c for c in segment if ord(c) < 0x20 or c in FORBIDDEN_CHARS})
    if bad:
        shown = ", ".join("U+%04X" % ord(c) if ord(c) < 0x20 else "'%s'" % c for c in bad)
        return "forbidden-character", "part %s holds %s, which Windows forbids in names" % (show(segment), shown)
    if segment[-1] in ". ":
        return "trailing-dot-blank", "part %s ends in a dot or blank, which Windows drops" % show(segment)
    if is_device_name(segment):
        return "device-name", "part %s is a device name on Windows" % show(segment)
    return None


def name_problems(name, folder=False):
    """Problems of one member name (relative, '/'-separated) under the installer's rules."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return [("encoding", "is not valid UTF-8")]
    problems = []
    for segment in name.split("/"):
        problem = segment_problem(segment)
        if problem:
            problems.append(problem)
    if problems:
        return problems
    stored = TOP + name + ("/" if folder else "")
    if len(stored.encode("utf-8")) > NAME_BYTES:
        problems.append(("name-length", "is %d bytes in the archive; the installer reads at most %d"
                         % (len(stored.encode("utf-8")), NAME_BYTES)))
    unpacked = UNPACK_FOLDER + "\\" + (TOP + name).replace("/", "\\")
    if utf16_length(unpacked) > PATH_CHARS:
        problems.append(("path-length", "unpacks to a path of %d characters under %s; at most %d fit"
                         % (utf16_length(unpacked), UNPACK_FOLDER, PATH_CHARS)))
    return problems


def plain_name_problem(name):
    """The installer's rule for link names: one plain name, nothing Windows would change."""
    if name == "":
        return "is empty"
    if ".." in name:
        return "holds '..'"
    bad = sorted({c for c in name if ord(c) < 0x20 or c in FORBIDDEN_CHARS})
    if bad:
        return "holds %s, which a link or folder name cannot hold" % ", ".join(
            "U+%04X" % ord(c) if ord(c) < 0x20 else "'%s'" % c for c in bad)
    if name[-1] in ". ":
        return "ends in a dot or blank"
    if is_device_name(name):
        return "is a device name on Windows"
    return None


def group_segments(name):
    """The program group's folders, trailing dots and blanks dropped, or (None, problem)."""
    if name == "":
        return None, "is empty"
    segments = []
    for segment in name.split("\\"):
        trimmed = segment.rstrip(". ")
        problem = plain_name_problem(trimmed)
        if problem:
            return None, "part %s %s" % (show(segment), problem)
        segments.append(trimmed)
    return segments, None


class Problems:
    def __init__(self):
        self.lines = []

    def add(self, where, rule, text):
        where = "".join("\\x%02x" % ord(c) if ord(c) < 0x20 else c for c in where)
        self.lines.append("%s: %s [%s]" % (where, text, rule))


# ---- the tree ----------------------------------------------------------------------------

def walk_tree(tree, problems):
    """Files (name -> path) and folders of the tree; symlinks and special files refused."""
    files, dirs, sizes = {}, set(), {}

    def visit(folder, prefix):
        try:
            entries = sorted(os.scandir(folder), key=lambda e: e.name)
        except OSError as error:
            problems.add(folder, "unreadable", "cannot be listed: %s" % error.strerror)
            return
        for entry in entries:
            name = prefix + entry.name
            if entry.is_symlink():
                problems.add(entry.path, "symlink", "is a symlink; the payload takes real files and "
                             "folders only: copy the target into the tree")
                continue
            mode = entry.stat(follow_symlinks=False).st_mode
            if stat.S_ISDIR(mode):
                dirs.add(name)
                visit(entry.path, name + "/")
            elif stat.S_ISREG(mode):
                files[name] = entry.path
                sizes[name] = entry.stat(follow_symlinks=False).st_size
            else:
                problems.add(entry.path, "special-file", "is not a regular file or folder")

    visit(tree, "")
    return files, dirs, sizes


def add_parents(name, dirs):
    parts = name.split("/")[:-1]
    for i in range(len(parts)):
        dirs.add("/".join(parts[: i + 1]))


def check_names(files, dirs, where, problems):
    # A folder's bad part is reported for the folder, not again for everything inside it.
    found = {}
    for name in sorted(set(files) | dirs):
        own = name_problems(name, folder=name in dirs)
        found[name] = set(own)
        inherited = found.get(name.rsplit("/", 1)[0], set()) if "/" in name else set()
        for rule, text in own:
            if (rule, text) not in inherited:
                problems.add(where(name), rule, text)
    seen = {}
    for name in sorted(set(files) | dirs):
        key = fold(name)
        if key in seen:
            other = seen[key]
            if other == name:
                text = "is both a file and a folder"
            else:
                text = "differs from %s only in case; Windows keeps one of them" % show(other)
            problems.add(where(name), "case-collision", text)
        else:
            seen[key] = name


def check_required(files, dirs, allowed_missing, where, problems):
    folded = {fold(name): name for name in set(files) | dirs}
    for name in REQUIRED:
        if name in files:
            continue
        if name in dirs:
            problems.add(where(name), "required", "is a folder; the installer needs the file %s" % name)
        elif fold(name) in folded:
            problems.add(where(folded[fold(name)]), "required",
                         "the installer needs this file named exactly %s" % name)
        elif name not in allowed_missing:
            problems.add(where(name), "required", "is missing; every payload carries %s at the top"
                         % name)


# ---- the manifest ------------------------------------------------------------------------

def parse_manifest(data):
    """Top-level elements of Install.xml, or (None, problem text)."""
    if data.startswith(codecs.BOM_UTF8):
        data = data[len(codecs.BOM_UTF8):]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        return None, "is not UTF-8 text (byte %d)" % error.start
    declaration = re.match(r"\s*<\?xml\b[^>]*\?>", text)
    if declaration:
        encoding = re.search(r"""encoding\s*=\s*["']([^"']*)["']""", declaration.group())
        if encoding and encoding.group(1).lower() not in ("utf-8", "utf8"):
            return None, "declares encoding %s; the installer reads the manifest as UTF-8" % show(encoding.group(1))
        # Blanked, not removed, so that parse errors keep their line numbers.
        text = re.sub(r"[^\n]", " ", declaration.group()) + text[declaration.end():]
    if "<!DOCTYPE" in text:
        return None, "holds a document type declaration, which the installer's XML reader does not take"
    # The manifest has several top-level elements: parse them inside one wrapper.
    try:
        root = ElementTree.fromstring("<manifest>" + text + "</manifest>")
    except ElementTree.ParseError as error:
        return None, "does not parse as XML: %s" % re.sub(r": line \d+, column \d+$", "", str(error)) + \
            " (line %d)" % error.position[0]
    elements = list(root)
    if not elements:
        return None, "holds no element"
    return elements, None


def check_file_items(first, files, dirs, where, problems):
    folded = {fold(name): name for name in files}
    folded_dirs = {fold(d.rstrip("/")) for d in dirs}
    for item in first:
        source = item.get("source")
        if source is None:
            continue
        label = "<%s source=%s>" % (item.tag, show(source))
        # Matched as the installer matches it, the way the file system finds files:
        # without case, "/" and "\\" alike, leading and doubled separators ignored.
        parts = [part for part in source.replace("/", "\\").split("\\") if part]
        name = "/".join(parts)
        if not parts:
            problems.add(where, "manifest-source", "%s: the source is empty" % label)
        elif fold(name) in folded:
            pass
        elif fold(name) in folded_dirs:
            problems.add(where, "manifest-source", "%s: names a folder, not a file" % label)
        else:
            problems.add(where, "manifest-source", "%s: names no file in the tree" % label)
        dest = item.get("dest")
        placeholder = next((p for p in PLACEHOLDERS if dest is not None and dest.startswith(p)), None)
        if placeholder is None:
            problems.add(where, "manifest-dest", "%s: dest=%s must begin with $INSTALLDIR$ or "
                         "$USERDATADIR$" % (label, show(dest if dest is not None else "")))
        else:
            rest = dest[len(placeholder):]
            problem = None
            if any(p in rest for p in PLACEHOLDERS):
                problem = "holds a second placeholder"
            elif not rest.startswith("\\"):
                problem = "must go on with '\\' and a file name after %s" % placeholder
            else:
                for segment in rest[1:].split("\\"):
                    found = segment_problem(segment)
                    if found:
                        problem = found[1]
                        break
            if problem is None and utf16_length(INSTALL_FOLDER + rest) > PATH_CHARS:
                problem = "gives a path of %d characters under %s; at most %d fit" % (
                    utf16_length(INSTALL_FOLDER + rest), INSTALL_FOLDER, PATH_CHARS)
            if problem:
                problems.add(where, "manifest-dest", "%s: dest=%s %s" % (label, show(dest), problem))
        cover = item.get("cover")
        if cover is not None and cover not in ("TRUE", "FALSE") and cover.strip().upper() in ("TRUE", "FALSE"):
            problems.add(where, "manifest-keyword", "%s: cover=%s: the installer matches exactly "
                         "\"TRUE\"; write \"TRUE\" or \"FALSE\"" % (label, show(cover)))


def check_shortcuts(elements, where, problems):
    texts = {}
    for section in (e for e in elements if e.tag == "Shortcut"):
        for item in section:
            if item.tag in SHORTCUT_LINKS or item.tag in ("ProgramGroupName", "ToolTip"):
                text = item.get("name", "")
                texts[item.tag] = text
                if utf16_length(text) >= PATH_CHARS + 1:
                    problems.add(where, "manifest-shortcut", "<%s>: the text has %d characters; the "
                                 "installer takes at most %d" % (item.tag, utf16_length(text), PATH_CHARS))
    for tag in SHORTCUT_LINKS + ("ProgramGroupName",):
        if tag not in texts:
            problems.add(where, "manifest-shortcut", "<Shortcut> has no <%s name=...>; the installer "
                         "needs it" % tag)
    links = {}
    for tag in SHORTCUT_LINKS:
        if tag in texts:
            problem = plain_name_problem(texts[tag])
            if problem:
                problems.add(where, "manifest-shortcut", "<%s name=%s>: a link name %s" % (tag, show(texts[tag]), problem))
            else:
                links[tag] = texts[tag] + ".lnk"
    group = None
    if "ProgramGroupName" in texts:
        segments, problem = group_segments(texts["ProgramGroupName"])
        if problem:
            problems.add(where, "manifest-shortcut", "<ProgramGroupName name=%s>: %s"
                         % (show(texts["ProgramGroupName"]), problem))
        else:
            group = PROGRAMS_FOLDER + "\\" + "\\".join(segments)
    paths = []
    if "DesktopLnk" in links:
        paths.append(("DesktopLnk", DESKTOP_FOLDER + "\\" + links["DesktopLnk"]))
    if "ProgramGroupLnk" in links:
        paths.append(("ProgramGroupLnk", QUICK_LAUNCH_FOLDER + "\\" + links["ProgramGroupLnk"]))
    if group:
        for tag in ("ProgramGroupLnk", "UninstallLnk"):
            if tag in links:
                paths.append((tag, group + "\\" + links[tag]))
    for tag, path in paths:
        if utf16_length(path) > PATH_CHARS:
            problems.add(where, "manifest-shortcut", "<%s>: the link %s has %d characters; at most %d fit"
                         % (tag, path, utf16_length(path), PATH_CHARS))


def check_registry(elements, where, problems):
    for section in (e for e in elements if e.tag == "Registrys"):
        for item in section:
            label = "<%s Path=%s Key=%s>" % (item.tag, show(item.get("Path", "")), show(item.get("Key", "")))
            known = set(REGISTRY_ATTRIBUTES)
            if section is elements[0]:
                known |= {"source", "dest"}  # the first element's children are file items too
            for name in sorted(set(item.attrib) - known):
                problems.add(where, "manifest-registry", "%s: unknown attribute %s; the installer reads "
                             "%s" % (label, name, ", ".join(REGISTRY_ATTRIBUTES)))
            root = item.get("Root")
            if root not in REGISTRY_ROOTS:
                problems.add(where, "manifest-registry", "%s: Root=%s must be HKEY_LOCAL_MACHINE or "
                             "HKEY_CURRENT_USER" % (label, show(root if root is not None else "")))
            path = item.get("Path", "")
            if path == "" or any(part == "" for part in path.split("\\")):
                problems.add(where, "manifest-registry", "%s: Path must name a key, without leading, "
                             "trailing or doubled '\\'" % label)
            if "Key" not in item.attrib:
                problems.add(where, "manifest-registry", "%s: Key is missing (Key=\"\" names the "
                             "default value)" % label)
            deleting = item.get("Opreation") == "DEL"
            if not deleting and "Value" not in item.attrib:
                problems.add(where, "manifest-registry", "%s: Value is missing" % label)
            for name, keyword in (("Opreation", "DEL"), ("cover", "FALSE"), ("cover", "TRUE")):
                text = item.get(name)
                if text is not None and text != keyword and text.strip().upper() == keyword:
                    problems.add(where, "manifest-keyword", "%s: %s=%s: the installer matches exactly "
                                 "%s" % (label, name, show(text), show(keyword)))


def check_manifest(path, files, dirs, problems):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        problems.add(path, "manifest-parse", "cannot be read: %s" % error.strerror)
        return
    elements, problem = parse_manifest(data)
    if problem:
        problems.add(path, "manifest-parse", problem)
        return
    check_file_items(elements[0], files, dirs, path, problems)
    check_shortcuts(elements, path, problems)
    check_registry(elements, path, problems)


# ---- the whole check and the packing -----------------------------------------------------

def check_tree(tree, additions, allowed_missing, limit, problems):
    """Checks everything; returns (files, dirs) to pack."""
    files, dirs, sizes = {}, set(), {}
    if tree:
        if not os.path.isdir(tree):
            problems.add(tree, "tree", "is not a folder")
        else:
            files, dirs, sizes = walk_tree(tree, problems)
    added = {}
    for item in additions:
        name, _, path = item.partition("=")
        if not name or not path:
            problems.add(item, "add", "--add wants NAME=PATH")
            continue
        if not os.path.isfile(path):
            problems.add(path, "add", "is not a file (added as %s)" % name)
            continue
        added[name] = path
    # An added name replaces the tree's file of exactly that name.
    for name, path in added.items():
        files[name] = path
        sizes[name] = os.path.getsize(path)
        add_parents(name, dirs)

    def where(name):
        if name in added:
            return "%s (added as %s)" % (added[name], name)
        if tree:
            return os.path.join(tree, *name.split("/"))
        return name

    check_names(files, dirs, where, problems)
    check_required(files, dirs, allowed_missing, where, problems)
    if MANIFEST in files:
        check_manifest(files[MANIFEST], files, dirs, problems)
    total = sum(sizes.values())
    if total > limit:
        problems.add(tree or "payload", "size", "holds %d bytes; a payload may hold at most %d"
                     % (total, limit))
    return files, dirs


def add_dir(archive, name):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.create_system = 3
    info.external_attr = (0o40755 << 16) | 0x10
    archive.writestr(info, b"")


def add_file(archive, name, path):
    with open(path, "rb") as f:
        data = f.read()
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data, compresslevel=9)


def pack(out, files, dirs, limit):
    """Writes the archive; 0, or 1 when it would exceed the size limit."""
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        add_dir(archive, TOP)
        for name in sorted(set(files) | {d + "/" for d in dirs}):
            if name.endswith("/"):
                add_dir(archive, TOP + name)
            else:
                add_file(archive, TOP + name, files[name])
    size = os.path.getsize(tmp)
    if size > limit:
        os.remove(tmp)
        print("pack_payload: %s: the archive would hold %d bytes; a payload may hold at most %d [size]"
              % (out, size, limit), file=sys.stderr)
        return 1
    os.replace(tmp, out)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", help="archive to write (not with --check)")
    parser.add_argument("--check", action="store_true", help="only check the tree; print its problems")
    parser.add_argument("--tree", help="folder whose content goes under varnu/")
    parser.add_argument("--add", action="append", default=[], metavar="NAME=PATH",
                        help="a further file, NAME relative to varnu/ (replaces one of the tree)")
    parser.add_argument("--allow-missing", action="append", default=[], choices=REQUIRED,
                        help="a required member this (test) payload lacks on purpose")
    parser.add_argument("--max-bytes", type=int, metavar="N",
                        help="another size limit, only for measuring where installers stop starting")
    args = parser.parse_args(argv)
    if args.max_bytes is not None:
        if args.max_bytes <= 0:
            parser.error("--max-bytes wants a positive number")
    if not args.check and not args.out:
        parser.error("--out is required unless --check is given")

    problems = Problems()
    limit = args.max_bytes if args.max_bytes is not None else MAX_PAYLOAD_BYTES
    files, dirs = check_tree(args.tree, args.add, set(args.allow_missing), limit, problems)
    for line in problems.lines:
        print("pack_payload: " + line, file=sys.stderr)
    if problems.lines:
        print("pack_payload: %d problem(s); nothing was packed" % len(problems.lines), file=sys.stderr)
        return 1
    if args.check:
        print("pack_payload: %s: no problems" % (args.tree or "payload"))
        return 0
    return pack(args.out, files, dirs, limit)


if __name__ == "__main__":
    sys.exit(main())
