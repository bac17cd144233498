#!/usr/bin/env python3
"""Records the analysis reports of a large set of sound and damaged packages.

    bench/report_corpus.py [--mode analyze|repair|salvage] CLI OUT_DIR [SAMPLES_DIR]

Builds damaged variants of every sample package (deterministically: the same variants on every
run), runs `CLI analyze --json` on each sample and variant, and writes one file per document into
OUT_DIR/reports holding the exit status, standard output and standard error. With `--mode
repair` or `--mode salvage` it runs `CLI repair --json` (with `--salvage`) on a copy of each
document in a folder of its own instead and adds, for every file the run wrote there, its name
and the SHA-256 of each entry's uncompressed bytes (of the whole file where it is no ZIP that
Python reads), so that the copies are compared as well as the reports. Run it with two
builds of the program into two folders and compare them with `diff -r`: an engine change that
must not alter any report passes when the folders are identical.

The variants damage one XML part at a time (cut short, stray markup, an undeclared entity, a NUL
behind the root, entities from an internal subset, UTF-16 instead of UTF-8, a duplicate entry),
add structures that the checks report (filters, panes, merges, dimensions, validations,
hyperlinks, formats, relationship ids, formulas, style and table counts, sheet names, defined
names, dangling and empty relationships, tracked changes) at the start and at the end of a
part, and damage the container (a wrong CRC-32, a damaged compressed byte, a cut file, a
missing entry). Random variants insert markup at random places of up to three parts, or change
random bytes of the archive; they are the same on every run.
"""
import concurrent.futures
import hashlib
import os
import shutil
import random
import struct
import subprocess
import sys
import zipfile

# Variants per sample with random markup inserted into its parts, and with random bytes of the
# archive changed.
RANDOM_VARIANTS = 40

SNIPPETS = (
    '<dimension ref="A1:ZZZZ1"/><autoFilter ref="A1:ZZ99999"/>'
    '<sheetViews><sheetView><pane ySplit="60" xSplit="abc" topLeftCell="A99"/></sheetView></sheetViews>'
    '<mergeCells count="2"><mergeCell ref="A1"/><mergeCell ref="A1:B2"/></mergeCells>'
    '<dataValidations count="+5"><dataValidation sqref="A:A"/><!--c--><?p q?></dataValidations>'
    '<hyperlinks><hyperlink ref=""/><hyperlink ref="B1:"/></hyperlinks>'
    '<conditionalFormatting sqref="A1:"/><conditionalFormatting sqref=""/>'
    '<x><f> #NAME?+(1 <y/>tail</f><f></f></x>'
    '<cellXfs count=" 07 "><xf/><!--x--></cellXfs><cellStyleXfs count="q"><xf/></cellStyleXfs>'
    '<tableColumns count="+9"><tableColumn/></tableColumns>'
    '<sheets><sheet name="A"/><sheet name="A" state="veryHidden"/><sheet/></sheets>'
    '<definedNames><definedName name="n"> #REF!A1 <b/>x</definedName></definedNames>'
    '<Relationship Id="rX" Target="missing.xml"/><!--c--><?pi Target="nope" Id="rZ"?>'
    '<Relationship Target=""/><Relationship TargetMode="External" Target="http://x"/>'
)
CELLS_SNIPPET = '<sheetData><row><c r="XFE3"><f>SUM((#REF!</f></c><c r="D2000000"/></row></sheetData>'
R_SNIPPET = '<hyperlinks><hyperlink ref="A1" r:id="rId99"/></hyperlinks><drawing r:id=""/>'
W_SNIPPET = '<w:p><w:ins/><w:del/><w:ins><w:del/></w:ins></w:p>'


