#!/usr/bin/env python3
"""The whole host program at the scale of a photo library.

Generates libraries of N files (straight into library-1.sqlite, no photos,
no exiv2), each file at a place of its own, and runs
`wherewit-host run --until-idle` on a fresh copy of each, in its own
process, in two modes:

  cold  the place cache is empty: one request per file to the places
        service on loopback (started here, no rate limit, instant answers;
        --time-scale 0.001 shrinks the plug-in's 500 ms pacing to 0.5 ms)
  warm  every file's cell is in the place cache: no request at all

and reports, per variant, size and mode, the host process's CPU time per
file (user + system, from wait4) and its peak resident set, over several
rounds. The rounds interleave every variant, size and mode (the order
rotates from round to round), so a noisy neighbour spreads over all of
them; min and median are reported.

  bench/host-scale.py [--sizes 1000,10000,100000] [--rounds 5]
                      [--variant 'label=new build=build/rel'] ...
                      [--json FILE] [--plot FILE.svg] [--work DIR]
                      [--time-scale F]

--time-scale (default 0.001) is the host's; at 1 the cold runs pace at the
plug-in's real 500 ms, and the wall time over N x 0.5 s (the pacing bound)
is reported as pacing_ratio: the whole process, start to exit, against the
least time its requests can take (--sizes 200 --time-scale 1 --modes ...).

A variant is `label=NAME build=DIR [sizes=N,N] [modes=cold,warm]
[args=--opt=v,--opt=v]`: the wherewit-host and libwherewit.so of build DIR,
run with the extra options. Default: one variant "new" of build/rel.
--plot draws CPU per file and peak RSS against library size (gnuplot);
--plot-only JSON draws it again from an earlier run's --json file.
"""
import argparse
import json
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRECISION = 4  # the plug-in's default cache precision (decimal digits)
PLACE_DATA = ('{"name":"Paris","country":"FR","admin1":"Ile-de-France","population":2138551,'
              '"distance_km":0.435,"lat":48.85341,"long":2.3488}')


