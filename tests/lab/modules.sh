#!/usr/bin/env bash
# The kernel modules the firewall and the PPP links ask for, loaded into
# Debian's kernel for real (the development kernel has no loadable
# modules). The names come from the real service binary: each start runs
# once in a sandbox root on the virtual board, whose journal lists every
# module it loads, in order. Every name this kernel knows must load in
# that order; the names it does not know (the firmware's own extensions,
# modules merged into others since) are listed.
. tests/lab/lib.sh
# LMDB needs a local file system: the sandbox roots live in the VM's /tmp.
sb=$(mktemp -d -p /tmp)
names() {
  local root=$sb/$1
  shift
  mkdir -p "$root/etc" && echo virtual >"$root/etc/board"
  local kv
  while [ $# -gt 1 ] && [ "$1" != -- ]; do
    SERVICE_ROOT=$root "$LAB_BINDIR/nvram" set "$1"
    shift
  done
  shift
  SERVICE_ROOT=$root PATH="$LAB_BINDIR:$PATH" "$LAB_BINDIR/service" "$1" start >"$root.log" 2>&1
  awk '$1 == "insmod" || $1 == "modprobe" {print $2}' "$root/.sandbox/journal" 2>/dev/null
}
ppp=(ppp_username=u ppp_passwd=p wan_ifname=eth1)
declare -A seen
order=()
for set in "firewall ipv6_enable=1 filter_tos=1 -- firewall" \
  "pppoe wan_proto=pppoe ${ppp[*]} -- wan_boot" \
  "pptp wan_proto=pptp pptp_server_name=192.0.2.1 ${ppp[*]} -- wan_boot" \
  "l2tp wan_proto=l2tp l2tp_server_name=192.0.2.1 ${ppp[*]} -- wan_boot"; do
  read -r -a words <<<"$set"
  got=$(names "${words[@]}")
  check "asks-${words[0]}" "$(wc -w <<<"$got") modules for ${words[0]}" \
    "no module loads journaled by ${words[-1]} start for ${words[0]} ($(tail -n 3 "$sb/${words[0]}.log" | tr "\n" " "))" test -n "$got"
  for m in $got; do
    [ -n "${seen[$m]:-}" ] || { seen[$m]=1; order+=("$m"); }
  done
done

# A name may be an alias of the module that now holds it (ipt_MASQUERADE
# of xt_MASQUERADE): what it resolves to must be loaded.
is_loaded() {
  local r
  for r in $(modprobe -R "$1" 2>/dev/null); do
    [ -d "/sys/module/${r//-/_}" ] || return 1
  done
  [ -n "$r" ]
}
loaded=() builtin=() unknown=() failed=()
for m in "${order[@]}"; do
  if ! modprobe -n -q "$m" 2>/dev/null; then
    unknown+=("$m")
  elif grep -qE "/${m//[-_]/[-_]}\.ko" "/lib/modules/$(uname -r)/modules.builtin"; then
    builtin+=("$m")
  elif modprobe "$m" 2>/dev/null && is_loaded "$m"; then
    loaded+=("$m")
  else
    failed+=("$m")
  fi
done
check modules-load "${#loaded[@]} loaded for real: ${loaded[*]}" \
  "modprobe failed for: ${failed[*]}" test ${#failed[@]} -eq 0 -a ${#loaded[@]} -gt 0
echo "built into this kernel: ${builtin[*]:-none}"
echo "not in Debian's kernel: ${unknown[*]:-none}"
rm -rf "$sb"
lab_end