# Pieces of markup inserted at random places by the random variants.
TOKENS = [
    '&amp;', '&lt;', '&#65;', '&#0;', '&e;', '&bogus;', '<!--c-->', '<?p x?>', '<![CDATA[(]]>', '<f>', '</f>',
    '<f>#REF!(</f>', '<hyperlinks><hyperlink ref="" r:id="rId7"/></hyperlinks>', '<dimension ref="A0"/>',
    '<mergeCells><mergeCell ref="Q1"/></mergeCells>', '<autoFilter ref="A1:ZZ1"/>', '<c r="ZZ9"/>',
    '<row><c r="B99999"/></row>', '<sheetViews><sheetView><pane ySplit="nan"/></sheetView></sheetViews>',
    '<dataValidations count="x"><a sqref="A:B"/></dataValidations>', '<conditionalFormatting sqref="A1,"/>',
    '<w:ins/>', '<Relationship Target="x"/>', '\x00', ' xmlns:q="urn:q"', ' a="1"', ' r:id="rId1"', '"', "'",
    '<', '>', '/>', '</', '&', '\n', '\xe9', ']]>', '<!DOCTYPE x>',
]
DTDS = ['<!DOCTYPE r [<!ENTITY e "(#REF!">]>', '<!DOCTYPE r [<!ENTITY e "<f>(</f>"><!ATTLIST c r CDATA "ZZ99">]>']


def random_mutation(data, rnd):
    text = data.decode('utf-8', 'surrogateescape')
    for _ in range(rnd.randint(1, 4)):
        p = rnd.randrange(len(text) + 1)
        text = text[:p] + rnd.choice(TOKENS) + text[p:]
    if rnd.random() < 0.3:
        at = text.find('?>') + 2 if text.startswith('<?xml') else 0
        text = text[:at] + rnd.choice(DTDS) + text[at:]
    return text.encode('utf-8', 'surrogateescape')


def root_open_end(text):
    """Index just behind the '>' of the root's start tag, or None."""
    i = 0
    while True:
        i = text.find('<', i)
        if i < 0:
            return None
        if text.startswith('<?', i) or text.startswith('<!', i):
            i += 2
            continue
        j = text.find('>', i)
        if j < 0:
            return None
        if text[j - 1] == '/':
            return None
        return j + 1


def mutations(name, data, rnd):
    """(label, new bytes or None to drop) for one XML part."""
    out = []
    n = len(data)
    if n > 2:
        out.append(('cut', data[:rnd.randrange(1, n)]))
        p = rnd.randrange(0, n)
        out.append(('stray', data[:p] + b'<<x' + data[p:]))
    out.append(('nul', data + b'\x00<junk/>'))
    out.append(('empty', b''))
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        return out
    at = root_open_end(text)
    if at is not None:
        snippets = SNIPPETS
        if 'xmlns:r=' in text:
            snippets += R_SNIPPET
        if 'xmlns:w=' in text:
            snippets += W_SNIPPET
        out.append(('inject-start', (text[:at] + snippets + text[at:]).encode('utf-8')))
        end = text.rfind('</')
        if end > at:
            out.append(('inject-end', (text[:end] + snippets + CELLS_SNIPPET + text[end:]).encode('utf-8')))
        if ' ref="' in text:
            out.append(('bad-ref', text.replace(' ref="', ' ref="A0', 1).encode('utf-8')))
        out.append(('undeclared-entity', (text[:at] + '&bogus;' + text[at:]).encode('utf-8')))
        body = text
        decl_end = 0
        if body.startswith('<?xml'):
            decl_end = body.find('?>') + 2
        dtd = '<!DOCTYPE r [<!ENTITY e "<b/>x&amp;y"><!ENTITY t "plain">]>'
        with_dtd = body[:decl_end] + dtd + body[decl_end:]
        at2 = root_open_end(with_dtd)
        if at2 is not None:
            out.append(('entities', (with_dtd[:at2] + '&e;&t;&t;' + with_dtd[at2:]).encode('utf-8')))
        if body.startswith('<?xml'):
            decl = body[:decl_end].replace('UTF-8', 'UTF-16').replace('utf-8', 'UTF-16')
            if 'UTF-16' in decl:
                out.append(('utf16', (decl + body[decl_end:]).encode('utf-16')))
    return out


