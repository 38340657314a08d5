#!/usr/bin/env python3
"""Checks that every library uses only itself and the libraries below it.

The libraries are the folders src/<name>/, each built by
`zr_add_library(<name> DEPS ...)` into libzr_<name>.a; src/app links every one
of them. A library's dependencies are its DEPS entries zr_<x> and, through
them, theirs.

    python3 scripts/check-layering.py includes
        No file in src/<a>/ includes "<b>/...", for another folder b, unless
        zr_b is a (transitive) dependency of zr_a: it fails when b's library
        links a's (an upward include) and when b is not among a's
        dependencies at all. Reads the source tree only; scripts/run-tests.sh
        (and so CI) runs it right after the build.

    python3 scripts/check-layering.py symbols <build directory>
        Over the static libraries of a build made with
        -fsanitize=undefined, which makes every library name the type
        information of the classes it casts and calls through: fails when an
        undefined symbol of libzr_<a>.a is defined by project libraries that
        are not dependencies of zr_a, and by none that is. Symbols no project
        library defines (the system's, third-party libraries') and those a
        library defines itself (weak and inline duplicates) are not checked.
        A build configured with -DTHEQUARN_ASAN=ON runs it as its last
        step (the target check_layering_symbols), for example:

            BUILD_DIR=build-asan bash scripts/build.sh -DTHEQUARN_ASAN=ON -DTHEQUARN_BENCH=OFF

Both print every offending file and header (or library and symbol) and end
with status 1 when there is one.

An include that is let pass is listed in INCLUDE_EXCEPTIONS below with its
reason. Shading, platform and scene take none, and an excepted header must
hold no class with virtual functions (its type information would tie the
libraries together), which the script checks.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")

# The program's folder: no library of its own DEPS, it links them all.
TOP = "app"

# (including folder, included header) -> why the include is let pass.
INCLUDE_EXCEPTIONS = {}

# Libraries that never take an exception.
NO_EXCEPTIONS = {"shading", "platform", "scene"}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"](([A-Za-z0-9_]+)/[^">]+)[">]')


def read_deps():
    """{library: [direct dependency library, ...]} from the CMakeLists.txt files."""
    deps = {}
    for name in sorted(os.listdir(SRC)):
        cmake = os.path.join(SRC, name, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake) as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        m = re.search(r"zr_add_library\(\s*([A-Za-z0-9_]+)(.*?)\)", text, re.S)
        if m:
            if m.group(1) != name:
                sys.exit(f"{cmake}: zr_add_library({m.group(1)}) in folder {name}")
            rest = m.group(2)
            d = re.search(r"\bDEPS\b(.*)", rest, re.S)
            deps[name] = re.findall(r"\bzr_([A-Za-z0-9_]+)", d.group(1)) if d else []
    if os.path.isfile(os.path.join(SRC, TOP, "CMakeLists.txt")):
        deps[TOP] = [name for name in deps if name != TOP]
    for name, direct in deps.items():
        for d in direct:
            if d not in deps:
                sys.exit(f"src/{name}/CMakeLists.txt: DEPS names zr_{d}, which no folder builds")
    return deps


def closure(deps):
    """{library: set of every library it links, directly or not}."""
    below = {}

    def visit(name, path):
        if name in below:
            return below[name]
        if name in path:
            cycle = path[path.index(name):] + [name]
            sys.exit("DEPS form a cycle: " + " -> ".join("zr_" + c for c in cycle))
        result = set()
        for d in deps[name]:
            result.add(d)
            result |= visit(d, path + [name])
        below[name] = result
        return result

    for name in deps:
        visit(name, [])
    return below


def has_virtual(path):
    with open(path, errors="replace") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    return re.search(r"\bvirtual\b", text) is not None


def check_exceptions():
    problems = []
    for (folder, header), reason in INCLUDE_EXCEPTIONS.items():
        if folder in NO_EXCEPTIONS:
            problems.append(f"exception for src/{folder} including \"{header}\": {folder} takes no exceptions")
        path = os.path.join(SRC, header)
        if not os.path.isfile(path):
            problems.append(f"exception for \"{header}\": no such header")
        elif has_virtual(path):
            problems.append(f"exception for \"{header}\": it declares virtual functions")
        if not reason.strip():
            problems.append(f"exception for \"{header}\": no reason given")
    return problems


def check_includes():
    deps = read_deps()
    below = closure(deps)
    problems = check_exceptions()
    for folder in sorted(deps):
        directory = os.path.join(SRC, folder)
        for file in sorted(os.listdir(directory)):
            path = os.path.join(directory, file)
            if not os.path.isfile(path) or not file.endswith((".h", ".hpp", ".c", ".cpp", ".inl")):
                continue
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    header, other = m.group(1), m.group(2)
                    if other == folder or other not in deps or other in below[folder]:
                        continue
                    if (folder, header) in INCLUDE_EXCEPTIONS:
                        continue
                    if folder in below[other]:
                        why = f"zr_{other} links zr_{folder}: an upward include"
                    else:
                        why = f"zr_{other} is not among the dependencies of zr_{folder}"
                    problems.append(f"src/{folder}/{file}:{number}: includes \"{header}\": {why}")
    for p in problems:
        print(p)
    if problems:
        print(f"check-layering includes: {len(problems)} problem(s)")
        return 1
    print(f"check-layering includes: {len(deps)} libraries, no include above or beside its library")
    return 0


def demangle(symbols):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True, check=True)
        return out.stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return list(symbols)


def read_archive(path):
    """(defined symbols, {undefined symbol: set of members}) of one archive."""
    out = subprocess.run(["nm", "-A", "-P", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"nm failed on {path}: {out.stderr.strip()}")
    defined, undefined = set(), {}
    for line in out.stdout.splitlines():
        # "<archive>[<member>]: <symbol> <type> [<value> <size>]"
        m = re.match(r"^(.*?)\[(.*?)\]:\s+(\S+)\s+(\S)", line)
        if not m:
            continue
        member, symbol, kind = m.group(2), m.group(3), m.group(4)
        if kind in "Uwv":
            undefined.setdefault(symbol, set()).add(member)
        elif kind.isupper() or kind in "ui":
            defined.add(symbol)
    return defined, undefined


def check_symbols(build):
    cache = os.path.join(build, "CMakeCache.txt")
    if not os.path.isfile(cache):
        print(f"check-layering symbols: {build} is no build directory (no CMakeCache.txt)")
        return 2
    with open(cache) as f:
        if not re.search(r"^THEQUARN_ASAN:BOOL=ON$", f.read(), re.M):
            print(f"check-layering symbols: {build} was not configured with -DTHEQUARN_ASAN=ON; "
                  "the check needs the type information references of -fsanitize=undefined")
            return 2
    deps = read_deps()
    below = closure(deps)
    defined, undefined = {}, {}
    missing = []
    for name in deps:
        archive = os.path.join(build, "src", name, f"libzr_{name}.a")
        if not os.path.isfile(archive):
            missing.append(archive)
            continue
        defined[name], undefined[name] = read_archive(archive)
    if missing:
        for m in missing:
            print(f"check-layering symbols: missing {m}; build every target first")
        return 2
    owners = {}
    for name, symbols in defined.items():
        for s in symbols:
            owners.setdefault(s, set()).add(name)
    problems = []
    for name in sorted(undefined):
        for symbol, members in sorted(undefined[name].items()):
            where = owners.get(symbol)
            if not where or name in where or where & below[name]:
                continue
            problems.append((name, symbol, sorted(where), sorted(members)))
    names = demangle([p[1] for p in problems])
    for (name, symbol, where, members), readable in zip(problems, names):
        libs = ", ".join("libzr_" + w for w in where)
        print(f"libzr_{name}.a ({', '.join(members)}): needs {readable}, defined only in {libs}")
    if problems:
        print(f"check-layering symbols: {len(problems)} symbol(s) from libraries above or beside their user")
        return 1
    print(f"check-layering symbols: {len(defined)} libraries, every project symbol from the library "
          "itself or one below it")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "includes":
        return check_includes()
    if len(argv) == 3 and argv[1] == "symbols":
        return check_symbols(argv[2])
    print(__doc__.strip().split("\n\n")[0])
    print("usage: check-layering.py includes | symbols <build directory>")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
