#pragma once
/* The board's second serial port, wired to the co-processor's boot loader
 * over the boot line (sim_boot_line.h), registered as the co-processor
 * updater's line. It works with the built-in co-processor and with an
 * external one alike: the boot loader, the images it keeps and the versions
 * it reports afterwards are the co-processor's. */
void sim_copro_bootloader_attach();
