#!/usr/bin/env bash
# configurewifi for real on three simulated radios (mac80211_hwsim): the
# driver's own interfaces are torn down, the hwsim board's radios get their
# interfaces, types, channel and power through Debian's iw, the mesh radio
# joins its mesh and the LAN bridge, the station radio's supplicant joins a
# neighbour's WPA2 access point (Debian's hostapd on a fifth radio in a
# namespace of its own) with its generated file and carries traffic, and
# every radio gets its marker. The station is a repeater: on its virtual
# interface wlan2.1 the router's hostapd serves an access point of its own,
# which a station on a fifth radio joins and through which it reaches the
# neighbour's network. wlan3 is a client bridge ("wet") to a second
# neighbour: the stabridge start's relay daemon (a stand-in of ours on
# Debian's parprouted, scripts/virtual-router.d/relayd) carries a LAN host
# on br0 to that network. Supervision brings back a killed and a hung
# supplicant and leaves a reused pid alone; radios go off and on, and the
# teardown leaves no interface, daemon or file behind.
# The run is in a private mount namespace (its own /tmp).
. tests/lab/lib.sh
lab_modules cfg80211 mac80211 || lab_end
# Radios an earlier test of this boot left are not this board's.
modprobe -r mac80211_hwsim 2>/dev/null
modprobe mac80211_hwsim radios=7 || { fail module-mac80211_hwsim "modprobe mac80211_hwsim radios=7 failed"; lab_end; }
phys=($(ls /sys/class/ieee80211 | sort -V))
check hwsim-phys "${phys[*]}" "expected seven phys, found: ${phys[*]}" test ${#phys[@]} -eq 7
# phy_to NS PHY: the radio moves into namespace NS; prints its interface.
phy_to() {
  ip netns add "$1"
  iw phy "$2" set netns name "$1"
  ip netns exec "$1" ls "/sys/class/ieee80211/$2/device/net"
}
# The fifth radio is a neighbour's access point (Debian's hostapd, WPA2)
# in a namespace of its own, for the router's station to join; the sixth
# the station that joins the router's repeater; the seventh a second
# neighbour's access point, for the client bridge.
ap_if=$(phy_to wifiap "${phys[4]}")
sta_if=$(phy_to wifista "${phys[5]}")
up_if=$(phy_to wifiup "${phys[6]}")
phys=("${phys[@]:0:4}")
# ap_conf INTERFACE SSID PASSPHRASE
ap_conf() {
  cat <<EOC
interface=$1
driver=nl80211
ssid=$2
hw_mode=g
channel=6
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=$3
EOC
}
ap_conf "$ap_if" labnet "lab secret 1" >"$LAB_TEST_OUT/ap.conf"
ap_conf "$up_if" labup "lab uplink 1" >"$LAB_TEST_OUT/up.conf"
ip netns exec wifiap ip addr add 10.9.9.1/24 dev "$ap_if"
ip netns exec wifiup ip addr add 10.9.8.1/24 dev "$up_if"
ip netns exec wifista ip addr add 192.168.2.10/24 dev "$sta_if"
# The LAN host of the client bridge, on a port of br0 (added below), in
# the second neighbour's network.
ip netns add lanhost
ip link add lanhost0 type veth peer name eth0 netns lanhost
ip netns exec lanhost ip addr add 10.9.8.50/24 dev eth0
ip netns exec lanhost ip link set eth0 up
for ns in wifiap wifista wifiup lanhost; do ip netns exec $ns ip link set lo up; done
# The router's firewall start turns forwarding on; it does not run here.
forward=$(cat /proc/sys/net/ipv4/ip_forward)
echo 1 >/proc/sys/net/ipv4/ip_forward
# The board's radios on the phys the driver made (the interfaces it made
# itself are the teardown's to remove). The repeater's radio (wlan2) is a
# 2.4 GHz one: its access point's placeholder channel is then 2437 MHz,
# the upstream network's (the firmware's supplicant moves it there through
# -H, which Debian's lacks).
board="hwsim"
for p in "${phys[@]}"; do
  bands="2g 5g ac"
  [ "$p" = "${phys[2]}" ] && bands=2g
  board+=$'\n'"radio mac80211_hwsim $bands phy=${p#phy}"
done
printf '%s\n' "$board" >/etc/board

out=$LAB_TEST_OUT
# The waits of lib.sh, for the shell below.
export -f lab_ping sta_completed sta_joined
unshare -m bash -s "$LAB_BINDIR" "$out" "$sta_if" <<'EOF'
set -u
bin=$1 out=$2 sta_if=$3
mount -t tmpfs tmpfs /tmp || exit 1
# The firmware's hostapd, wpa_supplicant and relayd as the virtual router
# has them (scripts/virtual-router.d): Debian's hostapd without the
# firmware-only keys, Debian's wpa_supplicant without -H, the relay stand-in.
mkdir "$out/sbin"
for p in hostapd wpa_supplicant relayd; do ln -s "$PWD/scripts/virtual-router.d/$p" "$out/sbin/$p"; done
export PATH="$out/sbin:$PATH"
ip link add br0 type bridge && ip link set br0 up
ip link set lanhost0 master br0 && ip link set lanhost0 up
# wlan0's channel is fixed: no channel scan in each rebuild.
for kv in lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
  wlan0_mode=ap wlan0_channel=5180 \
  wlan1_mode=mesh wlan1_txpwrdbm=12 wlan1_ssid=labmesh wlan1_channel=2412 wlan1_net_mode=mixed wlan1_bridged=1 \
  wlan2_mode=sta wlan2_bridged=0 wlan2_ipaddr=10.9.9.2 wlan2_netmask=255.255.255.0 \
  wlan2_akm=psk2 wlan2_ssid=labnet wlan2_ccmp=1 wlan0_regdomain=GERMANY wan_proto=disabled \
  wlan2_vifs=wlan2.1 wlan2.1_mode=ap wlan2.1_ssid=labrep wlan2.1_akm=psk2 wlan2.1_ccmp=1 \
  wlan2.1_bridged=0 wlan2.1_ipaddr=192.168.2.1 wlan2.1_netmask=255.255.255.0 \
  wlan3_mode=wet wlan3_bridged=1 wlan3_akm=psk2 wlan3_ssid=labup wlan3_ccmp=1; do
  "$bin/nvram" set "$kv"
done
"$bin/nvram" set "wlan2_wpa_psk=lab secret 1"
"$bin/nvram" set "wlan2.1_wpa_psk=lab repeat 1"
"$bin/nvram" set "wlan3_wpa_psk=lab uplink 1"
"$bin/service" configurewifi start >"$out/configurewifi.log" 2>&1
echo $? >"$out/status"
"$bin/service" stabridge start >"$out/stabridge.log" 2>&1
# The neighbours' access points start after the router's teardown, which
# ends every hostapd by name.
ip netns exec wifiap hostapd -B -P "$out/ap.pid" "$out/ap.conf" >"$out/ap.log" 2>&1
ip netns exec wifiup hostapd -B -P "$out/up.pid" "$out/up.conf" >"$out/up.log" 2>&1
# The repeater's network is routed through the router's station (once
# hostapd has brought the neighbour's interface up).
ip netns exec wifiap ip route replace 192.168.2.0/24 via 10.9.9.2
# The stations scan now rather than at their next scan interval.
for i in $(seq 20); do grep -q AP-ENABLED "$out/ap.log" && grep -q AP-ENABLED "$out/up.log" && break; sleep 0.1; done
for i in wlan2 wlan3; do wpa_cli -i $i scan >/dev/null 2>&1; done
cp /tmp/.sandbox/journal "$out/journal" 2>/dev/null
iw dev >"$out/iw-dev"
for i in wlan0 wlan1 wlan2 wlan2.1 wlan3; do iw dev $i info >"$out/$i.info" 2>&1; done
# The kernel reads the regulatory database after the command returns.
for i in $(seq 50); do iw reg get | grep -q '^country DE' && break; sleep 0.1; done
iw reg get >"$out/reg" 2>&1
ls /tmp >"$out/tmp-files"
"$bin/nvram" get wl0_hwaddr >"$out/wl0_hwaddr"
cat /sys/class/net/wlan0/address >"$out/wlan0_address"
for i in wlan0 wlan1 wlan2 wlan2.1 wlan3; do
  m=$(readlink /sys/class/net/$i/master 2>/dev/null)
  echo "$i ${m##*/}"
done >"$out/masters"
pgrep -a wpa_supplicant >"$out/supplicants"
# The station joins the neighbour's network and reaches its address.
for i in $(seq 300); do iw dev wlan2 link | grep -q '^Connected' && break; sleep 0.2; done
iw dev wlan2 link >"$out/link" 2>&1
sed 's/^\tpsk=.*/\tpsk=(kept out)/' /tmp/wlan2_wpa_supplicant.conf >"$out/wlan2_wpa_supplicant.conf"
{ wpa_cli -i wlan2 status; wpa_cli -i wlan2 scan_results; ip netns exec wifiap iw dev; } >"$out/scan" 2>&1
lab_ping 20 "$out/ping" 10.9.9.1
# The repeater: the router's hostapd on wlan2.1 (its generated file), a
# station of another namespace joins it and reaches the neighbour's
# 10.9.9.1 through the router.
pgrep -a hostapd >"$out/hostapds"
sed 's/^\(wpa_passphrase\|wpa_psk\)=.*/\1=(kept out)/' /tmp/wlan2_hostap.conf >"$out/wlan2_hostap.conf"
printf 'ctrl_interface=/run/wpa_supplicant-lab\nnetwork={\n  ssid="labrep"\n  key_mgmt=WPA-PSK\n  psk="lab repeat 1"\n  scan_freq=2437\n}\n' \
  >"$out/client.conf"
ip netns exec wifista ip link set "$sta_if" up
ip netns exec wifista ip route replace default via 192.168.2.1
ip netns exec wifista /usr/sbin/wpa_supplicant -B -i "$sta_if" -P "$out/client.pid" -f "$out/client.log" -c "$out/client.conf"
sta_joined 40 ip netns exec wifista wpa_cli -p /run/wpa_supplicant-lab -i "$sta_if"
ip netns exec wifista wpa_cli -p /run/wpa_supplicant-lab -i "$sta_if" status >"$out/client-status" 2>&1
lab_ping 20 "$out/client-ping" ip netns exec wifista 10.9.9.1
kill "$(cat "$out/client.pid")"
# The client bridge: wlan3 joins labup, and the LAN host on br0 reaches
# the second neighbour's 10.9.8.1 through the relay, which the neighbour
# sees at wlan3's address.
for i in $(seq 300); do iw dev wlan3 link | grep -q '^Connected' && break; sleep 0.2; done
iw dev wlan3 link >"$out/wet-link" 2>&1
sed 's/^\tpsk=.*/\tpsk=(kept out)/' /tmp/wlan3_wpa_supplicant.conf >"$out/wlan3_wpa_supplicant.conf"
pgrep -af '^relayd ' >"$out/relayd"
lab_ping 20 "$out/wet-ping" ip netns exec lanhost 10.9.8.1
ip netns exec wifiup ip neigh show 10.9.8.50 >"$out/wet-neigh"
cat /sys/class/net/wlan3/address >"$out/wlan3_address"
ip route >"$out/routes"
"$bin/service" stabridge stop >>"$out/stabridge.log" 2>&1
for i in $(seq 20); do pgrep -f '^relayd ' >/dev/null || break; sleep 0.1; done
pgrep -af '^relayd ' >"$out/relayd-after"
# Supervision is shown on wlan2 (the unit tests supervise the client
# bridge as a station): its radio goes off first, so each rebuild below
# configures one station less.
"$bin/nvram" set wlan3_net_mode=disabled
# Supervision: a killed supplicant comes back, a hung one is replaced by
# the forced restart, and a pid another program took is never signalled.
sup_pid() { cat /var/run/wlan2_wpa_supplicant.pid 2>/dev/null; }
running() { [ -n "$1" ] && [ "$(cat /proc/$1/comm 2>/dev/null)" = wpa_supplicant ]; }
old=$(sup_pid)
kill -9 "$old"
for i in $(seq 50); do [ -d /proc/$old ] || break; sleep 0.1; done
"$bin/service" checkhostapd start >>"$out/supervise.log" 2>&1
new=$(sup_pid)
running "$new" && [ "$new" != "$old" ] && echo "killed: $old replaced by $new" >>"$out/supervise"
kill -STOP "$new"
"$bin/service" restarthostapd start >>"$out/supervise.log" 2>&1
hung=$(sup_pid)
running "$hung" && [ "$hung" != "$new" ] && ! [ -d /proc/$new ] && echo "hung: $new replaced by $hung" >>"$out/supervise"
sleep 300 &
other=$!
kill -9 "$hung"
for i in $(seq 50); do [ -d /proc/$hung ] || break; sleep 0.1; done
echo "$other" >/var/run/wlan2_wpa_supplicant.pid
"$bin/service" checkhostapd start >>"$out/supervise.log" 2>&1
last=$(sup_pid)
kill -0 "$other" && running "$last" && echo "reused: $other left alone, $last started" >>"$out/supervise"
kill "$other"
# Radios off and on again, then the teardown.
"$bin/service" radio_off start
cat /sys/class/net/wlan1/operstate >"$out/off"
"$bin/service" radio_on_1 start
cat /sys/class/net/wlan1/operstate >"$out/on"
"$bin/service" deconfigurewifi start >>"$out/configurewifi.log" 2>&1
for p in /sys/class/ieee80211/*; do ls "$p/device/net" 2>/dev/null; done >"$out/left-interfaces"
{ pgrep -a wpa_supplicant; pgrep -a hostapd; } >"$out/left-daemons"
ls /tmp >"$out/tmp-after"
EOF

type_of() { sed -n 's/^\ttype //p' "$out/$1.info"; }
check peer-ap "the neighbour's hostapd runs" "hostapd: $(tail -n 3 "$out/ap.log")" grep -q AP-ENABLED "$out/ap.log"
check service-status "configurewifi start exited 0" "configurewifi start: status $(cat "$out/status"), $(tail -n 3 "$out/configurewifi.log")" \
  grep -qx 0 "$out/status"
check ap-interface "wlan0 made in managed mode for hostapd ($(type_of wlan0))" "wlan0: $(cat "$out/wlan0.info")" \
  grep -Eq '^\s+type (managed|AP)$' "$out/wlan0.info"
check mesh-interface "wlan1 is a mesh point on 2412 MHz" "wlan1: $(cat "$out/wlan1.info")" \
  bash -c "grep -q 'type mesh point' '$out/wlan1.info' && grep -q '(2412 MHz)' '$out/wlan1.info'"
check mesh-bridged "wlan1 is a port of br0" "masters: $(tr '\n' ' ' <"$out/masters")" grep -qx 'wlan1 br0' "$out/masters"
check station-interface "wlan2 made in managed mode" "wlan2: $(cat "$out/wlan2.info")" \
  grep -Eq '^\s+type managed$' "$out/wlan2.info"
check station-unbridged "the station with its own address stays out of br0" "masters: $(tr '\n' ' ' <"$out/masters")" \
  grep -qx 'wlan2 ' "$out/masters"
check station-associated "wlan2 joined labnet (WPA2, its generated file)" "link: $(head -n 3 "$out/link")" \
  grep -q 'SSID: labnet' "$out/link"
check station-traffic "the station reaches the access point's 10.9.9.1" "ping: $(tail -n 2 "$out/ping")" \
  grep -qx ok "$out/ping"
check repeater-ap "the router's hostapd serves wlan2.1 (labrep) from its file" \
  "hostapds: $(cat "$out/hostapds"), wlan2.1: $(grep -E 'type|ssid' "$out/wlan2.1.info" | tr '\n' ' ')" \
  bash -c "grep -q 'wlan2_hostap.conf' '$out/hostapds' && grep -Eq '^\s+type AP$' '$out/wlan2.1.info'"
check repeater-client "a station of another namespace joins the repeater's labrep" \
  "client: $(grep -E 'wpa_state|ssid' "$out/client-status" | tr '\n' ' ')" \
  grep -qx wpa_state=COMPLETED "$out/client-status"
check repeater-traffic "the repeater's station reaches the upstream 10.9.9.1 through the router" \
  "ping: $(tail -n 2 "$out/client-ping")" grep -qx ok "$out/client-ping"
check wet-associated "wlan3 (client bridge) joined labup (WPA2, its generated file)" "link: $(head -n 3 "$out/wet-link")" \
  grep -q 'SSID: labup' "$out/wet-link"
# mac80211 refuses a station without four-address frames as a bridge
# port: the relay carries the LAN instead.
check wet-unbridged "the kernel kept the client-bridge station out of br0" "masters: $(tr '\n' ' ' <"$out/masters")" \
  grep -qx 'wlan3 ' "$out/masters"
check relayd "stabridge started the relay between br0 and wlan3" "relayd: '$(cat "$out/relayd")', $(cat "$out/stabridge.log")" \
  grep -q 'relayd br0 wlan3' "$out/relayd"
check wet-traffic "the LAN host on br0 reaches the upstream 10.9.8.1 through the client bridge" \
  "ping: $(tail -n 2 "$out/wet-ping"); routes: $(tr '\n' ';' <"$out/routes")" grep -qx ok "$out/wet-ping"
check wet-relayed "the upstream network sees the LAN host at wlan3's address" \
  "neighbour: $(cat "$out/wet-neigh"), wlan3 $(cat "$out/wlan3_address")" \
  grep -qi "lladdr $(cat "$out/wlan3_address")" "$out/wet-neigh"
check relayd-stopped "the stabridge stop ends the relay" "left: $(cat "$out/relayd-after")" test ! -s "$out/relayd-after"
check wet-supplicant "the client bridge's wpa_supplicant takes br0 (-b)" "supplicants: $(cat "$out/supplicants")" \
  grep -q -- '-P /var/run/wlan3_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan3 -c /tmp/wlan3_wpa_supplicant.conf' "$out/supplicants"
check supplicant "wpa_supplicant runs on wlan2 with its pid file" "supplicants: $(cat "$out/supplicants")" \
  grep -q -- '-P /var/run/wlan2_wpa_supplicant.pid -B -Dnl80211 -iwlan2 -c /tmp/wlan2_wpa_supplicant.conf' "$out/supplicants"
check regdomain "the domain is DE" "iw reg get: $(head -n 3 "$out/reg")" grep -q '^country DE' "$out/reg"
# The power in force shows on an interface that works on a channel.
check power "wlan1 transmits at 12 dBm" "wlan1: $(grep txpower "$out/wlan1.info")" \
  grep -q 'txpower 12.00 dBm' "$out/wlan1.info"
check markers "every radio configured" "/tmp: $(tr '\n' ' ' <"$out/tmp-files")" \
  bash -c "for n in 0 1 2; do grep -qx wlan\${n}_configured '$out/tmp-files' || exit 1; done"
check wl0-hwaddr "wl0_hwaddr is wlan0's address" "wl0_hwaddr $(cat "$out/wl0_hwaddr"), wlan0 $(cat "$out/wlan0_address")" \
  bash -c "test -s '$out/wl0_hwaddr' && test \"\$(tr a-f A-F <'$out/wlan0_address')\" = \"\$(cat '$out/wl0_hwaddr')\""
for k in killed hung reused; do
  check supervise-$k "$(grep "^$k:" "$out/supervise")" "no $k case in: $(tr '\n' ' ' <"$out/supervise" 2>/dev/null)" \
    grep -q "^$k:" "$out/supervise"
done
check radio-off "radio_off takes the mesh radio down, radio_on_1 brings it up" \
  "operstate after off: $(cat "$out/off"), after on: $(cat "$out/on")" \
  bash -c "grep -qx down '$out/off' && ! grep -qx down '$out/on'"
check teardown-interfaces "the teardown leaves no wireless interface" "left: $(tr '\n' ' ' <"$out/left-interfaces")" \
  test ! -s "$out/left-interfaces"
check teardown-daemons "the teardown leaves no wireless daemon" "left: $(cat "$out/left-daemons")" \
  test ! -s "$out/left-daemons"
check teardown-files "the teardown removes the markers and files" "/tmp: $(tr '\n' ' ' <"$out/tmp-after")" \
  bash -c "! grep -Eq '_configured|_hostap.conf|_wpa_supplicant.conf' '$out/tmp-after'"
for ns in wifiap wifista wifiup lanhost; do
  ip netns pids $ns | xargs -r kill 2>/dev/null
  ip netns del $ns
done
echo "$forward" >/proc/sys/net/ipv4/ip_forward
rm -f /etc/board
rmmod mac80211_hwsim
lab_end
