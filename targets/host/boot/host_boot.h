#pragma once
/* Booting the runtime and a storage service on a temporary card inside one
 * host process, for programs that are not the simulator: fuzz targets and
 * benchmarks. A failure ends the process (abort), which both treat as fatal. */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime, running its threads. */
void host_boot_runtime(void);

/* The runtime with an idle Init thread, as the firmware starts it (services
 * that wait for the system's start need it). */
void host_boot_runtime_with_init(void);

/* A fresh card in a new temporary folder named after `name`, removed when
 * the process exits; the service is not started yet, so files may be put on
 * the card first. Answers the card's root folder (its "ext" and "bkp"). */
const char* host_boot_card(const char* name);

/* The same card in memory (a folder of the host's shared-memory file system,
 * /tmp where there is none): for programs that only need a card, not its
 * speed on a disk (fuzz targets). */
const char* host_boot_memory_card(const char* name);

/* The root folder of the card made last. */
const char* host_boot_card_root(void);

/* Starts the storage service on the card and answers its record. */
Storage* host_boot_storage_service(void);

/* A fresh card and the service on it. */
Storage* host_boot_storage(const char* name);

/* A fresh card in memory and the service on it. */
Storage* host_boot_memory_storage(const char* name);

#ifdef __cplusplus
}
#endif
