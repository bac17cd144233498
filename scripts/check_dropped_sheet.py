#!/usr/bin/env python3
"""Repairs a workbook whose first sheet cannot be read (its local header zeroed) with the
command line and loads the copy with openpyxl: the copy must name no relationship it lacks.

    python3 scripts/check_dropped_sheet.py build/cli/ostrevo-cli

Skips (exit 0) when openpyxl is not installed."""
import os
import subprocess
import sys
import tempfile
import zipfile

try:
    import openpyxl
except ImportError:
    print('openpyxl not installed: skipped')
    sys.exit(0)

S = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PR = 'http://schemas.openxmlformats.org/package/2006/relationships'
CT = 'http://schemas.openxmlformats.org/package/2006/content-types'
OD = 'application/vnd.openxmlformats-officedocument.spreadsheetml.'


def rels(*triples):
    body = ''.join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, R, t, target) for i, t, target in triples)
    return '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">%s</Relationships>' % (PR, body)


def sheet(text):
    return ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData><row r="1">'
            '<c r="A1" t="inlineStr"><is><t>%s</t></is></c></row></sheetData></worksheet>' % (S, text))


PARTS = [
    ('[Content_Types].xml',
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="%s">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/xl/workbook.xml" ContentType="%ssheet.main+xml"/>'
     '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="%sworksheet+xml"/>'
     '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="%sworksheet+xml"/></Types>' % (CT, OD, OD, OD)),
    ('_rels/.rels', rels(('rId1', 'officeDocument', 'xl/workbook.xml'))),
    ('xl/workbook.xml',
     '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets>'
     '<sheet name="Dane" sheetId="1" r:id="rId1"/><sheet name="Druga" sheetId="2" r:id="rId2"/></sheets>'
     '<definedNames><definedName name="Stawka">Dane!$A$1</definedName>'
     '<definedName name="Lokalna" localSheetId="1">Druga!$A$1</definedName></definedNames></workbook>' % (S, R)),
    ('xl/_rels/workbook.xml.rels',
     rels(('rId1', 'worksheet', 'worksheets/sheet1.xml'), ('rId2', 'worksheet', 'worksheets/sheet2.xml'))),
    ('xl/worksheets/sheet1.xml', sheet('pierwszy')),
    ('xl/worksheets/sheet2.xml', sheet('drugi')),
]


def main():
    cli = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, 'a.xlsx')
        with zipfile.ZipFile(source, 'w', zipfile.ZIP_DEFLATED) as z:
            for name, text in PARTS:
                z.writestr(name, text)
        with zipfile.ZipFile(source) as z:
            offset = z.getinfo('xl/worksheets/sheet1.xml').header_offset
        data = bytearray(open(source, 'rb').read())
        data[offset:offset + 30] = bytes(30)
        open(source, 'wb').write(bytes(data))

        subprocess.run([cli, 'repair', '-q', source], check=False, stdout=subprocess.DEVNULL)
        copy = os.path.join(tmp, 'a_NAPRAWIONY.xlsx')
        book = openpyxl.load_workbook(copy)
        if book.sheetnames != ['Druga']:
            sys.exit('unexpected sheets in the copy: %r' % book.sheetnames)
        print('ok: the copy opens with the sheets %r' % book.sheetnames)


if __name__ == '__main__':
    main()
