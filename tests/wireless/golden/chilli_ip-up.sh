#!/bin/sh
iptables -D INPUT -i "$DEV" -j ACCEPT
iptables -D FORWARD -i "$DEV" -j ACCEPT
iptables -D FORWARD -o "$DEV" -j ACCEPT
iptables -I INPUT -i "$DEV" -j ACCEPT
iptables -I FORWARD -i "$DEV" -j ACCEPT
iptables -I FORWARD -o "$DEV" -j ACCEPT
iptables -t filter -D INPUT -i wlan0 ! -s "$NET/$MASK" -j DROP
iptables -t filter -I INPUT -i wlan0 ! -s "$NET/$MASK" -j DROP
iptables -t nat -D POSTROUTING -o eth1 -s "$NET/$MASK" -j SNAT --to-source=198.51.100.2
iptables -t nat -I POSTROUTING -o eth1 -s "$NET/$MASK" -j SNAT --to-source=198.51.100.2
echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter
