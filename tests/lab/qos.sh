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
# printed, not a timed check; so is the share a higher-priority class
# keeps under load, from the real start's own mangle rules.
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
  journal_tc "${w[@]}" >"$sb/${w[0]}.tc"
  # The deletions before a build may find nothing to delete; the rest runs
  # in one tc batch, which names each command it refuses.
  grep -E '^(qdisc|filter) del ' "$sb/${w[0]}.tc" | while read -r -a words; do
    ip netns exec qr tc "${words[@]}" 2>/dev/null
  done
  grep -vE '^(qdisc|filter) del ' "$sb/${w[0]}.tc" >"$sb/${w[0]}.batch"
  n=$(wc -l <"$sb/${w[0]}.batch")
  ip netns exec qr tc -force -batch "$sb/${w[0]}.batch" >"$sb/${w[0]}.err" 2>&1
  rc=$?
  classes=$(ip netns exec qr tc class show dev eth1 | wc -l)
  fw=$(ip netns exec qr tc filter show dev eth1 | grep -c ' fw ')
  check "tree-${w[0]}" "$n tc commands loaded: $classes classes, $fw fw filter lines" \
    "tc refused some of the $n commands (status $rc): $(head -c 300 "$sb/${w[0]}.err")" \
    test $rc -eq 0 -a ! -s "$sb/${w[0]}.err" -a "$n" -gt 40 -a "$classes" -ge 18
done

# The real start in the router's namespace (real mode, the VM's store):
# htb at 2000 kbit/s upload, port 9001 in the highest class (1:100),
# everything else in the default class (1:30). Its mangle rules mark the
# router's own traffic on the way out.
trap 'ip netns del qr; ip netns del qi; rm -rf "$sb" /tmp/nvram /tmp/.qos.* /tmp/aqos_*' EXIT
for kv in wan_proto=static wan_ifname=eth1 wan_ipaddr=203.0.113.2 wan_netmask=255.255.255.0 \
  wshaper_enable=1 wshaper_dev=WAN wshaper_uplink=2000 wshaper_downlink=8000 qos_type=0 \
  svqos_aqd=fq_codel "svqos_svcs=prio tcp 9001 100 |" ipv6_enable=0; do
  "$LAB_BINDIR/nvram" set "$kv"
done
ip netns exec qr "$LAB_BINDIR/service" qos start >"$LAB_TEST_OUT/qos-start.log" 2>&1
check real-start "the start's tree and marks in force" "no htb root or SVQOS_SVCS rule ($(head -c 300 "$LAB_TEST_OUT/qos-start.log"))" \
  sh -c 'ip netns exec qr tc qdisc show dev eth1 | grep -q "htb 1: root" &&
    ip netns exec qr iptables-save -t mangle | grep -q "SVQOS_SVCS -p tcp -m tcp --dport 9001"'

# A receiver on port in the ISP's namespace, which notes when the last
# byte came (end.PORT, nanoseconds); the sender's own end says nothing, as
# its data may still wait in the socket and the queues.
receive() {
  (ip netns exec qi timeout 60 busybox nc -l -p "$1" >"$sb/recv.$1"; date +%s%N >"$sb/end.$1") &
  lab_wait 10 listening "$1"
}
listening() { ip netns exec qi ss -Hltn "( sport = :$1 )" | grep -q .; }
send() { ip netns exec qr timeout 60 bash -c "head -c $2 /dev/zero >/dev/tcp/203.0.113.1/$1"; }
took() { echo $((($(cat "$sb/end.$1") - start) / 1000000)); }
class_sent() {
  ip netns exec qr tc -s class show dev eth1 classid "$1" | sed -n 's/.*Sent \([0-9]*\) bytes.*/\1/p'
}

bytes=750000
receive 9002
start=$(date +%s%N)
send 9002 $bytes
wait
ms=$(took 9002) got=$(stat -c %s "$sb/recv.9002")
check shaped-transfer "$got bytes in $ms ms: $((got * 8 / (ms > 0 ? ms : 1))) kbit/s through 2000 kbit/s (class 1:30 sent $(class_sent 1:30) bytes)" \
  "the transfer did not complete ($got of $bytes bytes)" test "$got" -eq $bytes

# Both at once: the priority transfer keeps its share and ends first.
bytes=400000
receive 9001 && receive 9002
start=$(date +%s%N)
send 9001 $bytes &
send 9002 $bytes &
wait
prio=$(took 9001) bulk=$(took 9002)
check priority-share "under load: port 9001 (1:100, $(class_sent 1:100) bytes) in $prio ms, $((bytes * 8 / (prio > 0 ? prio : 1))) kbit/s; the rest (1:30) in $bulk ms" \
  "the priority transfer took $prio ms, the bulk one $bulk ms ($(stat -c %s "$sb/recv.9001") and $(stat -c %s "$sb/recv.9002") bytes)" \
  test "$(stat -c %s "$sb/recv.9001")" -eq $bytes -a "$prio" -lt "$bulk" -a "$(class_sent 1:100)" -ge $bytes
lab_end
