#!/usr/bin/env python3
"""Writes the installer's two file lists from the folder it installs (the Windows zip's folder):
install_files.nsh puts every file of it, and uninstall_files.nsh takes away exactly those files
and then the folders among them that are left empty, deepest first.

    installer_lists.py FOLDER OUT_FOLDER
"""
import os
import sys


def nsis(text: str) -> str:
    """Text inside an NSIS string in double quotes."""
    return text.replace("$", "$$").replace('"', '$\\"')


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    stage, out = sys.argv[1], sys.argv[2]
    folders, files = [], []
    for top, dirs, names in os.walk(stage):
        dirs.sort()
        rel = os.path.relpath(top, stage)
        rel = "" if rel == "." else rel.replace("/", "\\")
        if rel:
            folders.append(rel)
        for name in sorted(names):
            files.append((rel, name, os.path.join(top, name)))
    if not files:
        print(f"installer_lists.py: {stage} holds no file", file=sys.stderr)
        return 1
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "install_files.nsh"), "w", encoding="utf-8") as f:
        last = None
        for rel, name, path in files:
            if rel != last:
                f.write(f'SetOutPath "$INSTDIR{nsis(chr(92) + rel if rel else "")}"\n')
                last = rel
            f.write(f'File "{nsis(os.path.abspath(path))}"\n')
        f.write('SetOutPath "$INSTDIR"\n')
    with open(os.path.join(out, "uninstall_files.nsh"), "w", encoding="utf-8") as f:
        for rel, name, _ in files:
            f.write(f'Delete "$INSTDIR\\{nsis(rel + chr(92) if rel else "")}{nsis(name)}"\n')
        for rel in sorted(folders, key=lambda r: r.count("\\"), reverse=True):
            f.write(f'RMDir "$INSTDIR\\{nsis(rel)}"\n')
    return 0


if __name__ == "__main__":
    sys.exit(main())
