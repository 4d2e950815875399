// The network-driver detection over the PCI and USB buses, and the USB
// host-driver loader.
#include <cstdio>
#include <cstring>
#include <string>

#include "init/boot.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// Finds the network modules a board needs by loading candidates one at a time and keeping those
// after which the "eth" interface count grows. The two bus functions hand their candidates and
// setting names to detect_net_drivers, which stores the kept modules with a fingerprint of the
// device list, so unchanged hardware skips the trial. Separately, load_usb_drivers loads the USB
// host, storage and printer modules or takes them out again, as the usb_enable setting and its
// caller decide.
const char *const kUsbCandidates[] = {
    "aqc111",     "asix",        "ax88179_178a", "catc",     "ch9200",   "cx82310_eth", "dm9601",
    "gl620a",     "int51x1",     "kalmia",       "kaweth",   "lan78xx",  "lg-vl600",    "mcs7830",
    "net1080",    "pegasus",     "plusb",        "r8152",    "r8153_ecm", "rtl8150",    "sierra_net",
    "smsc75xx",   "smsc95xx",    "sr9700",       "sr9800",   "usbnet",   "zaurus",      nullptr,
};

// Tried from first to last; the closing nullptr ends the walk in detect_net_drivers, so new names
// go before it.
const char *const kPciCandidates[] = {
    "hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too",
    "8390", "acenic", "altera_tse", "alx", "amd-xgbe", "amd8111e", "atl1", "atl1c", "atl1e", "atl2",
    "axnet_cs", "be2net", "bna", "bnx2x", "bnxt_en", "cassini", "cnic", "cpsw_ale", "cxgb4",
    "de2104x", "de4x5", "dl2k", "dmfe", "dnet", "dwc-xlgmac", "dwmac-intel", "dwmac-loongson",
    "e100", "e1000", "e1000e", "e1000gcu", "e1000gbe", "ec_bhf", "ena", "enc28j60",
    "encx24j600-regmap", "encx24j600", "enic", "epic100", "et131x", "ethoc", "fealnx", "fm10k",
    "fmvj18x_cs", "forcedeth", "genet", "hamachi", "hp100", "hinic", "i40e", "i40evf", "iavf",
    "ice", "igb", "igc", "ionic", "igbvf", "ipg", "ixgb", "ixgbe", "ixgbevf", "jme", "ks8842",
    "ks8851", "ks8851_mll", "ks8851_common", "ks8851_par", "ks8851_spi", "ksz884x", "lan743x",
    "libcxgb", "ll_temac", "macb", "mana", "mlx4_core", "mlx4_en", "mlx5_core", "mlxsw_i2c",
    "mlxsw_minimal", "mlxsw_pci", "mse102x", "myri10ge", "natsemi", "nb8800", "ne2k-pci",
    "netxen_nic", "nfp", "ngbe", "niu", "nmclan_cs", "ns83820", "pcnet32", "pcnet_cs", "qed",
    "qede", "qla3xxx", "qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "rmnet",
    "samsung-sxgbe", "sc92031", "sfc", "sis190", "sis900", "skge", "sk98lin", "sky2",
    "smc91c92_cs", "smsc911x", "smsc9420", "starfire", "stmmac", "sundance", "sungem", "sunhme",
    "tehuti", "tg3", "tlan", "tulip", "txgbe", "typhoon", "uli526x", "via-rhine", "via-velocity",
    "vxge", "w5100", "w5300", "winbond-840", "xilinx_emac", "xilinx_emaclite", "xirc2ps_cs",
    "xircom_cb", "yellowfin", nullptr,
};

constexpr const char *kPciDevices = "/proc/bus/pci/devices";

// The PCI list's vendor and device identifiers ("%s %x " per line, the
// second hexadecimal field), bounded as the list may be long.
std::string pci_id_text(void) {
  std::string text;
  auto list = read_file(kPciDevices);
  // A list that cannot be read gives the same empty text as one without a usable line, and the
  // caller hashes it like any other.
  if (!list) return text;
  for (const auto &line : split_words(*list, "\n")) {
    if (line.size() > 511) continue;
    auto fields = split_words(line, " \t");
    if (fields.size() < 2) continue;
    char *end = nullptr;
    unsigned long id = strtoul(fields[1].c_str(), &end, 16);
    if (!end || *end) continue;
    // Second fields 10ec8168 and 8086100e give " 10ec8168  8086100e ". The text is only hashed,
    // but a change to its spacing changes the fingerprint and so costs a board one new trial.
    std::string next = format("%s %lx ", text.c_str(), id);
    // Stops before the text would pass 511 characters: the identifier that does not fit and those
    // after it stay out of the fingerprint.
    if (next.size() > 511) break;
    text = next;
  }
  return text;
}

