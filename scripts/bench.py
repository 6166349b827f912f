#!/usr/bin/env python3
"""Prints each benchmark case with its time on the host, its AArch64 instruction count and its target."""

import argparse
import concurrent.futures
import dataclasses
import os
import pathlib
import re
import subprocess
import sys

BUILD = pathlib.Path(__file__).resolve().parent.parent / "build"
EMULATOR = ["qemu-aarch64", "-cpu", "cortex-a76", "-L", "/usr/aarch64-linux-gnu",
            "-plugin", str(BUILD / "host/bench/libinstruction_counter.so")]
# The GPU's figures are for PoCL on 8 cores. PoCL 3 counts its threads by POCL_MAX_PTHREAD_COUNT and ignores
# POCL_CPU_MAX_CU_NUM, which later versions read; without either it takes every core of the machine.
GPU_CORES = "8"
ENVIRONMENT = {**os.environ, "POCL_CACHE_DIR": str(BUILD / "host/pocl-cache"), "POCL_WORK_GROUP_SPECIALIZATION": "0",
               "POCL_CPU_MAX_CU_NUM": GPU_CORES,
               "POCL_MAX_PTHREAD_COUNT": GPU_CORES}


@dataclasses.dataclass
class Case:
    program: str
    name: str
    mode: str
    work: float
    unit: str
    kind: str
    limit: float
    baseline: str


def run(command):
    result = subprocess.run(command, env=ENVIRONMENT, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result


def list_cases():
    for program in sorted((BUILD / "host/bench").glob("*_bench")):
        for line in run([program]).stdout.splitlines():
            name, mode, work, unit, kind, limit, baseline = line.split("\t")
            yield Case(program.name, name, mode, float(work), unit, kind, float(limit), baseline)


def run_on_host(case, *flags):
    return run([BUILD / "host/bench" / case.program, case.name, *flags]).stdout


def count_instructions(case):
    """Set-up and the first iteration drop out of the difference between two runs."""
    def total(iterations):
        report = run([*EMULATOR, BUILD / "arm64/bench" / case.program, case.name, str(iterations)]).stderr
        return int(re.search(r"^instructions (\d+)$", report, re.MULTILINE)[1])
    return (total(3) - total(1)) / 2


def measure_milliseconds(case):
    report = run_on_host(case, "--benchmark_format=json", "--benchmark_min_time=0.2")
    return float(re.search(r'"real_time": ([^,]+),', report)[1])


def number(value):
    if abs(value) >= 1e6:
        return f"{value / 1e6:.1f} M"
    return f"{value:.0f}" if abs(value) >= 1000 else f"{value:.3g}"


def verdict(value, bound, limit, unit=""):
    met = value <= limit if bound == "<=" else value >= limit
    return f"{bound} {number(limit)}{unit}", "met" if met else "MISSED"


def case_row(case, counts):
    milliseconds = measure_milliseconds(case)
    count = counts.get(case.name)
    figure = f"{number(count / case.work)} instr/{case.unit}" if count else ""
    target = ("", "")
    if case.kind == "instructions_per_unit":
        target = verdict(count / case.work, "<=", case.limit)
    elif case.kind == "units_per_instruction":
        figure = f"{number(case.work / count)} {case.unit}/instr"
        target = verdict(case.work / count, ">=", case.limit) if case.limit else target
    elif case.kind == "ratio":
        ratio = count / counts[case.baseline]
        figure += f", {number(ratio)} x baseline"
        target = verdict(ratio, "<=", case.limit, " x")
    elif case.kind == "milliseconds":
        target = verdict(milliseconds, "<=", case.limit, " ms")
    return (case.name, f"{number(milliseconds)} ms", figure, *target)


def figure_rows(case):
    for line in run_on_host(case).splitlines():
        if line.startswith("figure\t"):
            _, name, value, unit, bound, limit = line.split("\t")
            target = verdict(float(value), bound, float(limit)) if bound else ("", "")
            yield (f"{case.name}: {name}", "", f"{number(float(value))} {unit}", *target)


def print_table(rows):
    rows = [("case", "host time", "figure", "target", ""), *rows]
    widths = [max(map(len, column)) for column in zip(*rows)]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("pattern", nargs="?", default="", help="regular expression that picks cases by name")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="emulators to run at once")
    arguments = parser.parse_args()

    cases = list(list_cases())
    chosen = [case for case in cases if re.search(arguments.pattern, case.name)]
    needed = {case.name for case in chosen} | {case.baseline for case in chosen}
    counted = [case for case in cases if case.name in needed and case.mode == "counted"]
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        counts = dict(zip((case.name for case in counted), pool.map(count_instructions, counted)))

    rows = []
    for case in chosen:  # one at a time, so that no two compete for the processor
        rows += figure_rows(case) if case.mode == "figures" else [case_row(case, counts)]
    print_table(rows)


if __name__ == "__main__":
    main()
