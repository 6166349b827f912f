#!/usr/bin/env python3
"""Fails when a kernel that is meant to be vector code holds no vector instruction on AArch64.

Reads the kernels from a table (scripts/vector-kernels.txt), disassembles the AArch64 libraries of a build
tree and looks, for every kernel, at its own function: or, where the compiler inlined it and left no symbol,
at the operator that the table names. A function counts with what it calls or takes the address of,
transitively, since a named kernel is often one line that hands its work to a template, or to a table of
function pointers (whose relocations are followed too). The walk stays inside the root's own library, and
leaves it only into another kernel of the table: through the engine's shared services (the registry, the
tensor helpers) every operator would reach every kernel.

What counts as vector work depends on the lanes the table asks for:
  float  a floating-point instruction on vector lanes (fadd v0.4s, fcvtzs v1.4s, fmla v2.4s ...)
  int    an integer arithmetic instruction on vector lanes (add, umax, ushll, sqxtn, smlal, addv ...),
         bitwise operations and permutations left out
  any    either, or a permutation of lanes (zip, uzp, trn, ext, tbl, rev ...)
  move   any of these, or a structured load or store of lanes (ld1-ld4 and st1-st4 on v registers): for
         kernels that only rearrange data, such as interleaving planes
  copy   any of these, or a load or store of a whole q register, or a broadcast: for kernels whose work is
         copying and filling rows, whose vector form is just that
Apart from copy, plain loads and stores of q registers, moves and broadcasts do not count: they are what a
compiler makes of any copy or fill.
"""

import argparse
import collections
import pathlib
import re
import subprocess
import sys


STRUCTURED = re.compile(r"^(ld[1-4]|st[1-4])$")
NOT_WORK = re.compile(r"^(ld[1-4]r|ldr|str|ldur|stur|ldp|stp|ldnp|stnp|mov|movi|mvni|dup|ins|umov|smov|"
                      r"fmov|prfm|prfum)$")
