#!/usr/bin/python3
"""The peer in the table benchmark: python3-dbf (Debian's xBase engine for Python), on the same
FILELOG shape. It reads and appends DBF files but has no CDX: its index lives in memory only, built
at each open. Prints one JSON object of timings.

usage: bench-peer-dbf.py PLAIN_LOG.DBF SCRATCH_DIR ROWS.TSV
"""
import json
import random
import resource
import shutil
import sys
import time

import dbf


def name_of(recno):
    return "GS%09u.xml" % ((recno * 2654435761) % 1000000007)


def main():
    plain, scratch, rows_file = sys.argv[1:4]
    out = {}

    # One record appended to the 10^6-record table (no index to keep, no flush).
    copy = scratch + "/PEERLOG.DBF"
    shutil.copyfile(plain, copy)
    table = dbf.Table(copy)
    table.open(dbf.READ_WRITE)
    appends = 500
    began = time.perf_counter()
    for i in range(appends):
        table.append((dbf.Date(2026, 2, 1), name_of(10**6 + 1 + i), "02/01/26", "YES"))
    out["append_one_us"] = (time.perf_counter() - began) / appends * 1e6
    table.close()

    # The 100,000 rows appended to a new table, as kvdtables append takes them.
    rows = []
    with open(rows_file) as f:
        for line in f:
            d, name, created, copied = line.rstrip("\n").split("\t")
            rows.append((dbf.Date(int(d[:4]), int(d[4:6]), int(d[6:])), name, created, copied))
    fresh = scratch + "/PEERNEW.DBF"
    began = time.perf_counter()
    table = dbf.Table(fresh, "DATE D; FILENAME C(25); FILCREATED C(8); COPIED C(3)",
                      dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for row in rows:
        table.append(row)
    table.close()
    out["append_rows_s"] = time.perf_counter() - began
    # In-memory index over FILENAME of the 10^5 rows just appended (at 10^6 records its build takes
    # about ten minutes), then exact seeks through it.
    table = dbf.Table(fresh)
    table.open(dbf.READ_ONLY)
    began = time.perf_counter()
    index = table.create_index(lambda rec: rec.filename.rstrip())
    out["index_build_s"] = time.perf_counter() - began
    out["index_build_peak_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    count = len(table)
    rng = random.Random(1)
    seeks = 20000
    keys = [rows[rng.randrange(count)][1] for _ in range(seeks)]
    began = time.perf_counter()
    for key in keys:
        if index.index_search(key) is False:
            raise SystemExit("peer seek failed: " + key)
    out["seek_us"] = (time.perf_counter() - began) / seeks * 1e6
    table.close()
    out["index_records"] = count

    print(json.dumps(out))


main()
