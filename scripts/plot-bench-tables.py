#!/usr/bin/python3
"""Turns one run of scripts/bench-tables.sh (bench_table's and bench_scan's JSON and the
command-line figures) into the tables of docs/PERFORMANCE.md (printed) and a bar chart of our
engine beside the peer, python3-dbf, where it has the same work (SVG, log scale).

With --scale SCALE.JSON SVG: the kvdtables verbs from 10^4 records up (bench-tables.sh --scale)
as the table of the Scaling section (printed) and their time and peak resident set against the
number of records, beside the peers (SVG, log-log)."""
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


# (JSON key, label, peer) in the order of the Scaling table.
SCALE_ROWS = [
    ("append", "`append` of all rows (batches of 1,000)", False),
    ("build", "`index`, a new tag", False),
    ("replace", "`index`, the tag replaced", False),
    ("reindex", "`reindex` (both tags)", False),
    ("seek_one", "one-key `seek` (open and seek)", False),
    ("xbase_one", "Perl XBase: open and seek one key through our CDX tag", True),
    ("peer_one", "python3-dbf: open, index in memory, seek one key", True),
    ("before_one", "one-key `seek`, older build", True),
    ("seek_batch", "10^5 keys, `seek -`", False),
    ("xbase_batch", "Perl XBase: 10^5 keys through our CDX tag", True),
    ("before_batch", "10^5 keys, `seek -`, older build", True),
    ("check", "`check`", False),
    ("dump", "`dump` (record order)", False),
    ("dump_tag", "`dump --tag FILENAME`", False),
]


def power(n):
    return f"10^{len(str(n)) - 1}" if str(n).strip("0") == "1" else f"{n:,}"


def seconds_text(s):
    if s < 1:
        return f"{s * 1e3:.3g} ms"
    return f"{s:.3g} s" if s < 100 else f"{s:.0f} s"


def scale(path, svg):
    with open(path) as f:
        runs = json.load(f)
    sizes = [r["records"] for r in runs]
    print("| work | " + " | ".join(power(n) for n in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for key, label, _ in SCALE_ROWS:
        cells = [r.get(key) for r in runs]
        if not any(cells):
            continue
        text = [f"{seconds_text(c[0])}, {c[1] / 1024:.1f} MiB" if c else "—" for c in cells]
        print(f"| {label} | " + " | ".join(text) + " |")
    print("| system calls a key, `seek -` | " +
          " | ".join(f"{r['calls_per_key']:.2f}" for r in runs) + " |")
    print("| DBF, CDX after the run | " + " | ".join(
        f"{r['dbf_bytes'] / 2**20:.3g} MiB, {r['cdx_bytes'] / 2**20:.3g} MiB" for r in runs) + " |")
    print("| ceiling: idle process + engine | " + " | ".join(
        f"{r['ceiling_kb'] / 1024:.1f} MiB" for r in runs) + " |")
    print("| over the ceiling | " + " | ".join(
        ", ".join(r["over"]) or "none" for r in runs) + " |")

    fig, (ax_time, ax_rss) = plt.subplots(1, 2, figsize=(11, 4.4))
    colours = plt.get_cmap("tab20").colors
    for i, (key, label, peer) in enumerate(SCALE_ROWS):
        points = [(r["records"], r[key]) for r in runs if r.get(key)]
        if not points:
            continue
        style = dict(linestyle="--" if peer else "-", marker="x" if peer else "o", markersize=4,
                     color=colours[(2 * i) % 20 + (2 * i) // 20], label=label.replace("`", ""))
        ax_time.plot([p[0] for p in points], [p[1][0] for p in points], **style)
        ax_rss.plot([p[0] for p in points], [p[1][1] / 1024 for p in points], **style)
    ax_rss.plot(sizes, [r["ceiling_kb"] / 1024 for r in runs], color="black", linewidth=2,
                label="ceiling (idle process + 16 MiB)")
    for ax, unit in ((ax_time, "wall time, seconds"), (ax_rss, "peak resident set, MiB")):
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("records in the file log")
        ax.set_ylabel(unit)
        ax.grid(True, which="major", linewidth=0.3)
    ax_time.set_title("Time of each kvdtables verb (whole process)", fontsize=9)
    ax_rss.set_title("Peak memory of each verb", fontsize=9)
    handles, labels = ax_rss.get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=7)
    fig.tight_layout(rect=(0, 0.22, 1, 1))
    fig.savefig(svg)


def main():
    if sys.argv[1] == "--scale":
        scale(sys.argv[2], sys.argv[3])
        return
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
