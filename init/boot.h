// Internal operations of the boot shared between its steps.
#pragma once

// Network-stack tuning run first by init_start and by post_sysinit.
void start_boot_tuning(void);

// The network-driver detection over one bus. devlist is the bus's device
// list, detected_key and drivers_key the settings keeping its fingerprint and
// the kept modules, candidates a null-terminated list of modules tried in
// order, use_insmod selects "insmod"/"rmmod" over "modprobe"/"modprobe -r".
// 1 when a driver was kept or the remembered list was loaded, else 0.
int detect_net_drivers(const char *devlist, const char *detected_key, const char *drivers_key,
                       const char *const *candidates, int use_insmod);
int detect_pci_drivers(void);
int detect_usb_drivers(void);

// The USB host-driver loader: drivers start passes 1, drivers_net start 0.
void load_usb_drivers(int keep_when_disabled);

// Radio activity LED: trigger "phy<phy>tpt" on LED "generic_<led>".
void set_radio_led_trigger(int phy, int led);
