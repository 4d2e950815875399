#!/usr/bin/env bash
# IPv6 on Debian's kernel, which has what the development kernel lacks:
# sit tunnels and multicast routing. The 6in4 tunnel the WAN completion
# sets up carries a LAN client's traffic to the ISP's IPv6 host
# (scripts/virtual-router --scenario 6in4), and Debian's igmpproxy runs on
# the proxy file the igmprt start writes, with the interfaces it names.
. tests/lab/lib.sh
lab_modules sit && lab_virtual_router 6in4

sb=$(mktemp -d -p /tmp)
trap 'ip netns del igmp 2>/dev/null; rm -rf "$sb"' EXIT
mkdir -p "$sb/etc" && echo virtual >"$sb/etc/board"
for kv in lan_ifname=br0 wan_proto=dhcp wan_ifname=eth1 block_multicast=0; do
  SERVICE_ROOT=$sb "$LAB_BINDIR/nvram" set "$kv"
done
SERVICE_ROOT=$sb "$LAB_BINDIR/service" igmprt start >"$sb/igmprt.log" 2>&1
conf=$sb/tmp/igmpproxy.conf
if ! command -v igmpproxy >/dev/null; then
  fail igmpproxy "igmpproxy is not installed (scripts/setup installs it)"
elif [ ! -s "$conf" ]; then
  fail igmpproxy "the igmprt start wrote no $conf ($(tr '\n' ' ' <"$sb/igmprt.log"))"
else
  # The WAN (upstream) and the LAN (downstream) as the file names them; the
  # proxy runs until it is stopped when it takes the file.
  ip netns add igmp && ip -n igmp link set lo up &&
    ip -n igmp link add eth1 type veth peer name up0 && ip -n igmp link add br0 type veth peer name dn0 &&
    ip -n igmp addr add 10.9.0.1/24 dev eth1 && ip -n igmp addr add 192.168.9.1/24 dev br0 &&
    for i in eth1 up0 br0 dn0; do ip -n igmp link set "$i" up; done
  out=$(timeout 3 ip netns exec igmp igmpproxy -n -d -v "$conf" 2>&1)
  rc=$?
  echo "$out" >"$LAB_TEST_OUT/igmpproxy.log"
  check igmpproxy "Debian's igmpproxy ran on the generated file until stopped (upstream eth1, downstream br0)" \
    "igmpproxy exited $rc on the generated file: $(tail -n 3 <<<"$out" | tr '\n' ' ')" test $rc = 124
fi
lab_end
