#!/usr/bin/env python3
"""Draws the one-bit wires of a VCD file as an SVG waveform.

Usage: vcd_to_svg.py FILE.vcd OUT.svg [start_us] [end_us]
"""
import sys


def parse(path):
    names, changes, now = {}, {}, 0
    with open(path) as f:
        tokens = f.read().split()
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == "$var":
            code, name = tokens[i + 3], tokens[i + 4]
            names[code] = name
            changes[code] = []
            i = tokens.index("$end", i)
        elif t.startswith("$"):
            if t not in ("$dumpvars", "$end"):
                i = tokens.index("$end", i)
        elif t.startswith("#"):
            now = int(t[1:])
        elif t[0] in "01xzXZ" and t[1:] in changes:
            changes[t[1:]].append((now, t[0].lower()))
        i += 1
    return names, changes


def level_at(events, t):
    value = "x"
    for when, v in events:
        if when > t:
            break
        value = v
    return value


def draw(names, changes, start, end, out):
    width, row, left = 900, 34, 90
    scale = (width - left - 10) / (end - start)
    x = lambda t: left + (t - start) * scale
    parts = []
    for n, (code, name) in enumerate(names.items()):
        top = 10 + n * row
        high, low = top + 4, top + row - 10
        parts.append(f'<text x="4" y="{low}" font-family="monospace" font-size="13">{name}</text>')
        points, value = [], level_at(changes[code], start)
        y = lambda v: low if v == "0" else high if v == "1" else (high + low) / 2
        points.append((x(start), y(value)))
        for when, v in changes[code]:
            if start < when <= end:
                points.append((x(when), y(value)))
                points.append((x(when), y(v)))
                value = v
        points.append((x(end), y(value)))
        path = " ".join(f"{px:.1f},{py:.1f}" for px, py in points)
        parts.append(f'<polyline points="{path}" fill="none" stroke="#1565c0" stroke-width="1.5"/>')
    height = 20 + len(names) * row
    label = f"{start / 1000:.0f} us to {end / 1000:.0f} us"
    parts.append(f'<text x="{left}" y="{height}" font-family="monospace" font-size="12">{label}</text>')
    with open(out, "w") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height + 6}">'
                f'<rect width="100%" height="100%" fill="white"/>{"".join(parts)}</svg>\n')


def main():
    names, changes = parse(sys.argv[1])
    start = int(float(sys.argv[3]) * 1000) if len(sys.argv) > 3 else 0
    end = int(float(sys.argv[4]) * 1000) if len(sys.argv) > 4 else max(
        (e[-1][0] for e in changes.values() if e), default=1)
    draw(names, changes, start, end, sys.argv[2])


if __name__ == "__main__":
    main()
