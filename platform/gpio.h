// GPIO pins (the kernel's sysfs GPIO interface), the packet-mark texts of
// the services that mark packets, and the link quality of a wireless
// interface's first associated station.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// ---- GPIO pins: /sys/class/gpio/gpioN, exported on first use. In sandbox
// mode the writes are journaled ("write /sys/class/gpio/... V") and a read
// takes DIR/sys/class/gpio/gpioN/value. ----
// The pin's value (0 or 1), or -1 when it cannot be read.
int get_gpio(int pin);
// Sets the pin as an output to value (0, or 1 for any other value). 0 on success.
int set_gpio(int pin, int value);

// ---- Packet marks. Each service owns one field of the 32-bit mark:
// QOS bits 0-15, HOTSPOT bits 16-23, FORWARD bits 24-31. ----
// Writes "0xVALUE/0xMASK" (lower-case hex) of mark in the field of service
// into buf and returns buf; nullptr (buf "") for an unknown service or a
// mark that does not fit its field.
char *get_NFServiceMark(char *buf, size_t size, const char *service, unsigned long mark);

// ---- Wireless link quality. ----
// The signal-to-noise ratio in dB of the first station associated with
// ifname (its signal minus the channel's noise); nullopt when no station
// is associated or no noise figure is known. Read from `iw dev IF station
// dump` and `iw dev IF survey dump`; in sandbox mode from
// DIR/sys/class/net/IF/stations, lines "MAC SIGNAL NOISE" (dBm).
std::optional<int> first_station_snr(const char *ifname);
