#!/usr/bin/env bash
# The QoS class tree on Debian's kernel, which has every queueing
# discipline and classifier the tree uses (the development kernel lacks
# hfsc, sfq, fq_codel, codel, pie and the fw classifier). The real service
# binary runs `qos start` in a sandbox root for each tree and leaf
# discipline; every tc command its journal lists for the WAN device is run
# for real on a veth pair between two network namespaces and must succeed.
# (IMQ is not in Debian's kernel: the imq0/imq1 commands are left out, as
# the start leaves out their rules.) Then a bounded transfer through the
# shaped WAN device measures the rate the tree holds it to: a figure
# printed, not a timed check.
. tests/lab/lib.sh
sb=$(mktemp -d -p /tmp)
ip netns add qr && ip netns add qi || { fail netns "ip netns add failed"; lab_end; }
trap 'ip netns del qr; ip netns del qi; rm -rf "$sb"' EXIT
ip -n qr link add eth1 type veth peer name eth0 netns qi
ip -n qr addr add 203.0.113.2/24 dev eth1 && ip -n qr link set eth1 up && ip -n qr link set lo up
ip -n qi addr add 203.0.113.1/24 dev eth0 && ip -n qi link set eth0 up && ip -n qi link set lo up

# Journals one qos start with the settings given; prints its tc commands
# for eth1, one per line, without "run ".
journal_tc() {
  local root=$sb/$1 kv
  shift
  mkdir -p "$root/etc" "$root/sys/class/net/eth1" && echo virtual >"$root/etc/board"
  for kv in wan_proto=static wan_ifname=eth1 wan_ipaddr=203.0.113.2 wan_netmask=255.255.255.0 \
    wshaper_enable=1 wshaper_dev=WAN wshaper_uplink=2000 wshaper_downlink=8000 \
    "svqos_svcs=http tcp 80:80 20 |" "svqos_macs=02:00:00:00:00:0a 500 1000 x 0 30 |" \
    "svqos_ips=192.168.1.50 300 600 0 40 |" "$@"; do
    SERVICE_ROOT=$root "$LAB_BINDIR/nvram" set "$kv"
  done
  SERVICE_ROOT=$root "$LAB_BINDIR/service" qos start >"$root.log" 2>&1
  awk '$1 == "run" && $2 == "tc" && / dev eth1( |$)/ { sub(/^run tc /, ""); print }' \
    "$root/.sandbox/journal"
}

for set in "htb-sfq qos_type=0 svqos_aqd=sfq" "htb-codel qos_type=0 svqos_aqd=codel" \
  "hfsc-fq_codel qos_type=1 svqos_aqd=fq_codel" "hfsc-pie qos_type=1 svqos_aqd=pie"; do
  read -r -a w <<<"$set"
  n=0 bad=()
  journal_tc "${w[@]}" >"$sb/${w[0]}.tc"
  : >"$sb/${w[0]}.err"
  while IFS= read -r line; do
    read -r -a words <<<"$line"
    n=$((n + 1))
    # The deletions before a build may find nothing to delete.
    [ "${words[0]} ${words[1]}" = "qdisc del" ] || [ "${words[0]} ${words[1]}" = "filter del" ] &&
      { ip netns exec qr tc "${words[@]}" 2>/dev/null; continue; }
    ip netns exec qr tc "${words[@]}" 2>>"$sb/${w[0]}.err" || bad+=("$line")
  done <"$sb/${w[0]}.tc"
  classes=$(ip netns exec qr tc class show dev eth1 | wc -l)
  fw=$(ip netns exec qr tc filter show dev eth1 | grep -c ' fw ')
  check "tree-${w[0]}" "$n tc commands loaded: $classes classes, $fw fw filter lines" \
    "of $n tc commands refused: ${bad[*]:0:3} ($(head -c 300 "$sb/${w[0]}.err"))" \
    test ${#bad[@]} -eq 0 -a "$n" -gt 40 -a "$classes" -ge 18
done

# The last tree loaded is replaced by the htb one for the transfer (2000
# kbit/s upload: unclassified traffic takes the default class 1:30, which
# may borrow up to the device's rate).
journal_tc transfer qos_type=0 svqos_aqd=sfq | while IFS= read -r line; do
  read -r -a words <<<"$line"
  ip netns exec qr tc "${words[@]}" 2>/dev/null
done
bytes=750000
ip netns exec qi busybox nc -l -p 9000 >"$sb/received" &
sink=$!
sleep 0.5
start=$(date +%s%N)
ip netns exec qr timeout 30 bash -c "head -c $bytes /dev/zero >/dev/tcp/203.0.113.1/9000"
wait $sink
ms=$((($(date +%s%N) - start) / 1000000))
got=$(stat -c %s "$sb/received")
rate=$((got * 8 / (ms > 0 ? ms : 1)))
sent=$(ip netns exec qr tc -s class show dev eth1 classid 1:30 | sed -n 's/.*Sent \([0-9]*\) bytes.*/\1/p')
check shaped-transfer "$got bytes in $ms ms: $rate kbit/s through a 2000 kbit/s tree (class 1:30 sent ${sent:-0} bytes)" \
  "the transfer did not complete ($got of $bytes bytes) or bypassed the default class (${sent:-0} bytes)" \
  test "$got" -eq $bytes -a "${sent:-0}" -ge $bytes
lab_end
