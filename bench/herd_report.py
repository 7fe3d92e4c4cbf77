#!/usr/bin/env python3
"""The report of bench/herd_bench.sh: reads what each herd left in WORK/MODE (nginx's access logs,
the launchers' times, the check of the installations) and prints, side by side, how the launchers
started, how the second wave of requests spread after the blob host's busy answers, how many
requests each launcher made, and whether every installation is the game.

  herd_report.py --work-dir DIR --modes "jitter fixed" --launchers N --game-files N
                 --game-bytes N --retry-after S --cores N
"""

import argparse
import collections
import os
import re
import statistics

PREFIX = re.compile(r"^/l(\d+)(/[^?]*)")


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


def read_log(path):
    """nginx's lines: (arrival, launcher, path, status); arrival is when nginx had the request,
    the time it logged the answer less the answer's time."""
    entries = []
    with open(path) as lines:
        for line in lines:
            logged, uri, status, _, took = line.split()
            found = PREFIX.match(uri)
            if found:
                entries.append((float(logged) - float(took), int(found.group(1)), found.group(2),
                                int(status), float(logged)))
    entries.sort()
    return entries


def read_herd(directory, launchers):
    herd = {}
    blobs = read_log(os.path.join(directory, "blobs.log"))
    documents = read_log(os.path.join(directory, "documents.log"))

    # The first wave: the requests answered 503. The second: each one's next request for the same
    # file from the same launcher.
    busy = [entry for entry in blobs if entry[3] == 503]
    herd["busy"] = len(busy)
    herd["answered"] = [entry[4] for entry in busy]
    later = collections.defaultdict(list)
    for arrival, launcher, path, _, _ in blobs:
        later[(launcher, path)].append(arrival)
    wave = []
    for arrival, launcher, path, _, _ in busy:
        following = [t for t in later[(launcher, path)] if t > arrival]
        if following:
            wave.append(min(following))
    herd["wave"] = wave

    blob_count = collections.Counter(entry[1] for entry in blobs)
    document_count = collections.Counter(entry[1] for entry in documents)
    herd["per_launcher"] = [(document_count[i], blob_count[i]) for i in range(launchers)]

    starts, durations, ok = [], [], 0
    with open(os.path.join(directory, "times.txt")) as lines:
        for line in lines:
            _, start, end, status = line.split()
            starts.append(float(start))
            durations.append(float(end) - float(start))
            ok += status == "0"
    herd["start_span"] = max(starts) - min(starts) if starts else float("nan")
    herd["durations"] = durations
    herd["ok"] = ok
    with open(os.path.join(directory, "identical.txt")) as text:
        herd["identical"] = int(text.read())
    return herd


def peak_per(values, width):
    if not values:
        return 0
    counts = collections.Counter(int((v - min(values)) / width) for v in values)
    return max(counts.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--modes", default="jitter fixed")
    parser.add_argument("--launchers", type=int, required=True)
    parser.add_argument("--game-files", type=int, required=True)
    parser.add_argument("--game-bytes", type=int, required=True)
    parser.add_argument("--retry-after", type=int, required=True)
    parser.add_argument("--cores", type=int, required=True)
    args = parser.parse_args()

    modes = args.modes.split()
    herds = {mode: read_herd(os.path.join(args.work_dir, mode), args.launchers) for mode in modes}
    names = {"jitter": "waits spread (default)", "fixed": "retryJitter false"}

    rows = []

    def row(label, make):
        rows.append((label, [make(herds[mode]) for mode in modes]))

    row("launchers started within", lambda h: "%.2f s" % h["start_span"])
    row("first wave: requests held, then 503",
        lambda h: "%d, answered within %.0f ms" % (
            h["busy"], 1000 * (max(h["answered"]) - min(h["answered"])))
        if h["answered"] else "none")

    def wave_span(h):
        w = h["wave"]
        return "%.3f s (%d requests)" % (max(w) - min(w), len(w)) if w else "none"

    row("second wave: span", wave_span)
    row("  p5 to p95", lambda h: "%.3f s" % (percentile(h["wave"], 0.95) -
                                             percentile(h["wave"], 0.05)) if h["wave"] else "-")
    row("  after the 503s: first, median, last",
        lambda h: "%.2f, %.2f, %.2f s" % tuple(
            v - min(h["answered"]) for v in (min(h["wave"]), statistics.median(h["wave"]),
                                           max(h["wave"])))
        if h["wave"] else "-")
    row("  most requests in one 100 ms", lambda h: "%d" % peak_per(h["wave"], 0.1))

    def per_launcher(h):
        totals = [d + b for d, b in h["per_launcher"]]
        return "%.1f (min %d, max %d)" % (statistics.mean(totals), min(totals), max(totals))

    row("requests per launcher", per_launcher)
    row("  documents", lambda h: "%.1f" % statistics.mean(d for d, _ in h["per_launcher"]))
    row("  blobs (%d files)" % args.game_files,
        lambda h: "%.1f" % statistics.mean(b for _, b in h["per_launcher"]))
    row("launcher run: median, longest",
        lambda h: "%.1f s, %.1f s" % (statistics.median(h["durations"]), max(h["durations"])))
    row("exit code 0", lambda h: "%d of %d" % (h["ok"], args.launchers))
    row("installations byte-identical", lambda h: "%d of %d" % (h["identical"], args.launchers))

    print("herd: %d launchers, a game of %.1f MB in %d files, %d download workers each "
          "(%d cores), the blob host's first requests held and answered 503 with "
          "Retry-After: %d" % (args.launchers, args.game_bytes / 1e6, args.game_files,
                               2 * args.cores, args.cores, args.retry_after))
    width = max(len(label) for label, _ in rows) + 2
    columns = [max(len(names.get(mode, mode)), max(len(values[i]) for _, values in rows)) + 3
               for i, mode in enumerate(modes)]
    print(" " * width + "".join(names.get(mode, mode).ljust(c) for mode, c in zip(modes, columns)))
    for label, values in rows:
        print(label.ljust(width) + "".join(v.ljust(c) for v, c in zip(values, columns)))
    if "jitter" in herds and "fixed" in herds and herds["fixed"]["wave"] and herds["jitter"]["wave"]:
        spread = lambda h: max(h["wave"]) - min(h["wave"])
        print("second wave spread, waits spread / fixed: %.1f" % (
            spread(herds["jitter"]) / max(spread(herds["fixed"]), 1e-6)))


if __name__ == "__main__":
    main()
