#!/bin/sh
# load-usb-modules: the xHCI controller, SCSI disks, usb-storage and FAT, in dependency order,
# for the BMC's USB disk. No disk is plugged in yet: the virtual BMC plugs it in when the update
# attaches it.
for m in usb-common usbcore xhci-hcd xhci-pci scsi_common scsi_mod crct10dif_common \
         crct10dif_generic crc-t10dif crc64 crc64-rocksoft t10-pi sd_mod usb-storage \
         fat vfat nls_cp437 nls_ascii; do
  insmod "/vm/modules/$m.ko" || exit 1
done
grep -E 'vfat|usb_storage|xhci_pci' /proc/modules | cut -d' ' -f1
