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
vpn_netmask=
is_ip4 "$ifconfig_netmask" && vpn_netmask="/$ifconfig_netmask"
echo '#!/bin/sh' > /tmp/openvpncl_fw.sh
echo "iptables -D POSTROUTING -t nat -o $dev -j MASQUERADE 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -I POSTROUTING -t nat -o $dev -j MASQUERADE" >> /tmp/openvpncl_fw.sh
chmod +x /tmp/openvpncl_fw.sh
{ is_ip4 "$ifconfig_local" && echo "ifconfig_local=$ifconfig_local"; is_ip4 "$ifconfig_netmask" && echo "ifconfig_netmask=$ifconfig_netmask"; } > /tmp/openvpncl/tunnel-up
dns=
i=1
while [ $i -le 100 ]; do
  eval "opt=\${foreign_option_$i}"
  [ -n "$opt" ] || break
  set -- $opt
  if [ "$1 $2" = "dhcp-option DNS" ] && { is_ip4 "$3" || is_ip6 "$3"; }; then
    dns="${dns:+$dns }$3"
  fi
  i=$((i + 1))
done
if [ -z "$dns" ]; then
  logger -p user.warning "OpenVPN No VPN DNS servers available"
else
  cp /tmp/resolv.dnsmasq /tmp/resolv.dnsmasq_isp
  if is_ip4 "$route_vpn_gateway"; then
    for s in $dns; do
      grep -qxF "dhcp-option DNS $s" /tmp/openvpncl/openvpn.conf ||
        ip route add $s via $route_vpn_gateway dev $dev >/dev/null 2>&1
    done
  fi
  logger -p user.info "OpenVPN split DNS invoked"
  set -- $dns; target=$1
  if [ -n "$target" ]; then
echo "iptables -t nat -D PREROUTING -p udp -s 192.168.1.10 --dport 53 -j DNAT --to $target" >> /tmp/OVPNDEL
echo "iptables -t nat -D PREROUTING -p udp -s 192.168.1.10 --dport 53 -j DNAT --to $target 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -I PREROUTING -p udp -s 192.168.1.10 --dport 53 -j DNAT --to $target" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -D PREROUTING -p tcp -s 192.168.1.10 --dport 53 -j DNAT --to $target" >> /tmp/OVPNDEL
echo "iptables -t nat -D PREROUTING -p tcp -s 192.168.1.10 --dport 53 -j DNAT --to $target 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -I PREROUTING -p tcp -s 192.168.1.10 --dport 53 -j DNAT --to $target" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -D PREROUTING -p udp -i br1 --dport 53 -j DNAT --to $target" >> /tmp/OVPNDEL
echo "iptables -t nat -D PREROUTING -p udp -i br1 --dport 53 -j DNAT --to $target 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -I PREROUTING -p udp -i br1 --dport 53 -j DNAT --to $target" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -D PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to $target" >> /tmp/OVPNDEL
echo "iptables -t nat -D PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to $target 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -I PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to $target" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -D PREROUTING -p udp -s 10.0.0.0/24 --dport 53 -j DNAT --to $target" >> /tmp/OVPNDEL
echo "iptables -t nat -D PREROUTING -p udp -s 10.0.0.0/24 --dport 53 -j DNAT --to $target 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -I PREROUTING -p udp -s 10.0.0.0/24 --dport 53 -j DNAT --to $target" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -D PREROUTING -p tcp -s 10.0.0.0/24 --dport 53 -j DNAT --to $target" >> /tmp/OVPNDEL
echo "iptables -t nat -D PREROUTING -p tcp -s 10.0.0.0/24 --dport 53 -j DNAT --to $target 2>/dev/null" >> /tmp/openvpncl_fw.sh
echo "iptables -t nat -I PREROUTING -p tcp -s 10.0.0.0/24 --dport 53 -j DNAT --to $target" >> /tmp/openvpncl_fw.sh
  fi
fi
/tmp/openvpncl_fw.sh
ip rule show | grep 'from all lookup 10' | cut -d: -f1 | while read prio; do ip rule del prio $prio; done
ip route replace prohibit default table 10
ip route flush table 10 type unicast
if is_ip4 "$route_vpn_gateway"; then
  ip route add 0.0.0.0/1 via $route_vpn_gateway table 10
  ip route add 128.0.0.0/1 via $route_vpn_gateway table 10
fi
ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route add $route table 10 >/dev/null 2>&1; done
ip route flush cache 2>/dev/null
is_ip4 "$ifconfig_remote" && echo "$ifconfig_remote" >> /tmp/gateway.txt
is_ip4 "$route_vpn_gateway" && echo "$route_vpn_gateway" >> /tmp/gateway.txt
is_ip4 "$ifconfig_local" && echo "$ifconfig_local" >> /tmp/gateway.txt
exit 0
