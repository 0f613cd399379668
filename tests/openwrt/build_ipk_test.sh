#!/usr/bin/env bash
# Tests scripts/build-ipk's check of the executable against the package architecture, on ELF
# headers made for the purpose: it packs a static executable of the architecture's machine,
# class and byte order, with that Architecture in the control file, and refuses any other
# machine, class or byte order, a dynamically linked executable and a file that is not ELF.
#
#   usage: tests/openwrt/build_ipk_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VELBO_IPK_DIR=$tmp/ipk
failures=0
fail() {
  echo "build_ipk_test: $*" >&2
  failures=$((failures + 1))
}

# fake_elf FILE CLASS ORDER MACHINE [interp]: an ELF executable's headers, no code: class 1
# (32-bit) or 2 (64-bit), byte order 1 (little) or 2 (big), the machine number, and one
# program header, a PT_INTERP one with "interp" (a dynamically linked executable), else
# PT_LOAD.
fake_elf() {
  python3 - "$@" <<'PYTHON'
import struct, sys
path, elf_class, order, machine = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
p_type = 3 if sys.argv[5:] == ["interp"] else 1
e = "<" if order == 1 else ">"
ident = b"\x7fELF" + bytes([elf_class, order, 1]) + bytes(9)
if elf_class == 1:
    header = ident + struct.pack(e + "HHIIIIIHHHHHH", 2, machine, 1, 0, 52, 0, 0, 52, 32, 1, 0, 0, 0)
    program = struct.pack(e + "IIIIIIII", p_type, 0, 0, 0, 0, 0, 5, 4096)
else:
    header = ident + struct.pack(e + "HHIQQQIHHHHHH", 2, machine, 1, 0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
    program = struct.pack(e + "IIQQQQQQ", p_type, 5, 0, 0, 0, 0, 0, 4096)
with open(path, "wb") as f:
    f.write(header + program + bytes(64))
PYTHON
}

# The executable each architecture needs: class, byte order, machine.
declare -A native=(
  [mips_24kc]="1 2 8"
  [mipsel_24kc]="1 1 8"
  [aarch64_cortex-a53]="2 1 183"
  [arm_cortex-a7_neon-vfpv4]="1 1 40"
  [x86_64]="2 1 62"
)

# --- Accepted: the architecture's own executable, with its Architecture ---------------------
for arch in "${!native[@]}"; do
  # shellcheck disable=SC2086 # the three numbers are three arguments
  fake_elf "$tmp/velbo" ${native[$arch]}
  status=0
  pkg=$("$root/scripts/build-ipk" "$arch" "$tmp/velbo" 2>"$tmp/err") || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$arch: its own executable refused: $(cat "$tmp/err")"
    continue
  fi
  [ "$pkg" = "$VELBO_IPK_DIR/velbo_$(sed -n 's/^project(velbo VERSION \([0-9.]*\).*/\1/p' \
    "$root/CMakeLists.txt")-1_$arch.ipk" ] || fail "$arch: package named $pkg"
  control=$(tar -xzOf "$pkg" ./control.tar.gz | tar -xzOf - ./control)
  for field in "Architecture: $arch" 'License: MIT' 'Require-User: velbo:velbo'; do
    grep -qxF "$field" <<<"$control" || fail "$arch: control lacks '$field':
$control"
  done
  cmp -s <(tar -xzOf "$pkg" ./data.tar.gz | tar -xzOf - ./usr/bin/velbo) "$tmp/velbo" ||
    fail "$arch: the package's velbo is not the executable given"
done

# --- Refused --------------------------------------------------------------------------------
static_mips='MIPS, 32-bit, big-endian'
static_mipsel='MIPS, 32-bit, little-endian'
static_x86_64='x86-64, 64-bit, little-endian'
dynamic='it is linked dynamically; OpenWrt needs the static executable of scripts/build-static'
kCases=(
  # architecture | class order machine [interp] | the reason given
  "mips_24kc|1 1 8|it is $static_mipsel; mips_24kc needs $static_mips"
  "mips_24kc|2 1 62|it is $static_x86_64; mips_24kc needs $static_mips"
  "mips_24kc|2 2 8|it is MIPS, 64-bit, big-endian; mips_24kc needs $static_mips"
  "mips_24kc|1 2 8 interp|$dynamic"
  "mipsel_24kc|1 2 8|it is $static_mips; mipsel_24kc needs $static_mipsel"
  "mipsel_24kc|2 1 62|it is $static_x86_64; mipsel_24kc needs $static_mipsel"
  "mipsel_24kc|1 1 40|it is ARM, 32-bit, little-endian; mipsel_24kc needs $static_mipsel"
  "aarch64_cortex-a53|1 1 40|it is ARM, 32-bit, little-endian; aarch64_cortex-a53 needs AArch64, 64-bit, little-endian"
  "aarch64_cortex-a53|2 1 183 interp|$dynamic"
  "arm_cortex-a7_neon-vfpv4|2 1 183|it is AArch64, 64-bit, little-endian; arm_cortex-a7_neon-vfpv4 needs ARM, 32-bit, little-endian"
  "arm_cortex-a7_neon-vfpv4|1 1 3|it is machine 3, 32-bit, little-endian; arm_cortex-a7_neon-vfpv4 needs ARM, 32-bit, little-endian"
  "x86_64|2 1 62 interp|$dynamic"
  "x86_64|1 1 3|it is machine 3, 32-bit, little-endian; x86_64 needs $static_x86_64"
)
for c in "${kCases[@]}"; do
  IFS='|' read -r arch header reason <<<"$c"
  # shellcheck disable=SC2086 # the numbers are arguments of their own
  fake_elf "$tmp/velbo" $header
  rm -rf "$VELBO_IPK_DIR"
  status=0
  "$root/scripts/build-ipk" "$arch" "$tmp/velbo" >/dev/null 2>"$tmp/err" || status=$?
  got=$(cat "$tmp/err")
  if [ "$status" -ne 1 ] || [ "$got" != "build-ipk: refusing $tmp/velbo for $arch: $reason" ]; then
    fail "$arch given '$header': status $status, said
$got
expected
build-ipk: refusing $tmp/velbo for $arch: $reason"
  fi
  [ ! -e "$VELBO_IPK_DIR" ] || fail "$arch given '$header': wrote $(ls "$VELBO_IPK_DIR")"
done

# Not ELF at all, or cut short inside its headers.
printf '#!/bin/sh\necho velbo\n' >"$tmp/script"
head -c 40 "$tmp/velbo" >"$tmp/short"
for c in "script|it is not an ELF file" "short|it ends inside its ELF headers"; do
  IFS='|' read -r file reason <<<"$c"
  got=$("$root/scripts/build-ipk" mipsel_24kc "$tmp/$file" 2>&1) && fail "$file: packed"
  [ "$got" = "build-ipk: refusing $tmp/$file for mipsel_24kc: $reason" ] ||
    fail "$file: said $got"
done

[ "$failures" -eq 0 ] || exit 1
echo "build_ipk_test: passed"
