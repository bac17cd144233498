#!/usr/bin/env python3
"""Third-party notices from the one list, components.txt beside this file.

  notices.py notices windows OUT [--cache DIR] [--crlf]
      the notices of the Windows zip: each component with its version, licence, copyright, the
      place its source can be had and the full licence texts, read from the files the list names
  notices.py copyright OUT --author NAME --email ADDRESS --year YEAR [--version VERSION]
      the Debian packages' copyright file in the machine-readable format: Ostrevo and the
      components compiled into the Linux programs, with their licence texts
  notices.py check linux|windows PROGRAM... [--link-command FILE]
      fails naming each library a program links that no paragraph of the list names: the
      NEEDED entries (ELF) or DLL names (PE) objdump prints, and for a static Windows program the
      archives and -l names of its link command

Only the standard library; objdump (Linux) or x86_64-w64-mingw32-objdump (Windows) for check.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "components.txt")
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def read_list(path=LIST):
    """The list's paragraphs as dicts; continuation lines join their field with a newline."""
    paragraphs, current, key = [], {}, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if current:
                    paragraphs.append(current)
                current, key = {}, None
            elif line[0] in " \t":
                if key is None:
                    sys.exit(f"{path}:{number}: a continuation line without a field")
                current[key] += "\n" + line.strip()
            else:
                key, sep, value = line.partition(":")
                if not sep:
                    sys.exit(f"{path}:{number}: not a field: {line}")
                current[key] = value.strip()
    if current:
        paragraphs.append(current)
    for p in paragraphs:
        if "Component" not in p:
            sys.exit(f"{path}: a paragraph without Component: {p}")
    return paragraphs


def words(paragraph, field):
    return paragraph.get(field, "").split()


def version(paragraph, target, cache):
    """The component's version as the build used it, or 'unknown' when it cannot be found."""
    how = words(paragraph, f"{target.capitalize()}-Version")
    if len(how) != 2:
        return "unknown"
    kind, name = how
    if kind == "dpkg":
        try:
            out = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", name], capture_output=True,
                                 text=True, check=True).stdout.strip()
            return out or "unknown"
        except (OSError, subprocess.CalledProcessError):
            return "unknown"
    if kind == "stamp" and cache:
        try:
            with open(os.path.join(cache, "stamps", name), encoding="utf-8") as f:
                return f.read().strip() or "unknown"
        except OSError:
            return "unknown"
    return "unknown"


def licence_file(name):
    path = name if os.path.isabs(name) else os.path.join(HERE, name)
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return path, f.read()
    except OSError as e:
        sys.exit(f"notices.py: cannot read the licence text {path}: {e.strerror}")


def shipped(paragraphs, target):
    """The paragraphs whose code the target's programs carry and whose notice they need."""
    out = []
    for p in paragraphs:
        if p.get("Notice") == "no":
            continue
        if target == "windows" and p.get("Windows-Links"):
            out.append(p)
        elif target == "linux" and p.get("Linux-Embedded") == "yes":
            out.append(p)
    return out


def write(path, text, crlf=False):
    if crlf:
        text = text.replace("\n", "\r\n")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def cmd_notices(args):
    paragraphs = shipped(read_list(), args.target)
    rule = "=" * 78
    out = [
        "Licencje składników obcych / Third-party notices",
        rule,
        "",
        "Ostrevo korzysta z poniższych bibliotek innych autorów. Przy każdej podano",
        "wersję, licencję, właścicieli praw autorskich, miejsce, skąd można pobrać",
        "jej kod źródłowy, oraz pełny tekst licencji (po angielsku, w brzmieniu",
        "autorów).",
        "",
        "Ostrevo uses the libraries below. For each: the version built, its licence,",
        "copyright, where its source can be had, and the full licence text.",
        "",
    ]
    for p in paragraphs:
        v = version(p, args.target, args.cache)
        out += [rule, p["Component"], rule, "",
                f"Version: {v}",
                f"Licence: {p.get('Licence', '')}",
                "Copyright: " + p.get("Copyright", "").replace("\n", "\n           "),
                "Source: " + p.get("Source", "").replace("VERSION", v).replace("\n", "\n        "),
                ""]
        for name in words(p, "Licence-Text"):
            path, text = licence_file(name)
            out += [f"----- {os.path.basename(os.path.dirname(path))}/{os.path.basename(path)}", "",
                    text.rstrip("\n"), ""]
    write(args.out, "\n".join(out) + "\n", args.crlf)


