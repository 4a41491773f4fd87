#!/usr/bin/env python3
"""The include order of the product code, against the map's section "The core's layers".

check_layers.py ROOT [--counts]: reads ROOT/ARCHITECTURE.md's layer table, its table of the
modules outside the core and its list of includes allowed against the order, then every
include of ROOT's core/, testsupport/, ui/, app/ and unpack/. Prints each include that runs
upward or sideways (the file, its line, the include and both layers), each file in no listed
folder, and each listed exception the tree no longer has, and exits 1 if there is any.
--counts prints instead the includes against the order (exceptions too) by pair of folders,
and the pairs of folders that include each other.

The map is the one source: a folder belongs to the layer table by its row, a file to the
longest listed folder that holds it, and a listed folder that does not exist yet is no fault.
"""
import collections
import os
import re
import sys

SECTION = "The core's layers"
MODULES = ("core", "testsupport", "ui", "app", "unpack")
# Folders at the root that product code never includes.
NEVER = ("tests", "bench")
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inl", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
TICKED = re.compile(r"`([^`]+)`")
EXCEPTION = re.compile(r"^\s*[-*]\s+`([^`]+)`\s*(?:→|->)\s*`([^`]+)`\s*:\s*(\S.*)$")


class MapError(Exception):
    """The map's section cannot be read as a table of layers."""


def cells(line):
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")):
        return None
    return [cell.strip() for cell in line[1:-1].split("|")]


def one_ticked(cell, what, line):
    names = TICKED.findall(cell)
    if len(names) != 1 or TICKED.sub("", cell).strip():
        raise MapError(f"{what} is not one name in backticks: {line.strip()}")
    return names[0].rstrip("/")


def allowed_text(layer):
    """What the table's third column says a folder of this layer may include."""
    if layer == 1:
        return "its own files"
    if layer == 2:
        return "layer 1"
    return f"layers 1–{layer - 1}"


def read_map(root):
    """Returns (layers: folder -> layer, modules: module -> [names], exceptions: {(from, to): reason}).

    An exception names a file and its include, or a folder and the folder it includes (every
    include between the two).
    """
    path = os.path.join(root, "ARCHITECTURE.md")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next((i for i, l in enumerate(lines)
                  if re.match(r"^#+\s+" + re.escape(SECTION) + r"\s*$", l)), None)
    if start is None:
        raise MapError(f'ARCHITECTURE.md has no section "{SECTION}"')
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("#")), len(lines))
    layers, modules, exceptions = {}, {}, {}
    table = None
    last = 0
    for line in lines[start + 1:end]:
        row = cells(line)
        if row is None:
            table = None
            match = EXCEPTION.match(line)
            if match:
                key = (match.group(1), match.group(2))
                if key in exceptions:
                    raise MapError(f"the exception {key[0]} -> {key[1]} is listed twice")
                exceptions[key] = match.group(3).strip()
            continue
        if table is None:
            heading = [c.lower() for c in row]
            if heading == ["layer", "folder", "may include"]:
                table = "layers"
            elif heading == ["module", "may include"]:
                table = "modules"
            else:
                raise MapError(f"a table of unknown columns: {line.strip()}")
            continue
        if all(re.fullmatch(r":?-+:?", c) for c in row):
            continue
        if table == "layers":
            if len(row) != 3 or not row[0].isdigit():
                raise MapError(f"a layer row is not: number | `folder` | may include: {line.strip()}")
            layer = int(row[0])
            folder = one_ticked(row[1], "the folder", line)
            if not folder.startswith("core/") and folder != "core":
                raise MapError(f"the layer table's folder {folder} is not under core/")
            if folder in layers:
                raise MapError(f"the layer table lists {folder} twice")
            if layer < last:
                raise MapError(f"the layer table is not lowest first: {folder} (layer {layer}) after layer {last}")
            if row[2] != allowed_text(layer):
                raise MapError(f'the layer table says {folder} (layer {layer}) may include "{row[2]}"; '
                               f'by its layer that is "{allowed_text(layer)}"')
            layers[folder] = layer
            last = layer
        else:
            if len(row) != 2:
                raise MapError(f"a module row is not: `module` | may include: {line.strip()}")
            module = one_ticked(row[0], "the module", line)
            if module not in MODULES:
                raise MapError(f"the module table names {module}, not one of {', '.join(MODULES)}")
            names = TICKED.findall(row[1])
            if not names and row[1] != "nothing":
                raise MapError(f'{module} may include neither names in backticks nor "nothing": {line.strip()}')
            modules[module] = [n.rstrip("/") for n in names]
    if not layers:
        raise MapError(f'the section "{SECTION}" has no layer table')
    missing = [m for m in MODULES if m not in modules and m != "core"]
    if missing:
        raise MapError(f"the module table does not name {', '.join(missing)}")
    return layers, modules, exceptions