const char *load_tool(int use_insmod) { return use_insmod ? "insmod" : "modprobe"; }

}  // namespace

int detect_net_drivers(const char *devlist, const char *detected_key, const char *drivers_key,
                       const char *const *candidates, int use_insmod) {
  char fingerprint[41];
  // The PCI list is reduced to its identifiers, so a change in its other columns does not start a
  // new trial; any other list is hashed as a file.
  int r = strcmp(devlist, kPciDevices) == 0
              ? hash_string(pci_id_text().c_str(), fingerprint, sizeof fingerprint)
              : hash_file_string(devlist, fingerprint, sizeof fingerprint);
  // Without a fingerprint nothing is tried, and neither modules nor settings have been touched
  // yet.
  if (r != 0) return 0;
  const char *tool = load_tool(use_insmod);

  // The same hardware as at the last detection: load what was kept then.
  // A detection that kept nothing is remembered too, so such a board does
  // not repeat the whole trial (and its flash commit) at every boot.
  if (nvram_match(detected_key, fingerprint)) {
    std::string kept = nvram_safe_get(drivers_key);
    for (const auto &m : split_words(kept)) host_load_module(tool, m.c_str());
    // The result says whether a list was remembered, not whether its modules loaded.
    return kept.empty() ? 0 : 1;
  }

  int reference = getifcount("eth");
  // Copied before the setting is cleared: the trial rebuilds the list from empty, yet must still
  // recognise loaded modules that the last detection kept.
  std::string previous = nvram_safe_get(drivers_key);
  nvram_unset(drivers_key);
  std::string kept;
  int found = 0;
  for (const char *const *c = candidates; *c; ++c) {
    // A module that was there before the trial is never unloaded: one kept
    // by the last detection stays on the list, any other belongs to
    // someone else and is left alone.
    if (module_loaded(*c)) {
      if (strhas(previous.c_str(), *c)) {
        kept = kept.empty() ? std::string(*c) : kept + " " + *c;
        nvram_set(drivers_key, kept.c_str());
        found = 1;
      }
      continue;
    }
    if (host_load_module(tool, *c) != 0) {
      host_unload_module(tool, *c);
      continue;
    }
    // Starting from one interface, a module that makes it two is kept and the reference becomes 2;
    // a next module that leaves it at two is unloaded. Without raising the reference, that second
    // module would be credited with the first one's interface.
    int now = getifcount("eth");
    if (now > reference) {
      kept = kept.empty() ? std::string(*c) : kept + " " + *c;
      nvram_set(drivers_key, kept.c_str());
      reference = now;
      found = 1;
    } else {
      host_unload_module(tool, *c);
    }
  }
  // Stored only after the whole trial, so one cut short is not remembered as done and runs again
  // at the next detection.
  nvram_set(detected_key, fingerprint);
  nvram_commit();
  return found;
}

int detect_pci_drivers(void) {
  return detect_net_drivers(kPciDevices, "pci_detected", "pcidrivers", kPciCandidates, 0);
}

int detect_usb_drivers(void) {
  // The USB trial uses insmod, which resolves no dependencies, so the modules the candidates build
  // on go in first. usbnet is a candidate too; once loaded here, the trial finds it present and
  // does not unload it.
  insmod("usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm");
  return detect_net_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", kUsbCandidates,
                            1);
}