def dep5_licence(text, name):
    """The standalone or inline License paragraph for NAME in a machine-readable copyright file,
    its text lines indented as the format has them; None when there is none."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == f"License: {name}" and i + 1 < len(lines) and lines[i + 1].startswith(" "):
            body = []
            for follow in lines[i + 1:]:
                if not follow.startswith((" ", "\t")):
                    break
                body.append(" " + follow.strip() if follow.strip() else " .")
            return body
    return None


def indent_plain(text):
    return [" " + line.rstrip() if line.strip() else " ." for line in text.rstrip("\n").splitlines()]


def cmd_copyright(args):
    out = [
        f"Format: {DEP5_FORMAT}",
        "Upstream-Name: Ostrevo",
        f"Upstream-Contact: {args.author} <{args.email}>",
        "Comment: The programs load libxml2, zlib, libdeflate, the C and C++ runtime and,",
        " for the window, Qt 6 from Debian's packages, each with its own copyright file.",
        "",
        "Files: *",
        f"Copyright: {args.year} {args.author} <{args.email}>",
        "License: all-rights-reserved",
        "",
    ]
    licences = []
    for p in shipped(read_list(), "linux"):
        name = p["Licence"]
        copyright_lines = p.get("Copyright", "").splitlines()
        out += [f"Files: {p.get('Linux-Files', '*')}",
                "Copyright: " + "\n ".join(copyright_lines),
                f"License: {name}",
                f"Comment: {p['Component']}, compiled into the programs"
                f" (version {version(p, 'linux', None)}).", ""]
        if name not in [n for n, _ in licences]:
            body = None
            for file_name in words(p, "Licence-Text"):
                _, text = licence_file(file_name)
                body = dep5_licence(text, name) or indent_plain(text)
                break
            licences.append((name, body or []))
    out += ["License: all-rights-reserved",
            " No licence has been granted for Ostrevo; all rights are reserved by its author.", ""]
    for name, body in licences:
        out += [f"License: {name}"] + body + [""]
    write(args.out, "\n".join(out).rstrip("\n") + "\n")


def linked_names(target, program, link_command):
    """The library names a program links, as the list writes them."""
    objdump = "objdump" if target == "linux" else "x86_64-w64-mingw32-objdump"
    dump = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    pattern = r"^\s*NEEDED\s+(\S+)" if target == "linux" else r"^\s*DLL Name:\s*(\S+)"
    names = set(re.findall(pattern, dump, re.M))
    if link_command:
        with open(link_command, encoding="utf-8") as f:
            for token in shlex.split(f.read()):
                if token.startswith("-l") and len(token) > 2:
                    names.add(token[2:])
                elif token.endswith(".a") and not os.path.basename(token).startswith("libostrevo"):
                    names.add(os.path.basename(token))
    return names


# The exit code of a check skipped (ctest's SKIP_RETURN_CODE of the tests).
SKIPPED = 77


def cmd_check(args):
    known = set()
    for p in read_list():
        known.update(words(p, f"{args.target.capitalize()}-Links"))
    # DLL names are case-insensitive on Windows; an archive libNAME.a or libNAME.dll.a is the
    # library -lNAME.
    lowered = {k.lower() for k in known}
    def listed(name):
        candidates = {name.lower()}
        m = re.fullmatch(r"lib(.+?)(\.dll)?\.a|(.+)\.dll", name, re.I)
        if m:
            candidates.add((m.group(1) or m.group(3)).lower())
        if any(c in lowered for c in candidates):
            return True
        # Windows' API sets, which the system maps to its own DLLs.
        return args.target == "windows" and name.lower().startswith("api-ms-win-")
    # A build that makes only the test programs (the sanitizer build) has no programs to check.
    absent = [p for p in args.programs if not os.path.exists(p)]
    if absent:
        print("skipped: not built: " + ", ".join(absent))
        return SKIPPED
    missing = []
    for program in args.programs:
        for name in sorted(linked_names(args.target, program, args.link_command)):
            if not listed(name):
                missing.append(f"{program}: {name}")
    if missing:
        print("libraries linked but not in packaging/notices/components.txt:")
        print("\n".join("  " + m for m in missing))
        return 1
    print(f"every library the programs link is on the list ({', '.join(args.programs)})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    n = sub.add_parser("notices")
    n.add_argument("target", choices=["windows"])
    n.add_argument("out")
    n.add_argument("--cache", help="scripts/windows-deps.sh's cache folder (its stamps give versions)")
    n.add_argument("--crlf", action="store_true", help="Windows line ends")
    c = sub.add_parser("copyright")
    c.add_argument("out")
    c.add_argument("--author", required=True)
    c.add_argument("--email", required=True)
    c.add_argument("--year", required=True)
    k = sub.add_parser("check")
    k.add_argument("target", choices=["linux", "windows"])
    k.add_argument("programs", nargs="+")
    k.add_argument("--link-command", help="a file holding the Windows program's link command")
    args = parser.parse_args()
    if args.command == "notices":
        cmd_notices(args)
    elif args.command == "copyright":
        cmd_copyright(args)
    else:
        sys.exit(cmd_check(args))


if __name__ == "__main__":
    main()