def folder_of(path, layers):
    best = None
    for folder in layers:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def sources(root):
    for module in MODULES:
        top = os.path.join(root, module)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match and match.group(1).split("/")[0] in MODULES + NEVER and "/" in match.group(1):
                yield number, match.group(1)


def module_allows(names, module, include):
    if include.split("/")[0] == module:
        return True
    return any(include == n or include.startswith(n + "/") for n in names)


def check(root):
    """Returns (faults, against: [(file, include, from folder, to folder)], counted includes)."""
    layers, modules, exceptions = read_map(root)
    faults, against = [], []
    used = set()
    counted = 0
    core_files = 0
    for path in sources(root):
        module = path.split("/")[0]
        source = None
        if module == "core":
            core_files += 1
            source = folder_of(path, layers)
            if source is None:
                faults.append(f"{path}: in no folder of the layer table")
        for number, include in includes(root, path):
            counted += 1
            where = f"{path}:{number}: includes {include}"
            if module != "core":
                if not module_allows(modules[module], module, include):
                    allowed = ", ".join(modules[module]) or "nothing"
                    faults.append(f"{where}: {module} may include its own files and {allowed}")
                continue
            if include.split("/")[0] != "core":
                faults.append(f"{where}: core includes nothing outside core")
                continue
            target = folder_of(include, layers)
            if target is None:
                faults.append(f"{where}, which is in no folder of the layer table")
                continue
            if source is None or target == source:
                continue
            low, high = layers[source], layers[target]
            if high < low:
                continue
            against.append((path, include, source, target))
            excepted = [key for key in exceptions
                        if key[0] in (path, source) and key[1] in (include, target)]
            if excepted:
                used.update(excepted)
                continue
            way = "a higher layer" if high > low else "a folder of its own layer"
            faults.append(f"{where}: {source} (layer {low}) may not include {target} (layer {high}), {way}")
    if core_files == 0:
        faults.append(f"{root}: no source files under core/")
    for key in sorted(set(exceptions) - used):
        faults.append(f"the exception {key[0]} -> {key[1]} is not against the order in the tree: "
                      f"remove it from the list")
    return faults, against, counted


def main(argv):
    if len(argv) < 2 or len(argv) > 3 or (len(argv) == 3 and argv[2] != "--counts"):
        print("usage: check_layers.py ROOT [--counts]", file=sys.stderr)
        return 2
    root = argv[1]
    try:
        faults, against, counted = check(root)
    except (MapError, OSError) as error:
        print(f"the layer table: {error}")
        return 1
    if len(argv) == 3:
        pairs = collections.Counter((s, t) for _, _, s, t in against)
        for (source, target), count in sorted(pairs.items()):
            print(f"{source} -> {target}: {count}")
        reach = collections.defaultdict(set)
        layers = read_map(root)[0]
        for path in sources(root):
            if not path.startswith("core/"):
                continue
            source = folder_of(path, layers)
            for _, include in includes(root, path):
                target = folder_of(include, layers)
                if source and target and target != source:
                    reach[source].add(target)
        both = sorted({tuple(sorted((a, b))) for a in reach for b in reach[a] if a in reach.get(b, ())})
        for a, b in both:
            print(f"{a} <-> {b}")
        print(f"{len(against)} includes against the order, {len(both)} pairs of folders that include each other")
        return 0
    for fault in faults:
        print(fault)
    print(f"{counted} includes checked, {len(faults)} fault{'' if len(faults) == 1 else 's'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
