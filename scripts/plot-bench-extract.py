#!/usr/bin/env python3
"""Turns the JSON of bench_scan and bench_copy into the ratio tables of docs/PERFORMANCE.md
(printed) and an SVG plot of scan time against the number of files (log-log), drawn by hand so
that nothing beyond the standard library is needed."""
import json
import math
import sys


def load(path):
    with open(path) as f:
        rows = {}
        for b in json.load(f)["benchmarks"]:
            name = b["name"].split("/iterations")[0]
            rows[name] = b
        return rows


def ms(b):
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * factor


def scan_table(scan):
    print("| files | scan (ms) | bare enumeration (ms) | scan / enumeration | scan peak memory (KB) | enumeration peak memory (KB) |")
    print("|---:|---:|---:|---:|---:|---:|")
    for n in sizes(scan):
        s, e = scan[f"BM_Scan/{n}"], scan[f"BM_Enumerate/{n}"]
        print(f"| {n:,} | {ms(s):.1f} | {ms(e):.1f} | {ms(s) / ms(e):.1f} | "
              f"{s['peak_kb']:.0f} | {e['peak_kb']:.0f} |")


def copy_table(copy):
    print("| files | copy job (ms) | cp -p (ms) | cp -p + sync (ms) | rsync -t --fsync (ms) | job / (cp -p + sync) | job / rsync | job peak memory (KB) | cp -p peak memory (KB) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for args, label in (("1000/102400", "1,000 × 100 KB"), ("10/104857600", "10 × 100 MB")):
        j, c, s, r = (copy[f"{b}/{args}"] for b in ("BM_CopyJob", "BM_CpPreserve", "BM_CpPreserveThenSync", "BM_RsyncFsync"))
        print(f"| {label} | {ms(j):.0f} | {ms(c):.0f} | {ms(s):.0f} | {ms(r):.0f} | "
              f"{ms(j) / ms(s):.2f} | {ms(j) / ms(r):.2f} | {j['peak_kb']:.0f} | {c['peak_kb']:.0f} |")


def sizes(scan):
    return sorted(int(k.split("/")[1]) for k in scan if k.startswith("BM_Scan/"))


def plot(scan, out):
    width, height, left, right, top, bottom = 640, 420, 70, 20, 30, 50
    ns = sizes(scan)
    series = [("scan (enumerate, date check, file-log seek)", "BM_Scan", "#c0392b"),
              ("bare enumeration", "BM_Enumerate", "#2471a3")]
    values = [ms(scan[f"{key}/{n}"]) for _, key, _ in series for n in ns]
    x0, x1 = math.log10(ns[0]), math.log10(ns[-1])
    y0, y1 = math.floor(math.log10(min(values))), math.ceil(math.log10(max(values)))

    def px(n):
        return left + (math.log10(n) - x0) / (x1 - x0) * (width - left - right)

    def py(v):
        return height - bottom - (math.log10(v) - y0) / (y1 - y0) * (height - top - bottom)

    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="18" text-anchor="middle" font-size="14">'
           f'Scan time against the number of extract files (file log: 100,000 records)</text>']
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        svg.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" stroke="#ddd"/>')
        svg.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{10 ** e:g} ms</text>')
    for n in ns:
        x = px(n)
        svg.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" stroke="#eee"/>')
        svg.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">{n:,}</text>')
    svg.append(f'<text x="{width / 2}" y="{height - 10}" text-anchor="middle">files in the folder (log scale)</text>')
    for i, (label, key, colour) in enumerate(series):
        points = " ".join(f"{px(n):.1f},{py(ms(scan[f'{key}/{n}'])):.1f}" for n in ns)
        svg.append(f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for n in ns:
            svg.append(f'<circle cx="{px(n):.1f}" cy="{py(ms(scan[f"{key}/{n}"])):.1f}" r="3" fill="{colour}"/>')
        svg.append(f'<rect x="{left + 10}" y="{top + 8 + 18 * i}" width="12" height="3" fill="{colour}"/>')
        svg.append(f'<text x="{left + 28}" y="{top + 13 + 18 * i}">{label}</text>')
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


def main():
    scan, copy, out = load(sys.argv[1]), load(sys.argv[2]), sys.argv[3]
    scan_table(scan)
    print()
    copy_table(copy)
    plot(scan, out)


if __name__ == "__main__":
    main()
