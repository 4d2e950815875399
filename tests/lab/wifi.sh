#!/usr/bin/env bash
# configurewifi for real on three simulated radios (mac80211_hwsim): the
# driver's own interfaces are torn down, the hwsim board's radios get their
# interfaces, types, channel and power through Debian's iw, the mesh radio
# joins its mesh and the LAN bridge, the station radio's supplicant joins a
# neighbour's WPA2 access point (Debian's hostapd on a fourth radio in a
# namespace of its own) with its generated file and carries traffic, and
# every radio gets its marker; supervision brings back a killed and a hung
# supplicant and leaves a reused pid alone; radios go off and on, and the teardown
# leaves no interface, daemon or file behind.
# The run is in a private mount namespace (its own /tmp).
. tests/lab/lib.sh
lab_modules cfg80211 mac80211 || lab_end
# Radios an earlier test of this boot left are not this board's.
modprobe -r mac80211_hwsim 2>/dev/null
modprobe mac80211_hwsim radios=4 || { fail module-mac80211_hwsim "modprobe mac80211_hwsim radios=4 failed"; lab_end; }
phys=($(ls /sys/class/ieee80211 | sort -V))
check hwsim-phys "${phys[*]}" "expected four phys, found: ${phys[*]}" test ${#phys[@]} -eq 4
# The fourth radio is a neighbour's access point (Debian's hostapd, WPA2)
# in a namespace of its own, for the router's station to join.
ap_phy=${phys[3]}
phys=("${phys[@]:0:3}")
ip netns add wifiap
iw phy "$ap_phy" set netns name wifiap
ap_if=$(ip netns exec wifiap ls /sys/class/ieee80211/$ap_phy/device/net)
cat >"$LAB_TEST_OUT/ap.conf" <<EOC
interface=$ap_if
driver=nl80211
ssid=labnet
hw_mode=g
channel=6
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=lab secret 1
EOC
ip netns exec wifiap ip addr add 10.9.9.1/24 dev "$ap_if"
# The board's radios on the phys the driver made (the interfaces it made
# itself are the teardown's to remove).
board="hwsim"
for p in "${phys[@]}"; do
  board+=$'\n'"radio mac80211_hwsim 2g 5g ac phy=${p#phy}"
done
printf '%s\n' "$board" >/etc/board

out=$LAB_TEST_OUT
unshare -m bash -s "$LAB_BINDIR" "$out" <<'EOF'
set -u
bin=$1 out=$2
mount -t tmpfs tmpfs /tmp || exit 1
ip link add br0 type bridge && ip link set br0 up
for kv in lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
  wlan0_mode=ap \
  wlan1_mode=mesh wlan1_txpwrdbm=12 wlan1_ssid=labmesh wlan1_channel=2412 wlan1_net_mode=mixed wlan1_bridged=1 \
  wlan2_mode=sta wlan2_bridged=0 wlan2_ipaddr=10.9.9.2 wlan2_netmask=255.255.255.0 \
  wlan2_akm=psk2 wlan2_ssid=labnet wlan2_ccmp=1 wlan0_regdomain=GERMANY wan_proto=disabled; do
  "$bin/nvram" set "$kv"
done
"$bin/nvram" set "wlan2_wpa_psk=lab secret 1"
"$bin/service" configurewifi start >"$out/configurewifi.log" 2>&1
echo $? >"$out/status"
# The neighbour's access point starts after the router's teardown, which
# ends every hostapd by name.
ip netns exec wifiap hostapd -B -P "$out/ap.pid" "$out/ap.conf" >"$out/ap.log" 2>&1
cp /tmp/.sandbox/journal "$out/journal" 2>/dev/null
iw dev >"$out/iw-dev"
for i in wlan0 wlan1 wlan2; do iw dev $i info >"$out/$i.info" 2>&1; done
# The kernel reads the regulatory database after the command returns.
for i in $(seq 50); do iw reg get | grep -q '^country DE' && break; sleep 0.1; done
iw reg get >"$out/reg" 2>&1
ls /tmp >"$out/tmp-files"
"$bin/nvram" get wl0_hwaddr >"$out/wl0_hwaddr"
cat /sys/class/net/wlan0/address >"$out/wlan0_address"
for i in wlan0 wlan1 wlan2; do
  m=$(readlink /sys/class/net/$i/master 2>/dev/null)
  echo "$i ${m##*/}"
done >"$out/masters"
pgrep -a wpa_supplicant >"$out/supplicants"
# The station joins the neighbour's network and reaches its address.
for i in $(seq 300); do iw dev wlan2 link | grep -q '^Connected' && break; sleep 0.2; done
iw dev wlan2 link >"$out/link" 2>&1
sed 's/^\tpsk=.*/\tpsk=(kept out)/' /tmp/wlan2_wpa_supplicant.conf >"$out/wlan2_wpa_supplicant.conf"
{ wpa_cli -i wlan2 status; wpa_cli -i wlan2 scan_results; ip netns exec wifiap iw dev; } >"$out/scan" 2>&1
busybox ping -c 2 -W 2 10.9.9.1 >"$out/ping" 2>&1 && echo ok >>"$out/ping"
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
ip netns pids wifiap | xargs -r kill 2>/dev/null
ip netns del wifiap
rm -f /etc/board
rmmod mac80211_hwsim
lab_end
