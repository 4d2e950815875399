#!/usr/bin/env bash
# A USB stick plugged in and pulled out: a FAT image served by the kernel's
# own USB mass-storage gadget on the dummy host controller, so that the
# usb-storage driver, the SCSI disk and the kernel's block events are
# real. BusyBox's uevent hands each block event to `service hotplug_block
# start` (router board, real mode); the stick is mounted, shared to an FTP
# user (a bind mount of the share), and released when it goes.
. tests/lab/lib.sh
lab_modules configfs dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod vfat nls_utf8 || lab_end
export NVRAM_FLASH_IMAGE=/tmp/lab-storage-flash.img
nv() { "$LAB_BINDIR/nvram" set "$1" >/dev/null; }
for kv in usb_automnt=1 usb_mntpoint=mnt proftpd_enable=1 proftpd_port=2121 "samba3_users=bob>2>pw" \
  "samba3_shares=/mnt/discsda>>Stick>rw>0>bob"; do
  nv "$kv"
done
stick=$(mktemp -p /tmp stick.XXXXXX)
truncate -s 16M "$stick" && mkfs.vfat -n STICK "$stick" >/dev/null || fail setup "cannot make the stick image"
# The hotplug handler: block events to the block service.
handler=$(mktemp -p /tmp handler.XXXXXX)
cat >"$handler" <<EOF
#!/bin/sh
[ "\$SUBSYSTEM" = block ] || exit 0
echo "\$ACTION \$DEVPATH" >>"$LAB_TEST_OUT/events.log"
exec env PATH="$LAB_BINDIR:\$PATH" "$LAB_BINDIR/service" hotplug_block start >>"$LAB_TEST_OUT/hotplug.log" 2>&1
EOF
chmod 0755 "$handler"
busybox uevent "$handler" &
listener=$!
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
g=/sys/kernel/config/usb_gadget/labstick
mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/mass_storage.0 &&
  echo 0x1d6b >$g/idVendor && echo 0x0104 >$g/idProduct && echo lab >$g/strings/0x409/serialnumber &&
  echo 1 >$g/functions/mass_storage.0/lun.0/removable &&
  echo "$stick" >$g/functions/mass_storage.0/lun.0/file &&
  ln -s $g/functions/mass_storage.0 $g/configs/c.1/ || fail setup "cannot make the USB gadget"
udc=$(ls /sys/class/udc | head -n 1)
# The stick goes in once the listener has its kernel event socket
# (NETLINK_KOBJECT_UEVENT, 15) bound: an event before that would be lost.
listens() { awk -v p="$listener" '$2 == 15 && $3 == p { f = 1 } END { exit !f }' /proc/net/netlink; }
lab_wait 10 listens
echo "$udc" >$g/UDC || fail setup "cannot plug the gadget into $udc"
stick_mounted() { grep -q ' /mnt/discsda vfat ' /proc/mounts; }
for _ in $(seq 120); do stick_mounted && break; sleep 0.5; done
dev=$(awk '$2 == "/mnt/discsda" {print $1}' /proc/mounts)
check mounted "the kernel's block event mounted $dev on /mnt/discsda (vfat)" \
  "nothing mounted on /mnt/discsda (events: $(tr '\n' ' ' <"$LAB_TEST_OUT/events.log" 2>/dev/null); see hotplug.log)" stick_mounted
said_mounted() { grep -q 'Status: <b>Mounted on /mnt</b>' /tmp/disktype.dump 2>/dev/null; }
for _ in $(seq 60); do said_mounted && break; sleep 0.5; done
check status "disktype's analysis says it is mounted" "status '$(tail -n 1 /tmp/disktype.dump 2>/dev/null)'" said_mounted
shared() { grep -q ' /tmp/proftpd/users/bob/Stick ' /proc/mounts; }
for _ in $(seq 20); do shared && break; sleep 0.5; done
check shared "the share is bob's FTP directory (a bind mount of the stick)" \
  "no bind mount /tmp/proftpd/users/bob/Stick" shared
echo written-through-the-share >/tmp/proftpd/users/bob/Stick/note.txt 2>/dev/null
check share-writes "a file written into the FTP directory is on the stick" "the file is not on the stick" \
  grep -qx written-through-the-share /mnt/discsda/note.txt
# Pulled out: the kernel's remove event unmounts it.
echo "" >$g/UDC
released() { ! grep -q ' /mnt/discsda ' /proc/mounts; }
for _ in $(seq 120); do released && break; sleep 0.5; done
check released "the remove event unmounted /mnt/discsda" "/mnt/discsda still mounted after the stick went" released
kill "$listener" 2>/dev/null
lab_end
