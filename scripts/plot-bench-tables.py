#!/usr/bin/python3
"""Turns one run of scripts/bench-tables.sh (bench_table's and bench_scan's JSON and the
command-line figures) into the tables of docs/PERFORMANCE.md (printed) and a bar chart of our
engine beside the peer, python3-dbf, where it has the same work (SVG, log scale)."""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load(path):
    with open(path) as f:
        return {b["name"].split("/")[0]: b for b in json.load(f)["benchmarks"]}


def seconds(b):
    return b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]


def main():
    table, scan, cli_path, svg = load(sys.argv[1]), load(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(cli_path) as f:
        cli = json.load(f)
    peer = cli["peer"]
    build = table["BM_BuildTag"]
    rows = [
        ("build tag FILENAME, 10^6 records", seconds(build), peer["index_build_s"],
         "s", f"{build['peak_kb'] / 1024:.1f} MiB peak; peer: {peer['index_records']:,} records "
              "(at 10^6 its build takes about ten minutes), in memory only, "
              f"{peer['index_build_peak_kb'] / 1024:.0f} MiB peak"),
        ("exact seek, shared open, 10^6 records", seconds(table["BM_SeekShared"]),
         peer["seek_us"] * 1e-6, "us",
         f"peer: its in-memory index of {peer['index_records']:,} records, no lock, no file"),
        ("exact seek, exclusive open, 10^6 records", seconds(table["BM_SeekExclusive"]),
         peer["seek_us"] * 1e-6, "us", "peer: as above"),
        ("indexed shared append, one record, 10^6 records", seconds(table["BM_AppendShared"]),
         peer["append_one_us"] * 1e-6, "us", "peer: no index kept, no lock, no flush"),
        ("kvdtables append, 100,000 rows, indexed", cli["append_rows_s"], peer["append_rows_s"],
         "s", "peer: no index kept, no flush"),
    ]
    scan_s, enum_s = seconds(scan["BM_Scan"]), seconds(scan["BM_Enumerate"])
    unit = {"s": 1.0, "us": 1e6}
    print("| work | ours | python3-dbf | ours / peer | notes |")
    print("|---|---:|---:|---:|---|")
    for name, ours, other, u, note in rows:
        f = unit[u]
        ratio = f"{ours / other:.2g}" if name.startswith(("exact", "indexed", "kvdtables")) else "—"
        print(f"| {name} | {ours * f:.3g} {u.replace('us', 'µs')} | {other * f:.3g} "
              f"{u.replace('us', 'µs')} | {ratio} | {note} |")
    print()
    print(f"| scan of 10^4 extracts, 10^5-record log | {scan_s * 1e3:.1f} ms | bare enumeration "
          f"{enum_s * 1e3:.1f} ms | {scan_s / enum_s:.2f} |")
    print()
    print("| system calls | per call |")
    print("|---|---:|")
    for key, label in [("calls_seek_shared", "seek, shared open"),
                       ("calls_seek_exclusive", "seek, exclusive open"),
                       ("calls_append_one", "indexed append of one record, shared"),
                       ("calls_append_batched", "kvdtables append, per row (batches of 1,000)")]:
        print(f"| {label} | {cli[key]:.2f} |")

    fig, ax = plt.subplots(figsize=(8, 3.8))
    labels = [r[0].replace(", 10^6 records", "").replace(", ", ",\n") for r in rows]
    xs = range(len(rows))
    ax.bar([x - 0.2 for x in xs], [r[1] for r in rows], 0.4, label="ours (Table API, kvdtables)")
    ax.bar([x + 0.2 for x in xs], [r[2] for r in rows], 0.4, label="python3-dbf")
    ax.set_yscale("log")
    ax.set_ylabel("seconds (log scale)")
    ax.set_xticks(list(xs))
    ax.set_xticklabels(labels, fontsize=7)
    ax.legend(fontsize=8)
    ax.set_title("Table engine beside python3-dbf (one run of scripts/bench-tables.sh)", fontsize=9)
    fig.tight_layout()
    fig.savefig(svg)


main()
