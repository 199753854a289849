#!/usr/bin/env python3
"""Writes the Debian copyright file: the fixed part (copyright.in), then one paragraph for every
library and font that the page's build bundled into the program, from the list that build wrote
(ui/dist/.vite/licenses.json), then the text of every licence named.

  make_copyright.py <copyright.in> <licenses.json or ""> <code repository address or ""> <out>
"""
import json
import re
import sys
from pathlib import Path

# npm's names for the licences, in the names the copyright format uses.
DEP5_NAME = {'MIT': 'Expat', 'OFL-1.1': 'OFL-1.1', 'CC0-1.0': 'CC0-1.0', 'ISC': 'ISC', 'Apache-2.0': 'Apache-2.0',
             'BSD-3-Clause': 'BSD-3-clause', 'MPL-2.0': 'MPL-2.0'}
# Licences Debian ships in /usr/share/common-licenses are referred to; the others are written out.
COMMON = {'Apache-2.0', 'CC0-1.0', 'MPL-2.0'}
SQLCIPHER_LICENCE = Path(__file__).resolve().parent.parent / 'deps/node_modules/@commapp/sqlcipher-amalgamation/LICENSE'
# What a bundled package carries under a licence of its own besides its main one.
CARRIED = {'tldts': ('MPL-2.0', 'Mozilla Foundation and the Public Suffix List contributors',
                     'The Public Suffix List it carries is under the Mozilla Public License 2.0.')}
PUBLIC_DOMAIN = ('The SQLite authors disclaim copyright to its source code. In place of a legal notice, here is\n'
                 'a blessing: May you do good and not evil. May you find forgiveness for yourself and forgive\n'
                 'others. May you share freely, never taking more than you give.')


def paragraph_text(text):
    """Licence text as a field's continuation lines: every line indented, empty lines as ' .'."""
    lines = text.strip('\n').splitlines()
    return '\n'.join(' ' + line.rstrip() if line.strip() else ' .' for line in lines)


def copyright_lines(name, text):
    found = []
    for line in text.splitlines():
        line = line.strip()
        match = re.match(r'^Copyright\s+(?:\(c\)\s*|©\s*)?(\d.+)$', line, re.IGNORECASE)
        if match:
            holder = re.split(r'\s+\S+\.(?:ttf|otf):', match.group(1))[0].strip()
            if holder not in found:
                found.append(holder)
    return found or [f'The {name} authors']


def main():
    template, licences_json, source, out = sys.argv[1:5]
    text = Path(template).read_text(encoding='utf-8')
    text = text.replace('@SOURCE_LINE@\n', f'Source: {source}\n' if source else '')
    used = {'Apache-2.0', 'BSD-3-clause', 'public-domain', 'Expat'} | {c[0] for c in CARRIED.values()}
    texts = {}
    bundled = json.loads(Path(licences_json).read_text(encoding='utf-8')) if licences_json else []
    for entry in sorted(bundled, key=lambda e: e['name']):
        licence = DEP5_NAME.get(entry.get('identifier') or '')
        if licence is None:
            sys.exit(f"{entry['name']}: no known licence ({entry.get('identifier')!r}); name it in make_copyright.py")
        used.add(licence)
        texts.setdefault(licence, entry.get('text') or '')
        holders = copyright_lines(entry['name'], entry.get('text') or '')
        comment = f"{entry['name']} {entry['version']}, bundled into the program's page."
        if entry['name'] in CARRIED:
            carried, holder, note = CARRIED[entry['name']]
            licence = f'{licence} and {carried}'
            holders.append(holder)
            comment += ' ' + note
        text += f"Files: ui/node_modules/{entry['name']}/*\n"
        text += 'Copyright: ' + '\n '.join(holders) + '\n'
        text += f'License: {licence}\n'
        text += f'Comment: {comment}\n\n'
    texts['BSD-3-clause'] = SQLCIPHER_LICENCE.read_text(encoding='utf-8')
    texts['public-domain'] = PUBLIC_DOMAIN
    if 'Expat' not in texts or not texts['Expat']:
        texts['Expat'] = Path(__file__).with_name('expat.txt').read_text(encoding='utf-8')
    paragraphs = []
    for licence in sorted(used):
        if licence in COMMON:
            body = (f' On Debian systems the full text of the {licence} licence is in\n'
                    f' /usr/share/common-licenses/{licence}.')
        else:
            body = paragraph_text(texts[licence])
        paragraphs.append(f'License: {licence}\n{body}\n')
    Path(out).write_text(text + '\n'.join(paragraphs), encoding='utf-8')


if __name__ == '__main__':
    main()
