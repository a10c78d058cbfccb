#!/usr/bin/env python3
# Writes src/refdata/BlowfishInitialTables.h: the initial P-array and S-boxes of
# Blowfish are the first 1,042 32-bit words of the fractional part of pi.
# Usage: scripts/generate-blowfish-tables.py src/refdata/BlowfishInitialTables.h
# Hex digits of the fractional part of pi via Machin's formula, integer arithmetic.
import sys
words = 18 + 1024
bits = words * 32 + 64
def arctan_inv(x, one):
    total = term = one // x
    x2 = x * x
    n = 1
    sign = -1
    while term:
        term //= x2
        total += sign * (term // (2 * n + 1))
        sign = -sign
        n += 1
    return total
one = 1 << (bits + 32)
pi = 4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))
frac = (pi - 3 * one) >> 32   # fractional part with `bits` bits
values = []
for i in range(words):
    shift = bits - 32 * (i + 1)
    values.append((frac >> shift) & 0xFFFFFFFF)
out = []
out.append("// Generated: the hexadecimal digits of the fractional part of pi, 32 bits a word,")
out.append("// which are the initial P-array (18 words) and S-boxes (4 x 256 words) of Blowfish.")
out.append("#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace velmar::blowfish_tables {\n")
def emit(name, vals):
    out.append(f"inline constexpr std::array<std::uint32_t, {len(vals)}> {name} = {{")
    for k in range(0, len(vals), 6):
        out.append("    " + ", ".join(f"0x{v:08X}" for v in vals[k:k+6]) + ",")
    out.append("};\n")
emit("initialP", values[:18])
emit("initialS", values[18:])
out.append("}  // namespace velmar::blowfish_tables")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
print(hex(values[0]), hex(values[17]), hex(values[18]), hex(values[-1]))
