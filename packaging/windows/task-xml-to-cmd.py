#!/usr/bin/env python3
"""Writes kvd-setup.cmd with the task of kvdcopy-nightly.xml as echo lines, C:\\KVD replaced by
the folder the script runs from (%DIR%). Run by scripts/package-windows.sh:
    task-xml-to-cmd.py kvd-setup.cmd kvdcopy-nightly.xml > out.cmd
Each line is escaped for the Command Prompt as it parses it: ^ before < > & | ( ) outside
double quotes (inside them a caret would be written out), % doubled everywhere."""
import re
import sys

template, xml = (open(path, encoding="ascii").read() for path in sys.argv[1:3])
xml = re.sub(r"<!--.*?-->\s*", "", xml, flags=re.S)  # the comment is for the file's readers
lines = []
for line in xml.strip().splitlines():
    line = line.strip()
    out, quoted = [], False
    for ch in line:
        if ch == '"':
            quoted = not quoted
        elif ch == "%":
            ch = "%%"
        elif not quoted and ch in "^<>&|()":
            ch = "^" + ch
        out.append(ch)
    # The redirection first: a line ending in a digit must not make it a handle number; one
    # line each and no block, so a ")" in the folder's name ends nothing.
    lines.append('>>"%XML%" echo ' + "".join(out).replace("C:\\KVD", "%DIR%"))
marker = "rem @TASK_XML@\n"
assert marker in template, "no @TASK_XML@ line in " + sys.argv[1]
sys.stdout.write(template.replace(marker, "\n".join(lines) + "\n"))