COPY = re.compile(r"^(ldr|str|ldur|stur|ldp|stp|ldnp|stnp)$")
BROADCAST = re.compile(r"^(dup|movi)$")
Q_REGISTER = re.compile(r"\bq\d+\b")
FLOAT = re.compile(r"^(f\w+|scvtf|ucvtf)$")
BITWISE = re.compile(r"^(and|orr|orn|eor|bic|bsl|bit|bif|not|mvn)$")
PERMUTE = re.compile(r"^(zip[12]|uzp[12]|trn[12]|ext|tbl|tbx|rev16|rev32|rev64)$")
VECTOR_OPERAND = re.compile(r"\bv\d+\.(\d*[bhsd])\b")
LANES = ("float", "int", "any", "move", "copy")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t(\S+)\t?(.*)$")
RELOCATION = re.compile(r"^\s*[0-9a-f]+: R_AARCH64_\w+\t(.+?)(\+0x[0-9a-f]+)?$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
SECTION = re.compile(r"^Disassembly of section (\S+):$")
# A function's own name: after a scope or a return type, before its arguments or template arguments.
IDENTIFIER = re.compile(r"(?:^|[\s:])(\w+)(?=[(<])")
MEMBER = re.compile(r"^(\S+\.o):\s+file format")
SYMBOL = re.compile(r"^[0-9a-f]+\s.{7}\s(\S+)\s+[0-9a-f]+\s+(?:\.hidden\s+)?(.+)$")
DATA_RELOCATIONS = re.compile(r"^RELOCATION RECORDS FOR \[(\S+)\]:$")
DATA_RELOCATION = re.compile(r"^[0-9a-f]+\s+R_AARCH64_\w+\s+(.+?)(\+0x[0-9a-f]+)?$")


class Function:
    def __init__(self, name, member, section):
        self.name, self.member, self.section = name, member, section
        self.lanes = set()  # of LANES
        self.references = []


def classify(mnemonic, operands):
    """The kinds of vector work that one instruction does."""
    if not VECTOR_OPERAND.search(operands):
        return {"copy"} if COPY.match(mnemonic) and Q_REGISTER.search(operands) else set()
    if STRUCTURED.match(mnemonic):
        return {"move", "copy"}
    if NOT_WORK.match(mnemonic) or BITWISE.match(mnemonic):
        return {"copy"} if BROADCAST.match(mnemonic) else set()
    if FLOAT.match(mnemonic):
        return {"float", "any", "move", "copy"}
    if PERMUTE.match(mnemonic):
        return {"any", "move", "copy"}
    return {"int", "any", "move", "copy"}


def disassemble(objdump, library):
    """Yields the functions of one static library."""
    listing = subprocess.run([objdump, "-d", "-r", "-C", "--no-show-raw-insn", str(library)],
                             capture_output=True, text=True, check=True).stdout
    member = section = None
    function = None
    for line in listing.splitlines():
        if m := MEMBER.match(line):
            member = f"{library.name}({m[1]})"
        elif m := SECTION.match(line):
            section = m[1]
        elif m := FUNCTION.match(line):
            if function:
                yield function
            function = Function(m[1], member, section)
        elif function and (m := RELOCATION.match(line)):
            function.references.append(m[1])
        elif function and (m := INSTRUCTION.match(line)):
            function.lanes |= classify(m[1], m[2])
    if function:
        yield function


def data_references(objdump, library):
    """{(member, data symbol): [symbols that its section's relocations name]} of one static library."""
    listing = subprocess.run([objdump, "-t", "-r", "-C", str(library)],
                             capture_output=True, text=True, check=True).stdout
    member, section, sections, relocations = None, None, {}, collections.defaultdict(list)
    for line in listing.splitlines():
        if m := MEMBER.match(line):
            member, section = f"{library.name}({m[1]})", None
        elif m := DATA_RELOCATIONS.match(line):
            section = m[1] if not m[1].startswith(".text") else None
        elif not line.strip():
            section = None
        elif section and (m := DATA_RELOCATION.match(line)):
            relocations[(member, section)].append(m[1])
        elif (m := SYMBOL.match(line)) and not m[1].startswith(".text"):
            sections[(member, m[2])] = m[1]
    return {key: relocations.get((key[0], data_section), []) for key, data_section in sections.items()} | {
        key: names for key, names in relocations.items()}


def library_of(function):
    return function.member.split("(")[0]


class Libraries:
    def __init__(self, objdump, libraries):
        self.functions = [f for library in libraries for f in disassemble(objdump, library)]
        self.data = {}
        for library in libraries:
            self.data |= data_references(objdump, library)
        self.by_name = collections.defaultdict(list)
        self.by_identifier = collections.defaultdict(list)
        self.by_section = {}
        for f in self.functions:
            self.by_name[f.name].append(f)
            self.by_section[(f.member, f.section)] = f
            for identifier in set(IDENTIFIER.findall(f.name)):
                self.by_identifier[identifier].append(f)

    def named(self, kernel):
        """The functions whose own name, without scope, arguments or template arguments, is `kernel`."""
        return self.by_identifier.get(kernel, [])

    def callees(self, function):
        """The functions that `function` calls or takes the address of, directly or through its tables."""
        references, seen = list(function.references), set()
        while references:
            reference = references.pop()
            if reference in seen:
                continue
            seen.add(reference)
            if reference.startswith(".text"):
                target = self.by_section.get((function.member, reference))
                if target:
                    yield target
            elif reference in self.by_name:
                same_member = [f for f in self.by_name[reference] if f.member == function.member]
                yield from same_member or self.by_name[reference]
            else:
                references.extend(self.data.get((function.member, reference), []))

    def lanes_reached(self, roots, kernels):
        """The kinds of vector work in the roots and in what they reach inside their own library, or in
        another library through a kernel of the table."""
        libraries = {library_of(f) for f in roots}
        seen, lanes, stack = set(), set(), list(roots)
        while stack:
            f = stack.pop()
            if id(f) in seen:
                continue
            seen.add(id(f))
            lanes |= f.lanes
            stack.extend(c for c in self.callees(f)
                         if library_of(c) in libraries or kernels & set(IDENTIFIER.findall(c.name)))
        return lanes


def read_table(path):
    """(kernel, operator or None, lanes) for every line that is not a comment."""
    entries = []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        fields = line.split("#")[0].split()
        if not fields:
            continue
        if len(fields) != 3 or fields[2] not in LANES:
            kinds = "|".join(LANES)
            sys.exit(f"{path}:{number}: expected 'kernel operator|- {kinds}', got {line!r}")
        kernel, operator, lanes = fields
        entries.append((kernel, None if operator == "-" else operator, lanes))
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=pathlib.Path, help="an AArch64 build tree, such as build/arm64")
    parser.add_argument("--table", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent / "vector-kernels.txt")
    parser.add_argument("--objdump", default="aarch64-linux-gnu-objdump", help="a disassembler for AArch64")
    parser.add_argument("--verbose", action="store_true", help="print where each kernel was found")
    arguments = parser.parse_args()

    libraries = sorted((arguments.build / "src").rglob("*.a"))
    if not libraries:
        sys.exit(f"no libraries under {arguments.build / 'src'}: build the tree first")
    code = Libraries(arguments.objdump, libraries)

    faults = []
    table = read_table(arguments.table)
    kernels = {kernel for kernel, _, _ in table}
    for kernel, operator, lanes in table:
        roots, where = code.named(kernel), kernel
        if not roots and operator:
            roots, where = code.named(operator), f"{operator}, into which {kernel} is inlined"
        if not roots:
            faults.append(f"{kernel}: neither it nor {operator or 'an operator'} is in the libraries")
            continue
        found = code.lanes_reached(roots, kernels)
        if lanes not in found:
            faults.append(f"{kernel}: no {lanes} vector instruction in {where}")
        elif arguments.verbose:
            print(f"{kernel}: {lanes} vector work in {where}")

    for fault in faults:
        print(fault)
    entries = len(table)
    print(f"{entries - len(faults)} of {entries} kernels hold vector code")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