void load_usb_drivers(int keep_when_disabled) {
  static const int usb_leds[] = {19, 20, 14, 15};
  static const char *const storage_services[] = {"cron", "samba3", "nfs", "rsync", "dlna", "ftpsrv"};
  fprintf(stderr, "[USB] checking...\n");
  if (nvram_matchi("usb_enable", 1)) {
    for (int led : usb_leds) led_control(led, 0);
    // Base modules stand ahead of those built on them, such as ehci-hcd before ehci-pci; keep that
    // order when adding one.
    insmod("nls_base usb-common usbcore ehci-hcd ehci-platform ehci-fsl ehci-pci usb-uhci uhci-hcd "
           "usb-ohci ohci-hcd ohci-pci xhci-hcd xhci-pci xhci-plat-hcd xhci-mtk dwc_otg usb-libusual "
           "fsl-mph-dr-of phy-mxs-usb extcon-core extcon ci_hdrc ci13xxx_imx usbmisc_imx ci_hdrc_imx "
           "phy-qcom-dwc3 dwc3-of-simple dwc3 dwc3-qcom phy-qcom-hsusb phy-qcom-ssusb "
           "phy-qcom-ipq806x-usb phy-qcom-ipq806x-sata phy-qcom-ipq4019-usb phy-qcom-m31 "
           "phy-qcom-usb-ss-22ull");
    if (nvram_matchi("usb_storage", 1)) {
      insmod("bsg scsi_common scsi_mod scsi_wait_scan crct10dif_common crct10dif_generic "
             "crct10dif-arm-ce crc-t10dif crc64 crc64-rocksoft crc64-rocksoft_generic crct-t10dif "
             "t10-pi sd_mod cdrom sr_mod usb-storage uas libata sata_mv ehci-orion ses");
      insmod("libahci libahci_platform ahci ahci_platform ahci_platforms ahci_imx ahci_mvebu "
             "mmc_core pwrseq_emmc pwrseq_simple mmc_block sdhci sdhci-pltfm sdhci-esdhc-imx "
             "sdhci-pxav3");
    }
    if (nvram_matchi("usb_printer", 1)) insmod("printer usblp");
    // Comes after usbcore, which provides this file system; its devices file is the list
    // detect_usb_drivers fingerprints.
    host_mount("devpts", "/proc/bus/usb", "usbfs", 0xC0ED0000, nullptr);
    return;
  }
  for (int led : usb_leds) led_control(led, 1);
  // With USB off, start_drivers ends here with only the LEDs set; start_drivers_net goes on to
  // unmount and unload.
  if (keep_when_disabled) return;

  // USB off: the services using USB storage let go of it first.
  for (const char *s : storage_services) eval_va(ROUTER_BINDIR "/stopservice", s, nullptr);
  // The mount point is one name below / and one argument of umount.
  std::string mnt = nvram_safe_get("usb_mntpoint");
  // "disk" unmounts /disk and an empty setting /mnt; a name holding a slash or ".." is logged and
  // skipped, while the module removal below still runs.
  if (mnt.empty()) mnt = "mnt";
  if (mnt.find('/') == std::string::npos && mnt.find("..") == std::string::npos) {
    std::string target = "/" + mnt;
    eval_va("umount", target.c_str(), nullptr);
  } else {
    ost_loginfo("usb", "mount point %s refused", log_safe(mnt).c_str());
  }
  // Follows the unmount because the kernel refuses to remove a module in use, and a mounted file
  // system holds its modules. For the same reason users are listed before what they rely on:
  // usb-storage before scsi_mod, xhci-pci before xhci-hcd, vfat before fat.
  rmmod("phy-qcom-hsusb phy-qcom-ssusb phy-qcom-ipq806x-sata phy-qcom-ipq806x-usb "
        "phy-qcom-ipq4019-usb dwc3-qcom dwc3 dwc3-of-simple phy-qcom-dwc3 usblp printer uas "
        "usb-storage sr_mod cdrom sd_mod t10-pi scsi_wait_scan ses scsi_mod scsi_common usbmisc_imx "
        "ci13xxx_imx ci_hdrc extcon phy-mxs-usb fsl-mph-dr-of ehci-fsl usb-libusual dwc_otg xhci-mtk "
        "xhci-pci xhci-plat-hcd xhci-hcd usb-ohci ohci-pci ohci-hcd uhci-hcd usb-uhci ehci-pci "
        "ehci-platform ehci-hcd fsl-mph-dr-of usbcore usb-common xfs msdos vfat fat ext2 mbcache");
  // Walks the same list as the stop above, so a service added to storage_services is both stopped
  // before the removal and started after it.
  for (const char *s : storage_services) eval_va(ROUTER_BINDIR "/startservice_f", s, nullptr);
}

extern "C" {

void start_detectdrivers(void) {
  // "0" stands in for a fingerprint and matches no real hash, which forces a full trial on both
  // buses. The kept lists are not cleared here, because detect_net_drivers reads them to tell its
  // own loaded modules from others.
  nvram_set("usb_detected", "0");
  nvram_set("pci_detected", "0");
  detect_pci_drivers();
  detect_usb_drivers();
}

void start_drivers(void) { load_usb_drivers(1); }
void start_drivers_net(void) { load_usb_drivers(0); }

}  // extern "C"