def write_zip(path, entries):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)


def central_records(blob):
    i = 0
    while True:
        i = blob.find(b'PK\x01\x02', i)
        if i < 0:
            return
        yield i
        i += 4


def is_xml(name):
    low = name.lower()
    return low.endswith('.xml') or low.endswith('.rels')


def variants(sample, docs_dir):
    base = os.path.basename(sample)
    stem, suffix = os.path.splitext(base)
    rnd = random.Random(base)
    with zipfile.ZipFile(sample) as z:
        entries = [(i.filename, z.read(i)) for i in z.infolist()]
    made = []

    def emit(label, items):
        path = os.path.join(docs_dir, f'{stem}__{label}{suffix}')
        write_zip(path, items)
        made.append(path)

    for idx, (name, data) in enumerate(entries):
        if not is_xml(name):
            continue
        for label, new in mutations(name, data, rnd):
            items = list(entries)
            items[idx] = (name, new)
            emit(f'{idx}-{label}', items)
        # A duplicate entry whose first copy is broken and whose last copy is sound.
        emit(f'{idx}-dup', entries[:idx] + [(name, data[: len(data) // 2])] + entries[idx:])
        emit(f'{idx}-dropped', entries[:idx] + entries[idx + 1:])

    xml_indexes = [i for i, (name, _) in enumerate(entries) if is_xml(name)]
    for k in range(RANDOM_VARIANTS if xml_indexes else 0):
        items = list(entries)
        for _ in range(rnd.randint(1, 3)):
            i = rnd.choice(xml_indexes)
            items[i] = (items[i][0], random_mutation(items[i][1], rnd))
        emit(f'random{k}', items)

    write_zip(os.path.join(docs_dir, 'tmp.zip'), entries)
    with open(os.path.join(docs_dir, 'tmp.zip'), 'rb') as f:
        blob = f.read()
    os.remove(os.path.join(docs_dir, 'tmp.zip'))
    records = list(central_records(blob))
    for k, rec in enumerate(records):
        bad = bytearray(blob)
        crc_at = rec + 16
        bad[crc_at:crc_at + 4] = struct.pack('<I', struct.unpack('<I', bytes(bad[crc_at:crc_at + 4]))[0] ^ 1)
        path = os.path.join(docs_dir, f'{stem}__crc{k}{suffix}')
        with open(path, 'wb') as f:
            f.write(bad)
        made.append(path)
        # One damaged byte in the middle of the compressed data.
        local = struct.unpack('<I', blob[rec + 42:rec + 46])[0]
        csize = struct.unpack('<I', blob[rec + 20:rec + 24])[0]
        nlen, xlen = struct.unpack('<HH', blob[local + 26:local + 30])
        start = local + 30 + nlen + xlen
        if csize > 4:
            bad = bytearray(blob)
            bad[start + csize // 2] ^= 0x5A
            path = os.path.join(docs_dir, f'{stem}__flip{k}{suffix}')
            with open(path, 'wb') as f:
                f.write(bad)
            made.append(path)
    for k in range(RANDOM_VARIANTS):
        bad = bytearray(blob)
        for _ in range(rnd.randint(1, 6)):
            p = rnd.randrange(len(bad) - 22)
            bad[p] = rnd.randrange(256)
        path = os.path.join(docs_dir, f'{stem}__bytes{k}{suffix}')
        with open(path, 'wb') as f:
            f.write(bad)
        made.append(path)
    path = os.path.join(docs_dir, f'{stem}__cut{suffix}')
    with open(path, 'wb') as f:
        f.write(blob[: len(blob) * 2 // 3] + blob[-22:])
    made.append(path)
    return made


def record(cli, doc, reports_dir):
    proc = subprocess.run([cli, 'analyze', '--json', doc], capture_output=True)
    out = os.path.join(reports_dir, os.path.basename(doc) + '.txt')
    with open(out, 'wb') as f:
        f.write(b'rc=%d\n' % proc.returncode)
        # The path of the document differs between runs only by OUT_DIR.
        f.write(proc.stdout.replace(os.path.dirname(doc).encode(), b'DOCS'))
        f.write(b'\n--- stderr\n')
        f.write(proc.stderr.replace(os.path.dirname(doc).encode(), b'DOCS'))


def written_files(folder, doc_name):
    """The names of the files a repair wrote into `folder` with the hashes of what they hold."""
    lines = []
    for name in sorted(os.listdir(folder)):
        if name == doc_name:
            continue
        path = os.path.join(folder, name)
        lines.append(f'file {name}')
        try:
            with zipfile.ZipFile(path) as z:
                for info in z.infolist():
                    lines.append(f'  {info.filename} {hashlib.sha256(z.read(info)).hexdigest()}')
        except Exception:
            with open(path, 'rb') as f:
                lines.append(f'  (whole) {hashlib.sha256(f.read()).hexdigest()}')
    return '\n'.join(lines).encode()


def record_repair(cli, doc, reports_dir, work_dir, salvage):
    name = os.path.basename(doc)
    folder = os.path.join(work_dir, name + '.d')
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    copy = os.path.join(folder, name)
    shutil.copyfile(doc, copy)
    args = [cli, 'repair', '--json', '-q'] + (['--salvage'] if salvage else []) + [copy]
    proc = subprocess.run(args, capture_output=True)
    out = os.path.join(reports_dir, name + '.txt')
    with open(out, 'wb') as f:
        f.write(b'rc=%d\n' % proc.returncode)
        f.write(proc.stdout.replace(folder.encode(), b'DOCS'))
        f.write(b'\n--- stderr\n')
        f.write(proc.stderr.replace(folder.encode(), b'DOCS'))
        f.write(b'\n--- files\n')
        f.write(written_files(folder, name))
    shutil.rmtree(folder, ignore_errors=True)


def main():
    args = sys.argv[1:]
    mode = 'analyze'
    if len(args) >= 2 and args[0] == '--mode':
        mode, args = args[1], args[2:]
    if mode not in ('analyze', 'repair', 'salvage') or len(args) < 2:
        sys.exit(__doc__)
    cli, out_dir = os.path.abspath(args[0]), args[1]
    samples_dir = args[2] if len(args) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', '..', 'shared', 'samples')
    docs_dir = os.path.join(out_dir, 'docs')
    reports_dir = os.path.join(out_dir, 'reports')
    os.makedirs(docs_dir, exist_ok=True)
    os.makedirs(reports_dir, exist_ok=True)
    samples = []
    for folder, _, files in os.walk(samples_dir):
        for f in sorted(files):
            if os.path.splitext(f)[1].lower() in ('.xlsx', '.xlsm', '.xltx', '.xltm', '.docx', '.docm', '.dotx', '.dotm'):
                samples.append(os.path.join(folder, f))
    docs = []
    for sample in sorted(samples):
        copy = os.path.join(docs_dir, os.path.basename(sample))
        with open(sample, 'rb') as src, open(copy, 'wb') as dst:
            dst.write(src.read())
        docs.append(copy)
        docs.extend(variants(sample, docs_dir))
    work_dir = os.path.join(out_dir, 'work')
    if mode == 'analyze':
        run = lambda d: record(cli, d, reports_dir)
    else:
        run = lambda d: record_repair(cli, d, reports_dir, work_dir, mode == 'salvage')
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get('JOBS', '6'))) as pool:
        list(pool.map(run, docs))
    shutil.rmtree(work_dir, ignore_errors=True)
    print(f'{len(docs)} reports in {reports_dir}')


if __name__ == '__main__':
    main()
