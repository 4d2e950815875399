#!/usr/bin/env bash
# Bonds and tagged ports with Debian's bonding and 802.1Q drivers.
# First the bonding start on the router board (modules loaded for real)
# in each bonding mode: the driver loaded with the start's options makes
# bond0 of two veth links, and a peer namespace behind its own bond of the
# same mode (a bridge for the load balancing modes) answers pings across
# it. Then the virtual router's bond scenario: eth2 and eth3 bonded, an
# 802.1Q and an 802.1ad VLAN on the bond in br0, a LAN client behind its
# own bond leasing on each VLAN.
. tests/lab/lib.sh
lab_modules 8021q bonding || lab_end
peer=labbond$$
ip netns add "$peer" || { fail setup "ip netns add failed"; lab_end; }
ip link add r1 type veth peer name p1 netns "$peer" &&
  ip link add r2 type veth peer name p2 netns "$peer" || fail setup "cannot make the veth links"
# The router's store and files in a /tmp of their own (LMDB needs a local
# file system: the VM's /tmp, not the share).
state=$(mktemp -d -p /tmp)
svc() {
  unshare -m sh -c 'mount --bind "$0" /tmp && exec env NVRAM_FLASH_IMAGE=/tmp/flash.img "$@"' \
    "$state" "$@"
}
svc "$LAB_BINDIR/nvram" set "bondings=bond0>r1 bond0>r2" >/dev/null
for mode in balance-rr active-backup balance-xor broadcast 802.3ad balance-tlb balance-alb; do
  svc "$LAB_BINDIR/nvram" set "bonding_type=$mode" >/dev/null
  svc "$LAB_BINDIR/service" bonding start >"$LAB_TEST_OUT/bonding-$mode.log" 2>&1
  got=$(cat /sys/class/net/bond0/bonding/mode 2>/dev/null)
  slaves=$(cat /sys/class/net/bond0/bonding/slaves 2>/dev/null)
  policy=$(cut -d' ' -f1 /sys/class/net/bond0/bonding/xmit_hash_policy 2>/dev/null)
  miimon=$(cat /sys/class/net/bond0/bonding/miimon 2>/dev/null)
  # The driver takes the hash policy only in the modes that hash.
  case $mode in balance-xor | 802.3ad | balance-tlb | balance-alb) want_policy=layer2+3 ;; *) want_policy=layer2 ;; esac
  check "bond-$mode" "bond0 '$got' of $slaves, miimon $miimon, policy $policy (driver options of the start)" \
    "bond0 mode '${got:-none}' members '${slaves:-none}' miimon '$miimon' policy '$policy' (see bonding-$mode.log)" \
    test "${got%% *}" = "$mode" -a "$slaves" = "r1 r2" -a "$miimon" = 1000 -a "$policy" = "$want_policy"
  ip addr add 10.99.0.1/24 dev bond0 2>/dev/null
  # The peer: a bond of the same mode, or for the load balancing modes,
  # which expect a switch, a bridge of the two links. (Two adaptive load
  # balancing bonds back to back lose every frame sent to a member's own
  # address over the other link, which a switch would have carried: the
  # pings then went unanswered for as long as the bonds' choices crossed,
  # in one try for good.)
  ip -n "$peer" link del pb 2>/dev/null
  ip -n "$peer" link set p1 down && ip -n "$peer" link set p2 down
  case $mode in
    balance-tlb | balance-alb)
      ip -n "$peer" link add pb type bridge && ip -n "$peer" link set p1 up && ip -n "$peer" link set p2 up ;;
    *) ip -n "$peer" link add pb type bond mode "$mode" miimon 100 ;;
  esac
  ip -n "$peer" link set p1 master pb && ip -n "$peer" link set p2 master pb &&
    ip -n "$peer" addr add 10.99.0.2/24 dev pb && ip -n "$peer" link set pb up
  # Three answers in a row within 60 tries (an aggregate settles first).
  streak=0
  for _ in $(seq 60); do
    if busybox ping -c 1 -W 1 10.99.0.2 >/dev/null 2>&1; then
      streak=$((streak + 1))
    else
      streak=0
    fi
    [ $streak -ge 3 ] && break
    sleep 0.5
  done
  ok=0
  [ $streak -ge 3 ] && ok=1
  check "bond-$mode-traffic" "the peer answers across bond0" "no answer across bond0 in mode $mode" test $ok = 1
done
svc "$LAB_BINDIR/service" bonding stop >"$LAB_TEST_OUT/bonding-stop.log" 2>&1
check bond-stop "the stop unloaded the driver" "bonding still loaded after the stop" test ! -e /sys/module/bonding
ip netns del "$peer"
# The virtual router's own bond is made through rtnetlink in its namespace.
lab_modules bonding && lab_virtual_router bond
lab_end
