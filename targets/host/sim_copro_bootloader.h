#pragma once
/* The simulator's line from the board's second serial port to the built-in
 * co-processor's boot loader, registered as the co-processor updater's line.
 * Images it accepts are kept in "<card folder>/copro_images"; a normal
 * start afterwards makes the console report the installed radio firmware. */
namespace copro {
class Copro;
}

void sim_copro_bootloader_attach(copro::Copro* copro);