def cell(i):
    """Coordinates of file i: one cache cell per file (2/1000 degree apart, away
    from the cell edges), on land between 46 and 48 N, 5 and 7 E, where the
    service finds a town within its radius for every one."""
    lat = 46.0 + (i % 1000) * 2e-3 + 5e-5
    lon = 5.0 + (i // 1000) * 2e-3 + 5e-5
    return lat, lon


def truncate(v):
    # As the plug-in truncates a coordinate to the cache precision.
    factor = 10.0 ** PRECISION
    return float(int(v * factor)) / factor


def make_library(host, media, files, warm, empty_dir):
    subprocess.run([host, "import", "--media", media, "--quiet", empty_dir], check=True,
                   stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(media, "library-1.sqlite"))
    with db:
        db.executemany(
            "INSERT INTO files (asset_id, path, lat, long, create_date) VALUES (?, ?, ?, ?, ?)",
            ((i, "/photos/%d.jpg" % i, *cell(i), 1600000000 + i) for i in range(1, files + 1)))
        if warm:
            db.executemany(
                "INSERT INTO place_cache (lat, long, place, place_data, expiration) "
                "VALUES (?, ?, 'Paris', ?, 4102444800000)",
                ((truncate(lat), truncate(lon), PLACE_DATA)
                 for lat, lon in (cell(i) for i in range(1, files + 1))))
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def start_service(work):
    settings = os.path.join(work, "settings.ini")
    cli = os.path.join(ROOT, "places-service", "src", "cli.js")
    subprocess.run(["node", cli, "--generate-settings", settings], check=True,
                   stdout=subprocess.DEVNULL)
    proc = subprocess.Popen(["node", cli, "--settings", settings, "--port", "0", "--max-rps", "0",
                             "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("listening "):
        proc.kill()
        sys.exit("host-scale: the places service did not start: " + line)
    return proc, line.split()[1], settings


def summary(text):
    for line in reversed(text.splitlines()):
        if line.startswith("summary "):
            return dict(kv.split("=", 1) for kv in line.split()[1:])
    return {}


def run_once(variant, media, url, settings, files, mode, scale):
    host = os.path.join(variant["build"], "devhost", "wherewit-host")
    plugin = os.path.join(variant["build"], "core", "module", "libwherewit.so")
    cmd = [host, "run", "--media", media, "--server", url, "--settings", settings, "--plugin",
           plugin, "--until-idle", "--quiet", "--time-scale", str(scale)] + variant["args"]
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=out, stderr=err)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    s = summary(out.read().decode())
    problem = ""
    if proc.returncode != 0:
        problem = "exit %d: %s" % (proc.returncode, err.read().decode()[-400:])
    elif int(s.get("done", -1)) != files:
        problem = "done=%s of %d" % (s.get("done"), files)
    elif mode == "warm" and int(s.get("requests", -1)) != 0:
        problem = "warm run made %s requests" % s.get("requests")
    elif mode == "cold" and int(s.get("requests", -1)) != files:
        problem = "cold run made %s requests for %d files" % (s.get("requests"), files)
    if problem:
        sys.exit("host-scale: %s %s %d: %s" % (variant["label"], mode, files, problem))
    return {
        "cpu_s": usage.ru_utime + usage.ru_stime,
        "rss_mib": usage.ru_maxrss / 1024.0,
        "wall_s": wall,
        "pacing_ratio": wall / (files * 0.5 * scale) if mode == "cold" else 0.0,
    }


def parse_variant(text, default_sizes):
    v = {"label": "new", "build": os.path.join(ROOT, "build", "rel"), "sizes": default_sizes,
         "modes": ["cold", "warm"], "args": []}
    for token in text.split():
        key, _, value = token.partition("=")
        if key == "label":
            v["label"] = value
        elif key == "build":
            v["build"] = os.path.abspath(value)
        elif key == "sizes":
            v["sizes"] = [int(x) for x in value.split(",")]
        elif key == "modes":
            v["modes"] = value.split(",")
        elif key == "args":
            v["args"] = [a for a in value.split(",") if a]
        else:
            sys.exit("host-scale: unknown variant key " + key)
    return v


def plot(table, path):
    if not shutil.which("gnuplot"):
        sys.exit("host-scale: --plot needs gnuplot (scripts/install-deps.sh installs gnuplot-nox)")
    tmp = tempfile.mkdtemp()
    series = []
    for key in sorted({(r["variant"], r["mode"]) for r in table}):
        data = os.path.join(tmp, "%s-%s.dat" % key)
        with open(data, "w") as f:
            for r in sorted((r for r in table if (r["variant"], r["mode"]) == key),
                            key=lambda r: r["files"]):
                f.write("%d %g %g %g %g %g %g\n" % (
                    r["files"], r["cpu_ms_per_file_median"], r["cpu_ms_per_file_min"],
                    r["cpu_ms_per_file_max"], r["rss_mib_median"], r["rss_mib_min"],
                    r["rss_mib_max"]))
        series.append((data, "%s, %s cache" % key))
    script = [
        "set terminal svg size 1000,420 dynamic font 'sans,11'",
        "set output '%s'" % path,
        "set multiplot layout 1,2",
        "set logscale x",
        "set xlabel 'files in the library'",
        "set key top left",
        "set grid",
        "set logscale y",
        "set ylabel 'host CPU per file (ms, log scale)'",
        "set title 'CPU per file (median, bars: min-max)'",
        "plot " + ", ".join("'%s' using 1:2:3:4 with yerrorlines title '%s'" % s for s in series),
        "unset logscale y",
        "set yrange [0:*]",
        "set ylabel 'peak RSS (MiB)'",
        "set title 'Peak resident set (median, bars: min-max)'",
        "plot " + ", ".join("'%s' using 1:5:6:7 with yerrorlines title '%s'" % s for s in series),
        "unset multiplot",
    ]
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    shutil.rmtree(tmp)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--variant", action="append", default=[])
    ap.add_argument("--json")
    ap.add_argument("--plot")
    ap.add_argument("--work")
    ap.add_argument("--time-scale", type=float, default=0.001)
    ap.add_argument("--plot-only", metavar="JSON",
                    help="draw --plot from the --json file of an earlier run, run nothing")
    a = ap.parse_args()
    if a.plot_only:
        with open(a.plot_only) as f:
            plot(json.load(f), a.plot or "host-scale.svg")
        return
    sizes = [int(x) for x in a.sizes.split(",")]
    variants = [parse_variant(v, sizes) for v in (a.variant or [""])]
    for v in variants:
        if not os.access(os.path.join(v["build"], "devhost", "wherewit-host"), os.X_OK):
            sys.exit("host-scale: no wherewit-host in %s (build it first)" % v["build"])
    work = a.work or tempfile.mkdtemp(prefix="wherewit-host-scale-")
    os.makedirs(work, exist_ok=True)
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    service, url, settings = start_service(work)
    try:
        host = os.path.join(variants[0]["build"], "devhost", "wherewit-host")
        templates = {}
        for size in sorted({s for v in variants for s in v["sizes"]}):
            for mode in ("cold", "warm"):
                t = os.path.join(work, "template-%s-%d" % (mode, size))
                if not os.path.exists(os.path.join(t, "library-1.sqlite")):
                    make_library(host, t, size, mode == "warm", empty)
                templates[(mode, size)] = t
        jobs = [(v, size, mode) for v in variants for size in v["sizes"] for mode in v["modes"]]
        results = {}
        for r in range(a.rounds):
            shift = r % len(jobs)
            for v, size, mode in jobs[shift:] + jobs[:shift]:
                media = os.path.join(work, "run")
                shutil.rmtree(media, ignore_errors=True)
                shutil.copytree(templates[(mode, size)], media)
                m = run_once(v, media, url, settings, size, mode, a.time_scale)
                results.setdefault((v["label"], mode), {}).setdefault(size, []).append(m)
                print("round %d  %-8s %-4s %7d files  cpu %8.3f s (%.4f ms/file)  rss %7.1f MiB  "
                      "wall %7.1f s  pacing %.4f" % (r + 1, v["label"], mode, size, m["cpu_s"],
                                                     m["cpu_s"] / size * 1000, m["rss_mib"],
                                                     m["wall_s"], m["pacing_ratio"]),
                      flush=True)
        shutil.rmtree(os.path.join(work, "run"), ignore_errors=True)
    finally:
        service.send_signal(signal.SIGTERM)
        service.wait()
    print("\n%-8s %-4s %8s | %-27s | %-23s | %-11s | %s" % (
        "variant", "mode", "files", "CPU ms/file min / median", "peak RSS MiB min / median",
        "bytes/file", "pacing ratio min / median"))
    table = []
    for (label, mode), r in sorted(results.items()):
        for size in sorted(r):
            cpu = [x["cpu_s"] / size * 1000 for x in r[size]]
            rss = [x["rss_mib"] for x in r[size]]
            row = {"variant": label, "mode": mode, "files": size, "rounds": len(cpu),
                   "cpu_ms_per_file_min": min(cpu), "cpu_ms_per_file_median": statistics.median(cpu),
                   "cpu_ms_per_file_max": max(cpu), "rss_mib_min": min(rss),
                   "rss_mib_median": statistics.median(rss), "rss_mib_max": max(rss),
                   "cpu_s_median": statistics.median(x["cpu_s"] for x in r[size]),
                   "wall_s_median": statistics.median(x["wall_s"] for x in r[size]),
                   "pacing_ratio_min": min(x["pacing_ratio"] for x in r[size]),
                   "pacing_ratio_median": statistics.median(x["pacing_ratio"] for x in r[size])}
            table.append(row)
            print("%-8s %-4s %8d | %10.4f / %-14.4f | %9.1f / %-11.1f | %-11.0f | %.4f / %.4f" % (
                label, mode, size, row["cpu_ms_per_file_min"], row["cpu_ms_per_file_median"],
                row["rss_mib_min"], row["rss_mib_median"], row["rss_mib_median"] * 1048576 / size,
                row["pacing_ratio_min"], row["pacing_ratio_median"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(table, f, indent=1)
    if a.plot:
        plot(table, a.plot)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
