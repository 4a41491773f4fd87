#!/usr/bin/env python3
"""Every benchmark's name starts with its area, the name of its file without "Bench"
(bench/LibraryQueriesBench.cpp holds LibraryQueries...), so that
--benchmark_filter=LibraryQueries finds exactly that area's benchmarks.

check_names.py BENCH_FOLDER: prints each name that breaks the rule and exits 1 if any does.
"""
import pathlib
import re
import sys

# BENCHMARK(Name), BENCHMARK_CAPTURE(Name, ...), BENCHMARK_TEMPLATE(Name, ...), ->Name("...")
# and RegisterBenchmark("...").
PATTERNS = [
    re.compile(r'\bBENCHMARK(?:_CAPTURE|_TEMPLATE\d*|_F|_DEFINE_F)?\(\s*(\w+)'),
    re.compile(r'->\s*Name\(\s*"([^"]*)"'),
    re.compile(r'\bRegisterBenchmark\(\s*"([^"]*)"'),
]


def main():
    folder = pathlib.Path(sys.argv[1])
    wrong = []
    checked = 0
    for source in sorted(folder.glob("*Bench.cpp")):
        area = source.stem[: -len("Bench")]
        text = source.read_text()
        named = {m.start(): m.group(1) for p in PATTERNS[1:] for m in p.finditer(text)}
        for match in PATTERNS[0].finditer(text):
            # A ->Name("...") on the same statement replaces the function's name.
            end = text.find(";", match.end())
            renamed = [n for at, n in named.items() if match.end() <= at < end]
            for name in renamed or [match.group(1)]:
                checked += 1
                if not name.startswith(area):
                    wrong.append(f"{source.name}: {name} does not start with {area}")
        for at, name in named.items():
            if PATTERNS[2].match(text, at) and not name.startswith(area):
                wrong.append(f"{source.name}: {name} does not start with {area}")
    for line in wrong:
        print(line)
    print(f"{checked - len(wrong)} passed, {len(wrong)} failed")
    return 1 if wrong or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
