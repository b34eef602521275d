#!/usr/bin/python3
"""Lists a table with python3-dbfread in the layout of `kvdtables dump`: a line of field
names, then each live record, tab-separated, dates YYYYMMDD, values right-trimmed."""
import sys

import dbfread


def text(value, field):
    if value is None:
        return ""
    if field.type == "D":
        return value.strftime("%Y%m%d")
    if field.type == "L":
        return "T" if value else "F"
    if field.type in "NF":
        return f"{value:.{field.decimal_count}f}"
    return str(value).rstrip(" ")


def main(path):
    table = dbfread.DBF(path, char_decode_errors="strict")
    out = sys.stdout
    out.write("\t".join(f.name for f in table.fields) + "\n")
    for record in table:
        out.write("\t".join(text(record[f.name], f) for f in table.fields) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
