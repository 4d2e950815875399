#!/bin/sh
iptables -D INPUT -i "$DEV" -j ACCEPT
iptables -D FORWARD -i "$DEV" -j ACCEPT
iptables -D FORWARD -o "$DEV" -j ACCEPT
iptables -t filter -D INPUT -i wlan0 ! -s "$NET/$MASK" -j DROP
iptables -t nat -D POSTROUTING -o eth1 -s "$NET/$MASK" -j SNAT --to-source=198.51.100.2
