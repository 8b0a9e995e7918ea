#!/usr/bin/env python3
"""How many epochs survive damage to the byte stream.

    bench/damage.py [--sim build/bin/greis-sim] [--host build/bin/greis-host] [--duration 3600] [--seeds 3]

Writes a clean greis-sim recording (1 Hz, an hour by default), damages copies
of it (bits flipped at a bit error rate; bytes dropped or duplicated at a byte
rate; each fault placed independently and uniformly), replays every copy with
greis-host and compares the epochs delivered with the epochs whose bytes came
through untouched: every byte from the line end before the epoch's time record
("~~") to the last byte of its end record ("::") unchanged. Prints a Markdown
table (the figure of the README); the counts are summed over the seeds.

Columns: untouched epochs; epochs delivered; of those, how many were
untouched and how many carried damage (a damaged record the epoch does not
need, or damage no check could see); delivered epochs whose time is not one
of the recording (0 when every damaged time record is caught); delivered
epochs whose satellites, code or phase differ from the clean replay's (damage
that came through unseen); the largest
peak memory and run time of one replay, and the replays that ended by a
signal (a crash) or ran into the time limit.
"""
import argparse
import bisect
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def records(data):
    """(id, start, end) of every record: start at its leading line end, end after its last byte."""
    out, at = [], data.find(b"\n")
    while 0 <= at and at + 6 <= len(data):
        length = int(data[at + 3:at + 6], 16)
        end = at + 6 + length
        out.append((data[at + 1:at + 3], at, end))
        at = data.find(b"\n", end)
    return out


def epoch_spans(data):
    """(start, end) of each epoch, from the line end before "~~" to the end of its "::"."""
    spans, start = [], None
    for rid, a, b in records(data):
        if rid == b"~~":
            start = a
        elif rid in (b"::", b"||") and start is not None:
            spans.append((start, b))
            start = None
    return spans


def flip_bits(data, rate, rng):
    """Each bit flipped with probability rate; the offsets of the bytes hit."""
    out = bytearray(data)
    n = len(data) * 8
    flips = binomial(n, rate, rng)
    hit = []
    for bit in rng.sample(range(n), flips):
        out[bit // 8] ^= 1 << (bit % 8)
        hit.append(bit // 8)
    return bytes(out), hit


def binomial(n, p, rng):
    # normal approximation is fine for the counts used here (n p >= 20)
    mean, sd = n * p, (n * p * (1 - p)) ** 0.5
    return max(0, int(round(rng.gauss(mean, sd))))


def drop_or_repeat(data, rate, rng, repeat):
    """Each byte dropped (or written twice) with probability rate; the offsets hit."""
    hit = sorted(rng.sample(range(len(data)), binomial(len(data), rate, rng)))
    out, last = bytearray(), 0
    for k in hit:
        out += data[last:k]
        if repeat:
            out += data[k:k + 2]
        last = k + 1
    out += data[last:]
    return bytes(out), hit


TIME = "/usr/bin/time"  # GNU time: the replay's own peak memory (not the forking Python's)


def replay(host, path):
    """Epochs delivered (time: satellites, code, phase), peak memory (KB, 0 when unknown), seconds, exit code."""
    command = [host, "replay", str(path), "--format", "jsonl", "--model", "legacy", "--log-level", "none"]
    measured = os.access(TIME, os.X_OK)
    if measured:
        command = [TIME, "-f", "maxrss %M"] + command
    started = time.monotonic()
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    seconds = time.monotonic() - started
    peak = 0
    for line in run.stderr.splitlines():
        if line.startswith(b"maxrss "):
            peak = int(line.split()[1])
    epochs = {}
    for line in run.stdout.splitlines():
        if line.startswith(b'{"kind":"obs"'):
            o = json.loads(line)
            # the measurements of the epoch: satellite, code and phase per band
            epochs[(o["week"], o["sec"])] = sorted((s["sat"], s["code"], s["phase"]) for s in o["sats"])
    code = run.returncode
    if measured and b"Command terminated by signal" in run.stderr:
        code = -1
    return epochs, peak, seconds, code


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", default=str(ROOT / "build/bin/greis-sim"))
    ap.add_argument("--host", default=str(ROOT / "build/bin/greis-host"))
    ap.add_argument("--duration", type=int, default=3600)
    ap.add_argument("--seeds", type=int, default=3)
    args = ap.parse_args()

    cases = [("bit errors", r, "bits") for r in (1e-6, 1e-5, 1e-4, 1e-3)]
    cases += [("dropped bytes", r, "drop") for r in (1e-5, 1e-4, 1e-3)]
    cases += [("duplicated bytes", r, "repeat") for r in (1e-5, 1e-4, 1e-3)]
    with tempfile.TemporaryDirectory() as tmp:
        clean_path = pathlib.Path(tmp) / "clean.jps"
        subprocess.run([args.sim, "--duration", str(args.duration), "--interval", "1", "--seed", "1", "-o",
                        str(clean_path)], check=True, stdout=subprocess.DEVNULL)
        clean = clean_path.read_bytes()
        spans = epoch_spans(clean)
        clean_epochs, _, _, code = replay(args.host, clean_path)
        clean_times = sorted(clean_epochs)
        if code != 0 or len(clean_times) != len(spans):
            sys.exit("the clean recording gives %d epochs for %d in its bytes (exit %d)" %
                     (len(clean_times), len(spans), code))
        time_of = dict(zip(range(len(spans)), clean_times))
        known = set(clean_times)
        starts = [a for a, _ in spans]
        print("Recording: greis-sim, %d s at 1 Hz, %d epochs, %.1f MB; %d damaged copies per row.\n" %
              (args.duration, len(spans), len(clean) / 1e6, args.seeds))
        print("| damage | rate | faults | epochs untouched | delivered | delivered untouched | delivered damaged "
              "| wrong time | values altered | peak memory | time per replay | failed runs |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for name, rate, kind in cases:
            faults = untouched_n = delivered_n = good = damaged = wrong = altered = failed = 0
            peak_kb, longest = 0, 0.0
            for seed in range(args.seeds):
                rng = random.Random("%s-%g-%d" % (kind, rate, seed))
                if kind == "bits":
                    data, hit = flip_bits(clean, rate, rng)
                else:
                    data, hit = drop_or_repeat(clean, rate, rng, kind == "repeat")
                faults += len(hit)
                touched = set()
                for k in hit:
                    i = bisect.bisect_right(starts, k) - 1
                    if i >= 0 and k < spans[i][1]:
                        touched.add(i)
                untouched = {time_of[i] for i in range(len(spans)) if i not in touched}
                path = pathlib.Path(tmp) / "damaged.jps"
                path.write_bytes(data)
                epochs, peak, seconds, code = replay(args.host, path)
                delivered = set(epochs)
                altered += sum(1 for t in delivered & known if epochs[t] != clean_epochs[t])
                untouched_n += len(untouched)
                delivered_n += len(epochs)
                good += len(delivered & untouched)
                damaged += len((delivered & known) - untouched)
                wrong += len(delivered - known)
                failed += 1 if code < 0 or code >= 128 else 0  # a signal: crash, abort
                peak_kb = max(peak_kb, peak)
                longest = max(longest, seconds)
            print("| %s | %g | %d | %d | %d | %d | %d | %d | %d | %.1f MB | %.2f s | %d |" %
                  (name, rate, faults, untouched_n, delivered_n, good, damaged, wrong, altered, peak_kb / 1024.0,
                   longest, failed))


if __name__ == "__main__":
    main()
