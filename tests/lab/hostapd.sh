#!/usr/bin/env bash
# The generated hostapd files on real radios: two mac80211_hwsim radios,
# Debian's hostapd on wlan0 with the file write_hostap_conf wrote for each
# security mode, and a wpa_supplicant station on wlan1 in a network
# namespace of its own, which associates in every mode (802.1X against
# hostapd's own RADIUS server on loopback); a wrong pass phrase is refused.
# Then the virtual router's wifi scenario: the router's access point, a
# station's lease across br0 and its traffic to the ISP's host in each
# mode, WPA2-Enterprise through a RADIUS server on the router's loopback.
. tests/lab/lib.sh

out=$LAB_TEST_OUT/hostapd
mkdir -p "$out" /var/run/hostapd
# The VM is shared with the other lab tests: no radios of an earlier test,
# and none of ours after this one.
cleanup() {
  local p
  for p in "$out"/*.pid; do [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null; done
  sleep 0.5
  ip netns del sta 2>/dev/null
  rmmod mac80211_hwsim 2>/dev/null
}
trap cleanup EXIT
rmmod mac80211_hwsim 2>/dev/null

modprobe mac80211_hwsim radios=2 || { fail module "modprobe mac80211_hwsim failed"; lab_end; }
for i in $(seq 50); do [ -e /sys/class/net/wlan1 ] && break; sleep 0.1; done
ip netns add sta
phy=$(cat /sys/class/net/wlan1/phy80211/name)
iw phy "$phy" set netns name sta || fail netns "cannot move $phy into the station's namespace"

# The files, from the builder with this radio's address.
# (The store of the sandbox roots needs memory mappings: /tmp, not the share.)
TMPDIR=/tmp LAB_HOSTAPD_OUT=$out LAB_WLAN0_MAC=$(cat /sys/class/net/wlan0/address) \
  "$LAB_BUILD/tests/test_wireless" --gtest_filter='LabFiles.*' >"$out/build.log" 2>&1 ||
  fail files "the lab files were not written: $(tail -n 3 "$out/build.log")"

# Keys only the firmware's hostapd knows (the same list the unit test
# takes out) stay out of what Debian's reads.
skip=$(sed 's/^/^/; s/$/=/' tests/wireless/firmware_only_keys.txt | paste -sd'|')

# hostapd as the RADIUS server of the 802.1X mode: EAP-PWD needs no
# certificates.
cat >"$out/radius.conf" <<EOF
driver=none
interface=lo
ctrl_interface=/var/run/hostapd-radius
eap_server=1
eap_user_file=$out/eap_users
radius_server_clients=$out/radius_clients
radius_server_auth_port=1812
EOF
printf '"lab"\tPWD\t"labpassword"\n' >"$out/eap_users"
printf '127.0.0.1/32\tlabsecret\n' >"$out/radius_clients"
ip link set lo up
hostapd -B -P "$out/radius.pid" "$out/radius.conf" >"$out/radius.log" 2>&1 ||
  fail radius "hostapd as RADIUS server did not start: $(tail -n 3 "$out/radius.log")"

# try MODE STATION-LINES: the access point on MODE's file, the station with
# those network lines; 0 when the station completes the association within
# 60 s (which only a failing or heavily loaded run waits out), 1 when it
# does not, 2 when hostapd refused the file.
try() {
  sta_up "$@" || return 2
  sta_joined 60 ip netns exec sta wpa_cli -i wlan1
  local rc=$?
  sta_down
  return $rc
}
# refused MODE STATION-LINES: the station is refused by a running access
# point (not by a file that did not start): its handshake fails for a
# wrong key and it never completes.
refused() {
  sta_up "$1" "$2" "$1-refused" || return 1
  local rc=1
  wrong_key() { grep -q 'reason=WRONG_KEY' "$out/$1-refused.sta.log" 2>/dev/null; }
  lab_wait 20 wrong_key "$1" && ! sta_completed ip netns exec sta wpa_cli -i wlan1 && rc=0
  sta_down
  return $rc
}
# sta_up MODE STATION-LINES [NAME]: hostapd on MODE's file, a station with
# those lines (its files NAME.sta.conf and NAME.sta.log, NAME being MODE
# unless given).
sta_up() {
  local mode=$1 net=$2 name=${3:-$1}
  grep -Ev "$skip" "$out/$mode.conf" >"$out/$mode.debian.conf"
  hostapd -B -P "$out/ap.pid" -f "$out/$mode.ap.log" "$out/$mode.debian.conf" ||
    { echo "hostapd refused $mode: $(tail -n 3 "$out/$mode.ap.log")"; return 1; }
  printf 'ctrl_interface=/run/wpa_supplicant\nnetwork={\n  ssid="lab"\n  scan_freq=2437\n%s\n}\n' "$net" \
    >"$out/$name.sta.conf"
  ip netns exec sta wpa_supplicant -B -i wlan1 -P "$out/sta.pid" -f "$out/$name.sta.log" \
    -c "$out/$name.sta.conf"
}
sta_down() {
  local p
  for p in "$out/sta.pid" "$out/ap.pid"; do
    [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null
  done
  for _ in $(seq 50); do
    [ -f "$out/sta.pid" ] || [ -f "$out/ap.pid" ] || break  # each removes its own
    sleep 0.1
  done
  rm -f "$out/sta.pid" "$out/ap.pid"
}

psk='  psk="correct horse"'
check open "a station associates with the open access point" "no association (open)" \
  try open '  key_mgmt=NONE'
check wpa2-psk "a WPA2-PSK station associates" "no association (WPA2-PSK)" \
  try wpa2 "  key_mgmt=WPA-PSK
$psk"
check wpa2-wpa3-mixed "an SAE station associates with the mixed access point" "no association (mixed, SAE)" \
  try mixed "  key_mgmt=SAE
  ieee80211w=2
$psk"
check wpa3-sae "a WPA3-SAE station associates" "no association (SAE)" \
  try sae "  key_mgmt=SAE
  ieee80211w=2
$psk"
check owe "an OWE station associates" "no association (OWE)" \
  try owe "  key_mgmt=OWE
  ieee80211w=2"
check wpa2-802.1x "an 802.1X station authenticates through the RADIUS server" "no association (802.1X)" \
  try eap '  key_mgmt=WPA-EAP
  eap=PWD
  identity="lab"
  password="labpassword"'
check wrong-passphrase "a wrong pass phrase is refused (its handshake fails for a wrong key)" \
  "a wrong pass phrase: no wrong-key failure, or the station completed (see wpa2-refused.sta.log)" \
  refused wpa2 '  key_mgmt=WPA-PSK
  psk="wrong horse"'

kill "$(cat "$out/radius.pid")" 2>/dev/null

# End to end: the virtual router's own access point on two fresh radios
# (its settings, its file through the firmware-only-keys adapter, wlan0 in
# br0), a station that associates, leases from the router's dnsmasq and
# reaches the ISP's host through NAT (scripts/virtual-router --scenario wifi).
ip netns del sta 2>/dev/null
rmmod mac80211_hwsim 2>/dev/null
if modprobe mac80211_hwsim radios=2; then
  for i in $(seq 50); do [ "$(ls /sys/class/ieee80211 | wc -l)" -ge 2 ] && break; sleep 0.1; done
  lab_virtual_router wifi
else
  fail module-wifi "modprobe mac80211_hwsim radios=2 failed"
fi
lab_end
