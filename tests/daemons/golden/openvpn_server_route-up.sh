#!/bin/sh
set -f
is_ip4() {
  case "$1" in ''|*[!0-9.]*|.*|*.|*..*) return 1 ;; esac
  (IFS=.; set -- $1; [ $# -eq 4 ] || exit 1
   for o; do case "$o" in [0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5]) ;; *) exit 1 ;; esac; done)
}
is_ip6() {
  case "$1" in *:*) ;; *) return 1 ;; esac
  case "$1" in *[!0-9A-Fa-f:.]*) return 1 ;; esac
  [ ${#1} -le 45 ]
}
is_ifn() {
  case "$1" in ''|-*|.|..|*[!A-Za-z0-9._:-]*) return 1 ;; esac
  [ ${#1} -le 15 ]
}
is_ifn "$dev" || exit 1
/sbin/nvram set dnsmasq_addifvpn=$dev
/sbin/service dnsmasq restart
{
echo "#!/bin/sh"
if is_ip4 "$ifconfig_local" && is_ip4 "$ifconfig_netmask"; then
echo "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP 2>/dev/null"
echo "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP"
fi
echo "iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o eth1 -j MASQUERADE 2>/dev/null"
echo "iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o eth1 -j MASQUERADE"
} > /tmp/openvpnsrv_fw.sh
{ is_ip4 "$ifconfig_local" && echo "ifconfig_local=$ifconfig_local"; is_ip4 "$ifconfig_netmask" && echo "ifconfig_netmask=$ifconfig_netmask"; } > /tmp/openvpn/tunnel-up
chmod +x /tmp/openvpnsrv_fw.sh
/tmp/openvpnsrv_fw.sh
exit 0
