#!/usr/bin/env python3
"""Compares the Windows command line under wine with the Linux one on the same documents.

    compare_windows.py LINUX_CLI WINDOWS_CLI WINE SAMPLES_DIR

Each sample document (those in SAMPLES_DIR and its folders) is put twice into a folder of
documents, with its permission bits and times: under its own name, and under a name with Polish
letters in a folder with spaces. Both programs then run `analyze --json -r`, `repair
--json -r` and, on a fresh copy, `repair --salvage --json -r` over their own copy of that folder,
started in the folder above it so that the paths they are given are the same relative path.
Their JSON must be the same object for object, apart from the spelling of the paths
(backslashes on Windows), and the files they leave must be the same: the same names, backups
byte for byte with the same permission bits (read-only on Windows) and modification time (to the
100 ns that Windows keeps), repaired copies entry for entry with the same names and uncompressed
bytes (only the entries' times differ). Prints what differs and exits 1 when anything does.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

POLISH_FOLDER = 'Moje dokumenty – źródła'
POLISH_PREFIX = 'Zażółć gęślą jaźń '
PATH_FIELDS = ('source', 'output_path', 'backup_path')


SUFFIXES = ('.xlsx', '.xlsm', '.xltx', '.xltm', '.docx', '.docm', '.dotx', '.dotm')


def documents(folder):
    """The documents below `folder`, as paths relative to it."""
    found = []
    for base, _, names in os.walk(folder):
        found.extend(os.path.relpath(os.path.join(base, n), folder) for n in names if n.lower().endswith(SUFFIXES))
    return sorted(found)


def populate(folder, samples_dir, samples):
    plain = os.path.join(folder, 'dokumenty')
    polish = os.path.join(plain, POLISH_FOLDER)
    os.makedirs(polish)
    for rel in samples:
        target = os.path.join(plain, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(samples_dir, rel), target)
        shutil.copy2(os.path.join(samples_dir, rel), os.path.join(polish, POLISH_PREFIX + os.path.basename(rel)))


def run(command, cwd):
    p = subprocess.run(command, cwd=cwd, capture_output=True)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


def objects(stdout):
    """The JSON objects by the source they name, with paths spelled with '/'."""
    found = {}
    for line in stdout.splitlines():
        obj = json.loads(line)
        for key in PATH_FIELDS:
            if key in obj:
                obj[key] = obj[key].replace('\\', '/')
        found[obj['source']] = obj
    return found


def tree(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            files[os.path.relpath(path, folder).replace(os.sep, '/')] = path
    return files


def entries(path):
    try:
        with zipfile.ZipFile(path) as z:
            return [(i.filename, z.read(i.filename)) for i in z.infolist()]
    except Exception as e:  # an unreadable copy compares by the kind of failure
        return type(e).__name__


def main():
    linux_cli, windows_cli, wine, samples_dir = [os.path.abspath(a) if os.sep in a else a for a in sys.argv[1:5]]
    samples = documents(samples_dir)
    work = tempfile.mkdtemp(prefix='ostrevo-compare.')
    problems = []
    compared = {'reports': 0, 'files': 0, 'entries': 0}
    try:
        for label, args in (('analyze', ['analyze']), ('repair', ['repair']),
                            ('repair --salvage', ['repair', '--salvage'])):
            runs = {}
            for system, command in (('linux', [linux_cli]), ('windows', [wine, windows_cli])):
                folder = os.path.join(work, label.replace(' ', ''), system)
                populate(folder, samples_dir, samples)
                code, out, err = run(command + args + ['--json', '-q', '-j', '1', '-r', 'dokumenty'], folder)
                runs[system] = (code, objects(out), err, tree(os.path.join(folder, 'dokumenty')))
            (lcode, lobj, lerr, ltree), (wcode, wobj, werr, wtree) = runs['linux'], runs['windows']
            if lcode != wcode:
                problems.append(f'{label}: exit code {lcode} on Linux, {wcode} on Windows')
            if lerr.replace('\\', '/') != werr.replace('\\', '/'):
                problems.append(f'{label}: standard error differs:\n{lerr}\n---\n{werr}')
            if sorted(lobj) != sorted(wobj):
                problems.append(f'{label}: other documents: {sorted(set(lobj) ^ set(wobj))}')
            for source in sorted(set(lobj) & set(wobj)):
                compared['reports'] += 1
                if lobj[source] != wobj[source]:
                    problems.append(f'{label}: {source}:\n  {json.dumps(lobj[source], ensure_ascii=False)}\n'
                                    f'  {json.dumps(wobj[source], ensure_ascii=False)}')
            if sorted(ltree) != sorted(wtree):
                problems.append(f'{label}: other files: {sorted(set(ltree) ^ set(wtree))}')
            for name in sorted(set(ltree) & set(wtree)):
                compared['files'] += 1
                if '_NAPRAWIONY' not in name:  # sources and backups keep the source's mode and time
                    ls, ws = os.stat(ltree[name]), os.stat(wtree[name])
                    if (ls.st_mode & 0o777, ls.st_mtime_ns // 100) != (ws.st_mode & 0o777, ws.st_mtime_ns // 100):
                        problems.append(f'{label}: {name}: mode {ls.st_mode & 0o777:o} and time '
                                        f'{ls.st_mtime_ns} on Linux, {ws.st_mode & 0o777:o} and '
                                        f'{ws.st_mtime_ns} on Windows')
                with open(ltree[name], 'rb') as a, open(wtree[name], 'rb') as b:
                    if a.read() == b.read():
                        continue
                la, wa = entries(ltree[name]), entries(wtree[name])
                if la != wa:
                    problems.append(f'{label}: {name}: the entries differ')
                else:
                    compared['entries'] += len(la)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print('DIFFERENT ' + p)
    print(f'{len(samples)} samples, each under two names: {compared["reports"]} reports and '
          f'{compared["files"]} files compared ({compared["entries"]} entries of copies whose '
          f'entry times differ): {"no differences" if not problems else f"{len(problems)} differences"}')
    return 1 if problems else 0


sys.exit(main())
