#!/usr/bin/env bash
# The site survey on a real nl80211 scan: four mac80211_hwsim radios, three
# of them access points of Debian's hostapd in another namespace (open,
# WPA2-PSK, WPA3-SAE on channels 1, 6 and 11); the service's site_survey
# scans with the fourth and its file lists each with its channel, signal
# and decoded security.
. tests/lab/lib.sh

out=$LAB_TEST_OUT/survey
mkdir -p "$out"
# The VM is shared with the other lab tests: no radios of an earlier test,
# and none of ours after this one.
cleanup() {
  local p
  for p in "$out"/*.pid; do [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null; done
  sleep 0.5
  ip netns del aps 2>/dev/null
  rmmod mac80211_hwsim 2>/dev/null
}
trap cleanup EXIT
rmmod mac80211_hwsim 2>/dev/null

# Radios an earlier test of this boot left (hostapd.sh loads two) would
# stand in for the four this test needs.
modprobe -r mac80211_hwsim 2>/dev/null
modprobe mac80211_hwsim radios=4 || { fail module "modprobe mac80211_hwsim failed"; lab_end; }
for i in $(seq 50); do [ -e /sys/class/net/wlan3 ] && break; sleep 0.1; done
ip netns add aps
n=0
for ap in "1 open" "2 wpa2" "3 sae"; do
  set -- $ap
  phy=$(cat /sys/class/net/wlan$1/phy80211/name)
  iw phy "$phy" set netns name aps || fail netns "cannot move $phy"
  {
    printf 'driver=nl80211\ninterface=wlan%s\nhw_mode=g\nchannel=%s\nssid=lab-%s\n' "$1" $((1 + 5 * n)) "$2"
    case $2 in
      wpa2) printf 'wpa=2\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=CCMP\nwpa_passphrase=correct horse\n' ;;
      sae) printf 'wpa=2\nwpa_key_mgmt=SAE\nwpa_pairwise=CCMP\nieee80211w=2\nwpa_passphrase=correct horse\n' ;;
    esac
  } >"$out/$2.conf"
  ip netns exec aps hostapd -B -P "$out/$2.pid" -f "$out/$2.log" "$out/$2.conf" ||
    fail "ap-$2" "hostapd did not start: $(tail -n 3 "$out/$2.log")"
  n=$((n + 1))
done

ip link set wlan0 up
"$LAB_BINDIR/nvram" set wifi_display=wlan0 >/dev/null
# A scan sees what was on the air during it: a few rounds until all three
# answered.
for i in 1 2 3 4 5; do
  "$LAB_BINDIR/service" site_survey main >"$out/survey.out" 2>"$out/survey.err"
  [ "$(grep -c 'SSID\[ *lab-' "$out/survey.err")" -ge 3 ] && break
  sleep 1
done
cp /tmp/site_survey "$out/site_survey" 2>/dev/null

line() { grep "SSID\[ *lab-$1\]" "$out/survey.err"; }
check file "the survey file holds 256 records of 248 bytes" "the file is missing or of the wrong size" \
  test "$(stat -c %s /tmp/site_survey 2>/dev/null)" = 63488
check open "the open network on channel 1 with its signal, no security words" "$(line open)" \
  sh -c "grep 'SSID\[ *lab-open\]' '$out/survey.err' | grep -q 'channel\[ 1/.*frequency\[2412\].*rssi\[-[0-9]*\].*enc\[\]'"
check wpa2 "the WPA2 network on channel 6: CCMP PSK2" "$(line wpa2)" \
  sh -c "grep 'SSID\[ *lab-wpa2\]' '$out/survey.err' | grep -q 'channel\[ 6/.*frequency\[2437\].*enc\[CCMP PSK2\]'"
check sae "the WPA3 network on channel 11: CCMP SAE/PSK3" "$(line sae)" \
  sh -c "grep 'SSID\[ *lab-sae\]' '$out/survey.err' | grep -q 'channel\[11/.*frequency\[2462\].*enc\[CCMP SAE/PSK3'"

for ap in open wpa2 sae; do kill "$(cat "$out/$ap.pid")" 2>/dev/null; done
lab_end
